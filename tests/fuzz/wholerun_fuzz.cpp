// The whole program on fuzzed plot-file bytes, receptor-file bytes and console
// answers, inside a private temporary folder. The input is split at the first two
// 0xFF bytes into answers, plot file and receptor file. The answers never hold a
// folder separator, so any name they give stays inside the folder; the two input
// names are always offered first.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "memfile.hpp"
#include "private_folder.hpp"
#include "run/program.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const char* name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Characters that would lead a name out of the private folder.
bool leaves_folder(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const fs::path& folder = tolvane::fuzzing::private_folder();
  if (folder.empty()) return 0;
  std::error_code failed;
  fs::current_path(folder, failed);
  if (failed) return 0;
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
    if (leaves_folder(c)) c = '_';
  }
  write_file("plot.txt", take());
  write_file("rec.txt", rest);

  const std::string console = "plot.txt\nrec.txt\n" + answers;
  const int in = memory_file(console.data(), console.size());
#ifdef _WIN32
  const int out = ::_open("NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
#else
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
#endif
  if (in >= 0 && out >= 0) tolvane::run_program(in, out, out, capacity);
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return 0;
}
