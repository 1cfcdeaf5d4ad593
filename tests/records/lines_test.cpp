#include "records/lines.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

#include <cerrno>
#include <string>
#include <vector>

#include "records/scratch.hpp"
#include "system/platform.hpp"

namespace tolvane {
namespace {

using testing::Fd;
using testing::ScratchDir;
using testing::write_bytes;

std::vector<std::string> all_lines(const std::string& file, std::size_t buffer_size,
                                   std::size_t keep, LineReader& reader) {
  Fd fd(file, O_RDONLY);
  ByteSource source;
  source.adopt(fd.get());
  reader = LineReader(buffer_size);
  reader.attach(&source);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line, keep)) lines.emplace_back(line);
  EXPECT_FALSE(reader.failed());
  reader.attach(nullptr, reader.line_number(), reader.offset());  // the source ends here
  return lines;
}

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

const std::string a40(40, 'a');
const std::string b35(35, 'b');
const std::string c30(30, 'c');

const LinesCase kLinesCases[] = {
    {"crlf_and_lf_alike", "ab\r\ncd\nef\r\n", {"ab", "cd", "ef"}},
    {"cr_mid_line_ends_the_characters", "ab\rcd\nef", {"ab", "ef"}},
    {"cr_without_lf_at_the_end", "ab\r", {"ab"}},
    {"last_line_without_terminator", "ab\ncd", {"ab", "cd"}},
    {"empty_lines_are_lines", "\n\r\n\nx\n", {"", "", "", "x"}},
    {"one_line_feed_is_one_empty_line", "\n", {""}},
    {"zero_bytes_no_line", "", {}},
    {"blanks_are_kept", "  a \t\r\n", {"  a \t"}},
    {"lines_longer_than_the_buffer", a40 + "\r\n" + b35 + "\n" + "c", {a40, b35, "c"}},
    {"long_line_with_cr_mid_line", c30 + "\r" + a40 + "\nnext", {c30, "next"}},
    {"long_last_line_without_terminator", "x\n" + a40, {"x", a40}},
    {"cr_lf_split_at_buffer_end",
     std::string(15, 'z') + "\r\n" + "y\n",
     {std::string(15, 'z'), "y"}},
    {"lf_at_buffer_end", std::string(16, 'z') + "\n" + "y", {std::string(16, 'z'), "y"}},
    // A UTF-8 byte-order mark at the very start, and only there, is no part of line 1.
    {"mark_before_line_1",
     "\xEF\xBB\xBF"
     "ab\r\ncd",
     {"ab", "cd"}},
    {"mark_alone_is_no_line", "\xEF\xBB\xBF", {}},
    {"mark_then_an_empty_line", "\xEF\xBB\xBF\n", {""}},
    {"mark_before_a_long_line", "\xEF\xBB\xBF" + a40 + "\n", {a40}},
    {"second_mark_is_text", "\xEF\xBB\xBF\xEF\xBB\xBFx", {"\xEF\xBB\xBFx"}},
    {"mark_after_the_start_is_text",
     "a\n\xEF\xBB\xBF"
     "b",
     {"a",
      "\xEF\xBB\xBF"
      "b"}},
    {"part_of_a_mark_is_text", "\xEF\xBBx\n\xEF", {"\xEF\xBBx", "\xEF"}},
};

class Lines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(Lines, ReadAlikeWithAnyBufferSize) {
  const LinesCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir.file("in.txt");
  write_bytes(file, c.bytes);
  for (std::size_t size : {4, 5, 16, 17, 23, 1 << 20}) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    LineReader reader;
    EXPECT_EQ(all_lines(file, size, kWholeLine, reader), c.lines);
    EXPECT_EQ(reader.line_number(), static_cast<std::int64_t>(c.lines.size()));
    EXPECT_EQ(reader.offset(), static_cast<std::int64_t>(c.bytes.size()));
  }
}

// Taken piece by piece, with no piece longer than the buffer, the lines are the same.
TEST_P(Lines, ReadAlikeInPieces) {
  const LinesCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir.file("in.txt");
  write_bytes(file, c.bytes);
  for (std::size_t size : {4, 5, 16, 17, 1 << 20}) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    Fd fd(file, O_RDONLY);
    ByteSource source;
    source.adopt(fd.get());
    LineReader reader(size);
    reader.attach(&source);
    std::vector<std::string> lines;
    while (reader.start_line()) {
      EXPECT_TRUE(reader.in_line());
      std::string line;
      std::string_view piece;
      while (reader.next_piece(piece)) {
        EXPECT_LE(piece.size(), size);
        EXPECT_FALSE(piece.empty());
        line += piece;
      }
      EXPECT_FALSE(reader.in_line());
      lines.push_back(line);
    }
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(reader.line_number(), static_cast<std::int64_t>(c.lines.size()));
    EXPECT_EQ(reader.offset(), static_cast<std::int64_t>(c.bytes.size()));
  }
}

// A line begun in pieces and left unfinished is passed over by the next read of
// either kind.
// A block of records split line by line as the line reader splits it (a block of
// records has no byte-order mark), wherever the lines fall among groups of sixteen
// bytes and however far the block runs on, keeping a line's first characters only.
std::vector<std::string> scanned_lines(const std::string& bytes, std::size_t keep) {
  std::vector<std::string> lines;
  const char* const end = bytes.data() + bytes.size();
  for (const char* p = bytes.data(); p < end;) {
    const LineSpan line = scan_line(p, end, keep);
    lines.emplace_back(p, line.characters);
    p = line.feed + 1;
  }
  return lines;
}

const char* kernel_name(LineKernel kernel) {
  return kernel == LineKernel::avx2 ? "AVX2 kernel" : "portable kernel";
}

class ScanLine : public ::testing::TestWithParam<LineKernel> {
 protected:
  void SetUp() override {
    if (GetParam() == LineKernel::avx2 && !processor_has_avx2()) {
      GTEST_SKIP() << "the processor has no AVX2";
    }
    use_line_kernel(GetParam());
    ASSERT_EQ(line_kernel(), GetParam());
  }
  void TearDown() override { use_line_kernel(chosen_); }

 private:
  LineKernel chosen_ = line_kernel();
};

TEST_P(ScanLine, SplitsLikeTheLineReaderWhereverTheLinesFall) {
  for (const LinesCase& c : kLinesCases) {
    if (c.bytes.find('\xEF') != std::string::npos) continue;
    for (std::size_t shift : {0, 1, 15, 16, 47, 63, 64, 65, 130}) {
      SCOPED_TRACE(std::string(c.name) + ", after a line of " + std::to_string(shift));
      std::vector<std::string> want = {std::string(shift, 'p')};
      want.insert(want.end(), c.lines.begin(), c.lines.end());
      for (std::size_t tail : {0, 100}) {
        // Lines that run on past the block end at its end.
        std::string bytes = std::string(shift, 'p') + "\n" + c.bytes;
        std::vector<std::string> lines = scanned_lines(bytes + std::string(tail, '\n'), kWholeLine);
        lines.resize(std::min(lines.size(), want.size()));
        EXPECT_EQ(lines, want);
      }
    }
  }
  // A carriage return beyond the characters kept changes nothing; one among them ends them.
  const std::string line = std::string(70, 'x') + "\r" + std::string(20, 'y') + "\r\n";
  EXPECT_EQ(scanned_lines(line, 69), std::vector<std::string>{std::string(69, 'x')});
  EXPECT_EQ(scanned_lines(line, 80), std::vector<std::string>{std::string(70, 'x')});
  EXPECT_EQ(scanned_lines(std::string(100, 'z'), 64),
            std::vector<std::string>{std::string(64, 'z')});
}

// Every place of the line feed and of the first carriage return among the first 200
// bytes, and every block end after them: each kernel splits as the plain byte walk does.
TEST_P(ScanLine, FindsEveryPlaceOfTheFeedAndTheReturn) {
  for (std::size_t feed = 0; feed < 200; ++feed) {
    for (std::size_t cr : {feed, std::size_t{0}, feed / 2, feed - feed % 32, feed + 1}) {
      std::string bytes(feed, 'x');
      if (cr < feed) bytes[cr] = '\r';
      bytes += "\n" + std::string(40, 'y') + "\r";  // a return after the feed counts not
      for (std::size_t size = 0; size <= bytes.size(); size += size < feed + 2 ? 1 : 13) {
        const char* const end = bytes.data() + size;
        const std::size_t at = std::min(feed, size);
        const std::size_t characters = cr < at ? cr : at;
        for (std::size_t keep : {kWholeLine, std::size_t{70}}) {
          const LineSpan line = scan_line(bytes.data(), end, keep);
          ASSERT_EQ(line.feed, bytes.data() + at) << "feed " << feed << ", size " << size;
          ASSERT_EQ(line.characters, std::min(characters, keep))
              << "feed " << feed << ", return " << cr << ", size " << size;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LineKernels, ScanLine,
                         ::testing::Values(LineKernel::portable, LineKernel::avx2),
                         [](const auto& info) {
                           return info.param == LineKernel::avx2 ? std::string("Avx2")
                                                                 : std::string("Portable");
                         });

// Whether the processor says it has AVX2 and the system saves its registers, asked
// of the processor itself.
bool cpuid_says_avx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6) return false;  // the SSE and AVX register state
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
#else
  return false;
#endif
}

// The faster kernel cannot silently stop being used: where the processor has AVX2,
// the program starts with the AVX2 kernel.
TEST(LineKernelChoice, IsAvx2WhereTheProcessorHasIt) {
  EXPECT_EQ(processor_has_avx2(), cpuid_says_avx2());
  EXPECT_EQ(line_kernel(), cpuid_says_avx2() ? LineKernel::avx2 : LineKernel::portable)
      << kernel_name(line_kernel());
}

TEST(LineReader, ALineLeftInPiecesIsPassedOver) {
  ScratchDir dir;
  const std::string file = dir.file("in.txt");
  write_bytes(file, "abcdef\r\nghijkl\nmn\nop");
  Fd fd(file, O_RDONLY);
  ByteSource source;
  source.adopt(fd.get());
  LineReader reader(4);
  reader.attach(&source);
  std::string_view piece, line;
  ASSERT_TRUE(reader.start_line());
  ASSERT_TRUE(reader.next_piece(piece));
  EXPECT_EQ(piece, "abcd");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "ghijkl");
  ASSERT_TRUE(reader.start_line());
  ASSERT_TRUE(reader.next_piece(piece));
  EXPECT_EQ(piece.substr(0, 1), "m");
  ASSERT_TRUE(reader.start_line());
  EXPECT_EQ(reader.line_number(), 4);
  std::string last;
  while (reader.next_piece(piece)) last += piece;
  EXPECT_EQ(last, "op");
  EXPECT_FALSE(reader.start_line());
  EXPECT_EQ(reader.offset(), 20);
}

INSTANTIATE_TEST_SUITE_P(LineReader, Lines, ::testing::ValuesIn(kLinesCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeepCase {
  const char* name;
  std::string bytes;
  std::size_t keep;
  std::vector<std::string> lines;
};

const KeepCase kKeepCases[] = {
    {"short_lines_cut", "abcdef\nxy\n", 3, {"abc", "xy"}},
    {"long_line_cut", a40 + "\n" + "tail", 20, {std::string(20, 'a'), "tail"}},
    {"keep_nothing", "abc\n" + a40 + "\n\n", 0, {"", "", ""}},
    {"cr_before_the_limit", "ab\rcdef\n", 4, {"ab"}},
    {"long_cr_before_the_limit", c30 + "\r" + a40 + "\n", 35, {c30}},
};

class Keep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(Keep, KeepsOnlyTheFirstCharacters) {
  const KeepCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir.file("in.txt");
  write_bytes(file, c.bytes);
  for (std::size_t size : {16, 1 << 20}) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    LineReader reader;
    EXPECT_EQ(all_lines(file, size, c.keep, reader), c.lines);
    EXPECT_EQ(reader.offset(), static_cast<std::int64_t>(c.bytes.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(LineReader, Keep, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// UTF-16 text with its mark, as PowerShell 5 and Notepad save it.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

// A reader told to take UTF-16 reads such a file as its UTF-8, in any buffer size and
// piece by piece; one not told (the plot file's) reads its bytes as they are.
TEST(LineReader, UTF16WithItsMarkReadsAsItsUTF8) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"little-endian", utf16(u"R1 431050.0 4180000.0\r\nR2 1 2\r\n", false), {"R1 431050.0 4180000.0", "R2 1 2"}},
      {"big-endian", utf16(u"plot.txt\nrec.txt\nn", true), {"plot.txt", "rec.txt", "n"}},
      {"letters beyond ASCII", utf16(u"pl\u00f6t.txt\n\u533a\u57df.txt", false), {"pl\xC3\xB6t.txt", "\xE5\x8C\xBA\xE5\x9F\x9F.txt"}},
      {"a surrogate pair", utf16(u"a\U0001F600b", true), {"a\xF0\x9F\x98\x80" "b"}},
      {"a lone surrogate", utf16(u"a\xD800\nb\xDC00", false), {"a\xEF\xBF\xBD", "b\xEF\xBF\xBD"}},
      {"an odd byte at the end", utf16(u"ab", false) + "c", {"ab\xEF\xBF\xBD"}},
      {"the mark alone", utf16(u"", false), {}},
      {"a long line", utf16(std::u16string(50, u'x') + u"\r\ny", false), {std::string(50, 'x'), "y"}},
      {"a mark after the first bytes is text", "a\xFF\xFE", {"a\xFF\xFE"}},
  };
  // clang-format on
  ScratchDir dir;
  const std::string file = dir.file("in.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(file, c.bytes);
    for (std::size_t size : {4, 5, 17, 1 << 20}) {
      SCOPED_TRACE("buffer " + std::to_string(size));
      for (const bool pieces : {false, true}) {
        Fd fd(file, O_RDONLY);
        ByteSource source;
        source.adopt(fd.get());
        LineReader reader(size);
        reader.take_utf16_with_mark(true);
        reader.attach(&source);
        std::vector<std::string> lines;
        std::string_view line;
        while (pieces ? reader.start_line() : reader.next(line)) {
          if (!pieces) {
            lines.emplace_back(line);
            continue;
          }
          std::string whole;
          for (std::string_view piece; reader.next_piece(piece);) whole += piece;
          lines.push_back(whole);
        }
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(lines, c.lines);
      }
    }
  }
  write_bytes(file, utf16(u"ab\n", false));
  LineReader plain;
  EXPECT_EQ(all_lines(file, 1 << 20, kWholeLine, plain),
            (std::vector<std::string>{std::string("\xFF\xFE"
                                                  "a\0b\0",
                                                  6),
                                      std::string("\0", 1)}));
}

TEST(LineReader, WholeLineHasNoLengthLimit) {
  ScratchDir dir;
  const std::string file = dir.file("in.txt");
  std::string big(300000, 'q');
  big[123456] = 'X';
  write_bytes(file, "a\n" + big + "\r\nz");
  LineReader reader;
  const std::vector<std::string> lines = all_lines(file, 64, kWholeLine, reader);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_TRUE(lines[1] == big) << "the long line differs";
  EXPECT_EQ(lines[2], "z");
}

// A multi-megabyte line without a line feed is passed over, not held in memory,
// when only its first columns are wanted. (Under a sanitizer mallinfo2 reports
// nothing and the memory check holds trivially.)
TEST(LineReader, KeepLimitHoldsMemorySmallOnAHugeLine) {
  ScratchDir dir;
  const std::string file = dir.file("in.txt");
  const std::size_t size = 16u << 20;
  write_bytes(file, std::string(size, 'x'));
  Fd fd(file, O_RDONLY);
  ByteSource source;
  source.adopt(fd.get());
  LineReader reader(4096);
  reader.attach(&source);
  // Only the GNU C library tells how much the heap holds.
#ifdef __GLIBC__
  const std::size_t before = mallinfo2().uordblks;
#endif
  std::string_view line;
  ASSERT_TRUE(reader.next(line, 80));
#ifdef __GLIBC__
  const std::size_t after = mallinfo2().uordblks;
  EXPECT_LT(after > before ? after - before : 0, std::size_t{1} << 20);
#endif
  EXPECT_EQ(line.size(), 80u);
  EXPECT_EQ(line.find_first_not_of('x'), std::string_view::npos);
  EXPECT_EQ(reader.offset(), static_cast<std::int64_t>(size));
  EXPECT_FALSE(reader.next(line));
}

TEST(LineReader, ReadFailureIsReported) {
  ScratchDir dir;
#ifdef _WIN32
  // The C library cannot open a folder; the program's own open can.
  int error = 0;
  Fd fd(platform::open_for_reading(dir.path().string(), error));
  ASSERT_GE(fd.get(), 0);
#else
  Fd fd(dir.path().string(), O_RDONLY | O_DIRECTORY);
#endif
  ByteSource source;
  source.adopt(fd.get());
  LineReader reader(16);
  reader.attach(&source);
  std::string_view line;
  EXPECT_FALSE(reader.next(line));
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(source.fault().kind, SourceFault::system);
  EXPECT_EQ(source.fault().error, EISDIR);
}

TEST(LineReader, DetachedReaderHasNoLine) {
  LineReader reader(16);
  reader.attach(nullptr);
  std::string_view line;
  EXPECT_FALSE(reader.next(line));
  EXPECT_FALSE(reader.failed());
}

}  // namespace
}  // namespace tolvane
