// Batches change nothing a user can see: the same inputs, run with batch capacities
// of 1 (one scan of the plot file per receptor), 2, 3 (a trailing batch of one
// receptor), 7 and the default, and by the binary, give the same standard output,
// standard error, output files and exit status, also when a read fails in the middle
// of a batch, and also when the system grants fewer worker threads than asked for.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "records/compress.hpp"
#include "run/program.hpp"
#include "system/workers.hpp"
#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::Outcome;
using e2e::RunDir;
using testing::packed;
using testing::Packing;

// Runs the whole program in this process inside `work`, its answers given at the
// console, after removing the outputs of the run before.
Outcome run_in_process(const RunDir& work, const std::string& answers, std::size_t capacity) {
  fs::remove(work.file("aq.txt"));
  fs::remove(work.file("dist.txt"));
  return e2e::run_here(work, {}, answers, capacity);
}

Outcome run_binary(const RunDir& work, const std::string& answers) {
  fs::remove(work.file("aq.txt"));
  fs::remove(work.file("dist.txt"));
  const e2e::RunResult r = work.run(answers);
  EXPECT_FALSE(r.timed_out);
  return {r.status, r.out, r.err, work.exists("aq.txt") ? work.read("aq.txt") : "(none)",
          work.exists("dist.txt") ? work.read("dist.txt") : "(none)"};
}

Outcome with_threads_granted(unsigned granted, const std::function<Outcome()>& run) {
  worker_hooks().max_started = granted;
  Outcome o = run();
  worker_hooks() = {};
  return o;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// --- editing the generated files ---------------------------------------------

// Lines with their terminators, so that a file is rebuilt byte for byte.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// Edits line `number` (from 1) of a file in place, its terminator included.
void edit_line(const RunDir& dir, const char* name, std::size_t number,
               const std::function<void(std::string&)>& edit) {
  std::vector<std::string> lines = split_lines(dir.read(name));
  ASSERT_LE(number, lines.size());
  edit(lines[number - 1]);
  dir.write(name, join(lines));
}

// The two coordinates of a generated receptor line, after its name.
std::string coordinates_of(const std::string& receptor_line) {
  const std::size_t name_end =
      receptor_line[0] == '\'' ? receptor_line.find('\'', 1) + 2 : receptor_line.find(' ') + 1;
  return receptor_line.substr(name_end);
}

// Receptor `to` gets the coordinates of receptor `from` in the receptor file.
void copy_receptor_position(const RunDir& dir, std::size_t from, std::size_t to) {
  const std::string source = split_lines(dir.read("receptors.txt"))[from - 1];
  edit_line(dir, "receptors.txt", to,
            [&](std::string& line) { line = "'TWIN' " + coordinates_of(source); });
}

constexpr int kReceptors = 10;
constexpr std::size_t kHeaderLines = 8;

// Plot file line of receptor r's record of hour h (both from 1) when nothing is left out.
constexpr std::size_t record_line(int r, int h) {
  return kHeaderLines + static_cast<std::size_t>(h - 1) * kReceptors + static_cast<std::size_t>(r);
}

// Every record of plot receptor r gets `northing` in columns 16-28.
void set_plot_northing(const RunDir& dir, int r, const std::string& northing) {
  std::vector<std::string> lines = split_lines(dir.read("plot.txt"));
  for (int h = 1; h <= 8760; ++h) lines[record_line(r, h) - 1].replace(15, 13, northing);
  dir.write("plot.txt", join(lines));
}

// --- the cases ---------------------------------------------------------------

struct BatchCase {
  const char* what;
  // Options of the sample generator, after --count 10; each set is a sample that
  // tests/CMakeLists.txt names.
  std::vector<std::string> generator;
  std::function<void(const RunDir&)> edit;
  int year;
  // What the written design gives: exit status, districts lines (receptors
  // reached) and complete air quality blocks.
  int status;
  std::size_t reached;
  std::size_t complete;
  const char* err_start = nullptr;  // how the diagnostic begins, where it is pinned
};

std::string bad_char(std::size_t line, int column) {
  return std::to_string(line) + "," + std::to_string(column) + ",x";
}

const std::vector<BatchCase>& batch_cases() {
  // clang-format off
  static const std::vector<BatchCase> cases = {
      {"clean run", {}, nullptr, 1998, 0, 10, 10},
      {"clean run, LF lines", {"--lf"}, nullptr, 1998, 0, 10, 10},
      {"clean run, leap year", {"--year", "2004"}, nullptr, 2004, 0, 10, 10},
      {"bad character in the first record", {"--bad-char", bad_char(9, 5)}, nullptr, 1998, 4, 1, 0},
      {"bad character in receptor 1's last record", {"--bad-char", bad_char(record_line(1, 8760), 20)},
       nullptr, 1998, 4, 1, 0},
      {"bad character after receptor 1 is full", {"--bad-char", bad_char(record_line(2, 8760), 35)}, nullptr,
       1998, 4, 2, 1},
      {"bad character in the last record", {"--bad-char", bad_char(record_line(10, 8760), 75)}, nullptr,
       1998, 4, 10, 9},
      {"bad character in a column nobody reads", {"--bad-char", bad_char(record_line(5, 4000), 50)},
       nullptr, 1998, 0, 10, 10},
      // A leap year's file read as a common year: the last day's records are never reached.
      {"bad character after every receptor is full",
       {"--year", "2004", "--bad-char", bad_char(record_line(3, 8761), 35)},
       [](const RunDir& dir) { edit_line(dir, "plot.txt", 9, [](std::string& l) { l.replace(71, 2, "05"); }); },
       2005, 0, 10, 10},
      {"bad character in the receptor count", {"--bad-char", bad_char(5, 28)}, nullptr, 1998, 4, 0, 0},
      // The file's hours are written, so a missing hour is found at the record after it.
      {"receptor 4 lacks hour 100", {"--missing-hour", "4,100"}, nullptr, 1998, 1, 4, 3},
      {"receptor 8 lacks hour 1", {"--missing-hour", "8,1"}, nullptr, 1998, 1, 8, 7},
      {"receptor 10 lacks its last hour", {"--missing-hour", "10,8760"}, nullptr, 1998, 12, 10, 9},
      {"receptor 3 matches nothing", {"--unmatched", "3"}, nullptr, 1998, 12, 3, 2},
      {"receptor 8 matches nothing", {"--unmatched", "8"}, nullptr, 1998, 12, 8, 7},
      {"receptor file ends early: empty last line", {"--announce", "11"},
       [](const RunDir& dir) { dir.write("receptors.txt", dir.read("receptors.txt") + "\r\n"); }, 1998, 12,
       10, 10},
      {"receptor file ends early: empty line after receptor 5", {"--announce", "11"},
       [](const RunDir& dir) { edit_line(dir, "receptors.txt", 5, [](std::string& l) { l += "\r\n"; }); },
       1998, 12, 10, 10},
      {"unreadable easting of receptor 1", {},
       [](const RunDir& dir) { edit_line(dir, "receptors.txt", 1, [](std::string& l) { l[8] = 'O'; }); },
       1998, 4, 0, 0},
      {"unreadable northing of receptor 5", {},
       [](const RunDir& dir) { edit_line(dir, "receptors.txt", 5, [](std::string& l) { l[18] = 'x'; }); },
       1998, 4, 4, 4},
      // 'RECEPTOR 9', *31..., 418...: a number that starts with an asterisk.
      {"easting of receptor 9 begins with an asterisk", {},
       [](const RunDir& dir) {
         edit_line(dir, "receptors.txt", 9, [](std::string& l) { l[l.find(", ") + 2] = '*'; });
       },
       1998, 8, 8, 8},
      {"receptors 2 and 3 at the same position", {},
       [](const RunDir& dir) { copy_receptor_position(dir, 2, 3); }, 1998, 0, 10, 10},
      // Both plot receptors at receptor 2's position: the second record of hour 1 there
      // holds hour 01 where hour 02 is due, and stops receptor 2.
      {"two plot receptors at the same position", {},
       [](const RunDir& dir) {
         std::vector<std::string> lines = split_lines(dir.read("plot.txt"));
         for (int h = 1; h <= 8760; ++h) {
           lines[record_line(3, h) - 1].replace(0, 28, lines[record_line(2, h) - 1], 0, 28);
         }
         dir.write("plot.txt", join(lines));
         copy_receptor_position(dir, 2, 3);
       },
       1998, 1, 2, 1},
      {"receptor 4 at northing minus zero in the plot file, zero in the receptor file", {},
       [](const RunDir& dir) {
         set_plot_northing(dir, 4, "     -0.00000");
         edit_line(dir, "receptors.txt", 4, [](std::string& l) { l = l.substr(0, l.rfind(' ')) + " 0\r\n"; });
       },
       1998, 0, 10, 10},
      {"receptor 5 at northing NaN in the plot file", {},
       [](const RunDir& dir) { set_plot_northing(dir, 5, "          NaN"); }, 1998, 12, 5, 4},
      // AERMOD files, one year and several: the years not entered are passed over by
      // their date, so a bad record there goes unread.
      {"AERMOD file", {"--model", "aermod"}, nullptr, 1998, 0, 10, 10},
      {"AERMOD file, exponent form, two output types", {"--model", "aermod", "--exp", "--types", "2"},
       nullptr, 1998, 0, 10, 10},
      {"AERMOD file of three years read for the leap middle one", {"--model", "aermod", "--years", "2003-2005"},
       nullptr, 2004, 0, 10, 10},
      {"AERMOD three years, a bad value in a year not entered",
       {"--model", "aermod", "--years", "2003-2005", "--bad-char", bad_char(record_line(5, 100), 35)},
       nullptr, 2004, 0, 10, 10},
      {"AERMOD three years, a bad value in the year entered",
       {"--model", "aermod", "--years", "2003-2005", "--bad-char", bad_char(record_line(5, 8760 + 100), 35)},
       nullptr, 2004, 4, 1, 0},
      {"AERMOD three years, a bad date in the first year",
       {"--model", "aermod", "--years", "2003-2005", "--bad-char", bad_char(record_line(2, 50), 91)},
       nullptr, 2004, 4, 1, 0},
      {"AERMOD three years, a bad date after every receptor is full",
       {"--model", "aermod", "--years", "2003-2005", "--bad-char", bad_char(record_line(2, 8760 + 8784 + 1), 90)},
       nullptr, 2004, 0, 10, 10},
      {"AERMOD three years, receptor 4 lacks an hour of the year entered",
       {"--model", "aermod", "--years", "2003-2005", "--missing-hour", "4,8860"}, nullptr, 2004, 1, 4, 3},
      // Every matched record holds the hour it fills.
      {"receptor 5's record of hour 3 written twice", {},
       [](const RunDir& dir) {
         std::vector<std::string> lines = split_lines(dir.read("plot.txt"));
         lines.insert(lines.begin() + record_line(5, 3), lines[record_line(5, 3) - 1]);
         dir.write("plot.txt", join(lines));
       },
       1998, 1, 5, 4,
       "tolvane-2: hour 03 where hour 04 of 1 January was due (channel 10, plot.txt, line 34): "
       "receptor 5 'R0005' at easting "},
      {"the last record cut to its coordinates", {},
       [](const RunDir& dir) {
         const std::string text = dir.read("plot.txt");
         dir.write("plot.txt", text.substr(0, text.size() - 60));
       },
       1998, 1, 10, 9,
       "tolvane-2: record cut short (channel 10, plot.txt, line 87608, columns 30-42): "
       "receptor 10 'R0010' at easting "},
      // Blank hour columns are taken as they are: a missing hour shifts the later ones.
      {"hour columns blank, receptor 4 lacks hour 100", {"--missing-hour", "4,100"},
       [](const RunDir& dir) {
         std::vector<std::string> lines = split_lines(dir.read("plot.txt"));
         for (std::size_t i = kHeaderLines; i < lines.size(); ++i) lines[i].replace(77, 2, "  ");
         dir.write("plot.txt", join(lines));
       },
       1998, 12, 4, 3},
      {"AERMOD three years, receptor 4 lacks an hour of another year",
       {"--model", "aermod", "--years", "2003-2005", "--missing-hour", "4,100"}, nullptr, 2004, 0, 10, 10},
  };
  // clang-format on
  return cases;
}

void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.what;
}

class Batches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batches, EveryCapacityGivesWhatOneScanPerReceptorGives) {
  const BatchCase& c = GetParam();
  RunDir work;
  std::vector<std::string> options = {"--count", std::to_string(kReceptors)};
  options.insert(options.end(), c.generator.begin(), c.generator.end());
  const fs::path& sample = e2e::plot_sample(options);
  work.share("plot.txt", sample / "plot.txt");
  work.share("receptors.txt", sample / "rec.txt");
  if (c.edit) c.edit(work);
  const std::string answers =
      "plot.txt\nreceptors.txt\nN\n" + std::to_string(c.year) + "\n17\naq.txt\ndist.txt\n";

  const Outcome one = run_in_process(work, answers, 1);
  ASSERT_EQ(one.status, c.status) << one.err;
  const std::size_t days = c.year % 4 == 0 ? 366 : 365;
  EXPECT_EQ(count(one.districts, "\r\n"), c.reached);
  EXPECT_EQ(count(one.air, "\n   \r\n"), c.complete);
  EXPECT_EQ(count(one.air, "\r\n"), c.complete * (days + 1) + c.reached * 7);
  EXPECT_EQ(one.err.empty(), c.status == 0) << one.err;
  if (c.err_start != nullptr) {
    EXPECT_TRUE(one.err.starts_with(c.err_start)) << one.err;
  }

  const std::string plain = work.read("plot.txt");
  // The compressed variants run last: each packing is laid once in place of the
  // plain file, with no plain copy written back. A plot file as generated (still the
  // sample's link) takes the sample's packed copy where the build made one.
  const bool as_generated = fs::equivalent(work.file("plot.txt"), sample / "plot.txt");
  Packing written = Packing::plain;
  auto packed_run = [&](Packing packing, std::size_t capacity) {
    if (packing != written) {
      const fs::path built =
          sample / (packing == Packing::gzip ? "plot.txt.gzip" : "plot.txt.zstd-frames");
      if (as_generated && fs::exists(built)) {
        work.share("plot.txt", built);
      } else {
        work.write("plot.txt", packed(plain, packing));
      }
    }
    written = packing;
    return run_in_process(work, answers, capacity);
  };
  struct Variant {
    const char* what;
    std::function<Outcome()> run;
  };
  const Variant variants[] = {
      {"capacity 2", [&] { return run_in_process(work, answers, 2); }},
      // Passes of 3, 3, 3 and a trailing one of a single receptor.
      {"capacity 3", [&] { return run_in_process(work, answers, 3); }},
      {"capacity 7", [&] { return run_in_process(work, answers, 7); }},
      {"default capacity", [&] { return run_in_process(work, answers, kDefaultBatchCapacity); }},
      {"binary", [&] { return run_binary(work, answers); }},
      // Threads the system refuses to create: the calling thread takes their work.
      {"default capacity, one worker thread granted",
       [&] {
         return with_threads_granted(
             1, [&] { return run_in_process(work, answers, kDefaultBatchCapacity); });
       }},
      {"default capacity, no worker thread granted",
       [&] {
         return with_threads_granted(
             0, [&] { return run_in_process(work, answers, kDefaultBatchCapacity); });
       }},
  };
  // The same plot file compressed, under the same name: read as its text.
  const Variant compressed[] = {
      {"gzip plot file, capacity 1", [&] { return packed_run(Packing::gzip, 1); }},
      {"gzip plot file, capacity 3", [&] { return packed_run(Packing::gzip, 3); }},
      {"zstd plot file, default capacity",
       [&] { return packed_run(Packing::zstd_frames, kDefaultBatchCapacity); }},
  };
  auto expect_as_one_scan_per_receptor = [&](const Variant& v) {
    SCOPED_TRACE(v.what);
    const Outcome o = v.run();
    EXPECT_EQ(o.status, one.status);
    EXPECT_EQ(o.out, one.out);
    EXPECT_EQ(o.err, one.err);
    EXPECT_TRUE(o.air == one.air) << "air quality files differ";
    EXPECT_TRUE(o.districts == one.districts) << "districts files differ";
  };
  for (const Variant& v : variants) expect_as_one_scan_per_receptor(v);
  for (const Variant& v : compressed) {
    if (std::string_view(v.what).starts_with("zstd") && !kZstdBuilt) continue;
    expect_as_one_scan_per_receptor(v);
  }
  if (!kZstdBuilt) GTEST_SKIP() << "this build reads no zstd files: the zstd plot file is not run";
}

std::string case_name(const ::testing::TestParamInfo<BatchCase>& info) {
  std::string name;
  bool capital = true;
  for (const char* p = info.param.what; *p != '\0'; ++p) {
    const char ch = *p;
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      name += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
      capital = false;
    } else {
      capital = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Batches, ::testing::ValuesIn(batch_cases()), case_name);

}  // namespace
}  // namespace tolvane
