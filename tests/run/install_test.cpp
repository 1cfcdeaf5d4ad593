// `make install` is `cmake --install` of the build: both programs and their man pages,
// which carry the version that --version prints.
#if defined(TOLVANE_BUILD_DIR) && !defined(_WIN32)

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

// Installs into a prefix inside the test's own run directory, so the later checks look at freshly
// installed files. A failed install ends the test at once, as those checks would have nothing to
// examine.
TEST(Install, PutsBothProgramsAndTheManPageUnderThePrefix) {
  e2e::RunDir dir;
  const std::string prefix = (dir.path() / "prefix").string();
  const e2e::RunResult r = e2e::run_command(
      dir.path(), {TOLVANE_CMAKE, "--install", TOLVANE_BUILD_DIR, "--prefix", prefix}, "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* program : {"prefix/bin/tolvane-2", "prefix/bin/plotgen"}) {
    // A missing program yields a not_found status instead of an exception, so the regular-file
    // check below is what reports it.
    const auto status = std::filesystem::status(dir.file(program));
    EXPECT_TRUE(std::filesystem::is_regular_file(status)) << program;
    EXPECT_NE(status.permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none)
        << program;
  }
  for (const auto& [file, title] :
       {std::pair{"tolvane-2.1", ".TH TOLVANE-2 1 "}, std::pair{"plotgen.1", ".TH PLOTGEN 1 "}}) {
    SCOPED_TRACE(file);
    const std::string page = dir.read(std::string("prefix/share/man/man1/") + file);
    // A search from the end limited to position 0 can match only at the start, so 0 means the page
    // opens with its title.
    EXPECT_EQ(page.rfind(title, 0), 0u);
    // The closing quote belongs to the match: a page carrying 1.20 would not pass for version 1.2.
    EXPECT_NE(page.find(std::string("\"tolvane-2 ") + TOLVANE_VERSION + "\""), std::string::npos)
        << page.substr(0, 80);
  }
  const e2e::RunResult version =
      e2e::run_command(dir.path(), {prefix + "/bin/tolvane-2", "-V"}, "");
  EXPECT_EQ(version.out, std::string("tolvane-2 ") + TOLVANE_VERSION + "\n");
}

}  // namespace
}  // namespace tolvane

#endif
