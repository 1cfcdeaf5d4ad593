// Starting a program on Windows for the tests that hand it handles of their own.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>

namespace tolvane::e2e {

// CreateProcessW of `program` with the command line `command` (the program's name
// first), inheriting handles, in the folder `dir`. Under load Wine sometimes reports
// ERROR_INTERNAL_ERROR: the new process ended in Wine's loader before any of the
// program ran. Such a start is made again, at most a few times, each time with a note
// on standard error; any other failure returns false at once, GetLastError() set.
bool start_process(const std::wstring& program, std::wstring& command, DWORD flags,
                   const std::filesystem::path& dir, STARTUPINFOW& startup,
                   PROCESS_INFORMATION& process);

}  // namespace tolvane::e2e
#endif
