// The whole program on fuzzed plot-file bytes, receptor-file bytes and console
// answers, inside a private temporary folder. The input is split at the first two
// 0xFF bytes into answers, plot file and receptor file. The answers never hold a
// slash, so any name they give stays inside the folder; the two input names are
// always offered first.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "memfile.hpp"
#include "run/program.hpp"

namespace {

void write_file(const char* name, std::string_view bytes) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

const std::string& private_folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/tolvane-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (::chdir(private_folder().c_str()) != 0) return 0;
  const std::size_t capacity = 1 + data[0] % 8;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto take = [&rest]() {
    std::size_t cut = rest.find('\xff');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    return part;
  };
  std::string answers(take());
  for (char& c : answers) {
    if (c == '/') c = '_';
  }
  write_file("plot.txt", take());
  write_file("rec.txt", rest);

  const std::string console = "plot.txt\nrec.txt\n" + answers;
  const int in = memory_file(console.data(), console.size());
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in >= 0 && out >= 0) tolvane::run_program(in, out, out, capacity);
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return 0;
}
