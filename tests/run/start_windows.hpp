// Starting a program on Windows for the tests that hand it handles of their own.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>

namespace tolvane::e2e {

// CreateProcessW of `program` with the command line `command` (the program's name
// first), inheriting handles, in the folder `dir`; false with GetLastError() set when
// it fails. A start that Wine fails with ERROR_INTERNAL_ERROR is made again, as
// start_past_wine_failures in tests/records/scratch.hpp says.
bool start_process(const std::wstring& program, std::wstring& command, DWORD flags,
                   const std::filesystem::path& dir, STARTUPINFOW& startup,
                   PROCESS_INFORMATION& process);

}  // namespace tolvane::e2e
#endif
