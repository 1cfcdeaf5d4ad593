// Reopening the plot file between receptors when its name no longer leads to a
// readable file: the reopen ends through the error report naming the file, and
// leaves the channel closed so that the final close has nothing left to do.
// (Permissions are not tried: they do not stop a reader running as root.)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "inputs/plot.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::expected_fault;
using testing::header;
using testing::joined;
using testing::record;
using testing::ScratchDir;
using testing::write_bytes;

TEST(PlotReopen, FailsWhenTheNameNoLongerLeadsToAFile) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&, const std::string&)> change;
    const char* detail;      // why the open failed, as the diagnostic ends
    bool posix_only = true;  // Windows keeps the name of an open file until it is closed
  };
  // clang-format off
  const Case cases[] = {
      {"removed", [](const ScratchDir&, const std::string& name) { fs::remove(name); },
       "No such file or directory"},
      {"replaced by a folder",
       [](const ScratchDir&, const std::string& name) { fs::remove(name); fs::create_directory(name); },
       "it is a directory, not a file"},
      {"replaced by a link to nothing",
       [](const ScratchDir& dir, const std::string& name) { fs::remove(name); fs::create_symlink(dir.file("gone.txt"), name); },
       "No such file or directory"},
      {"renamed away",
       [](const ScratchDir& dir, const std::string& name) { fs::rename(name, dir.file("moved.txt")); },
       "No such file or directory", false},
  };
  // clang-format on
  std::vector<std::string> lines = header();
  lines.push_back(record("1.", "2.", "3."));
  lines.push_back(record("4.", "5.", "6."));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.posix_only) {
      std::printf("skipped: %s (the name of an open file stays taken on Windows)\n", c.what);
      continue;
    }
#endif
    ScratchDir dir;
    const std::string name = dir.file("plot.txt");
    write_bytes(name, joined(lines));
    InputChannel plot;
    plotopen(plot, name);
    // The first receptor's scan stopped in the middle of the file.
    plotskipheader(plot);
    ASSERT_EQ(plotread(plot, kClassicLayout).easting, 1.0f);

    c.change(dir, name);
    const RecordError e = expected_fault([&] { plotreopen(plot); });
    EXPECT_EQ(e.fault, Fault::open_failed);
    EXPECT_EQ(exit_status(e.fault), 2);
    EXPECT_EQ(diagnostic(e), "tolvane-2: cannot open file (channel 10, " + name + "): " + c.detail);
    EXPECT_FALSE(is_open(plot));
    plotclose(plot);
    EXPECT_FALSE(is_open(plot));
  }
}

}  // namespace
}  // namespace tolvane
