// A file holding the fuzz input, read through the ordinary channels: an anonymous
// in-memory file on Linux, a temporary file that goes when it is closed on Windows.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

inline int memory_file(const void* data, std::size_t size) {
#ifdef _WIN32
  static std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path name =
      std::filesystem::temp_directory_path() / ("tolvane-fuzz-" + std::to_string(random()));
  int fd = -1;
  _wsopen_s(&fd, name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY, _SH_DENYNO,
            _S_IREAD | _S_IWRITE);
  if (fd < 0) return -1;
#else
  int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
#endif
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const auto chunk = static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size);
    const auto n = ::write(fd, p, chunk);
    if (n <= 0) break;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}
