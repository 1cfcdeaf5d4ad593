// Input files compressed with gzip or zstd read as the text they hold, recognised by
// their first bytes whatever their names; compressed data that ends early or is
// corrupt is reported with the file and where.
#include "system/source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "records/channel.hpp"
#include "records/compress.hpp"
#include "records/scratch.hpp"
#include "system/platform.hpp"
#include "system/workers.hpp"

namespace tolvane {
namespace {

using testing::fault_of;
using testing::packed;
using testing::Packing;
using testing::packing_name;
using testing::ScratchDir;
using testing::write_bytes;

std::string sample_text() {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n");
  }
  return text + "last line without a line feed";
}

std::vector<std::string> all_records(InputChannel& channel) {
  std::vector<std::string> records;
  std::string_view record;
  while (try_read_record(channel, record)) records.emplace_back(record);
  return records;
}

TEST(ByteSource, CompressedFilesReadAsTheirTextWhateverTheirNames) {
  const std::string text = sample_text();
  InputChannel reference;
  ScratchDir dir;
  write_bytes(dir.file("reference.txt"), text);
  open_input(reference, dir.file("reference.txt"));
  const std::vector<std::string> expected = all_records(reference);
  ASSERT_EQ(expected.size(), 3001u);

  for (Packing p : testing::kPackings) {
    if (!testing::packing_built(p)) continue;
    for (const char* name : {"plot.txt.gz", "plot.zst", "run1.dat"}) {
      SCOPED_TRACE(std::string(packing_name(p)) + " as " + name);
      write_bytes(dir.file(name), packed(text, p));
      InputChannel channel;
      open_input(channel, dir.file(name));
      EXPECT_EQ(channel.source.compression(), p == Packing::plain ? Compression::none
                                              : p == Packing::gzip || p == Packing::gzip_members
                                                  ? Compression::gzip
                                                  : Compression::zstd);
      EXPECT_EQ(all_records(channel), expected);
      EXPECT_EQ(channel.reader.offset(), static_cast<std::int64_t>(text.size()));
      // Rewinding starts the text again.
      rewind_input(channel);
      EXPECT_EQ(all_records(channel), expected);
    }
  }
}

TEST(ByteSource, SeekingLandsOnTheSameByteForwardAndBack) {
  const std::string text = sample_text();
  ScratchDir dir;
  for (Packing p : testing::kPackings) {
    if (!testing::packing_built(p)) continue;
    SCOPED_TRACE(packing_name(p));
    write_bytes(dir.file("in"), packed(text, p));
    ByteSource source;
    int error = 0;
    ASSERT_TRUE(source.open(dir.file("in"), error));
    for (std::int64_t at : {std::int64_t{5000}, std::int64_t{17}, std::int64_t{20000}}) {
      ASSERT_TRUE(source.seek(at, error));
      char bytes[8] = {};
      ASSERT_EQ(source.read(bytes, sizeof bytes), 8);
      EXPECT_EQ(std::string(bytes, 8), text.substr(static_cast<std::size_t>(at), 8));
    }
  }
}

struct DamageCase {
  const char* name;
  Packing packing;
  // Makes the damaged file from the good one.
  std::string (*damage)(std::string);
  Fault fault;
  const char* detail;
};

const DamageCase kDamageCases[] = {
    {"gzip cut short", Packing::gzip, [](std::string b) { return b.substr(0, b.size() - 9); },
     Fault::end_of_file, "the compressed data ends early"},
    {"gzip cut inside a block", Packing::gzip,
     [](std::string b) { return b.substr(0, b.size() / 2); }, Fault::end_of_file,
     "the compressed data ends early"},
    {"zstd cut short", Packing::zstd, [](std::string b) { return b.substr(0, b.size() - 3); },
     Fault::end_of_file, "the compressed data ends early"},
    {"gzip checksum wrong", Packing::gzip,
     [](std::string b) {
       b[b.size() - 6] ^= 0x55;
       return b;
     },
     Fault::read_failed,
     "the compressed data is corrupt in the member that begins at byte 0 of the "
     "file"},
    {"gzip cut inside its trailer", Packing::gzip,
     [](std::string b) { return b.substr(0, b.size() - 3); }, Fault::end_of_file,
     "the compressed data ends early"},
    {"gzip followed by other bytes", Packing::gzip, [](std::string b) { return b + "trailing"; },
     Fault::read_failed, "the bytes from byte "},
    {"gzip followed by zero bytes, then others", Packing::gzip,
     [](std::string b) { return b + std::string(5000, '\0') + "x"; }, Fault::read_failed,
     "the bytes from byte "},
    {"zstd followed by other bytes", Packing::zstd, [](std::string b) { return b + "trailing"; },
     Fault::read_failed, "the bytes from byte "},
    {"zstd block garbled", Packing::zstd,
     [](std::string b) {
       for (std::size_t i = 12; i < 40 && i < b.size(); ++i) b[i] = static_cast<char>(0xff);
       return b;
     },
     Fault::read_failed,
     "the compressed data is corrupt in the member that begins at byte 0 of the "
     "file"},
};

TEST(ByteSource, DamagedCompressedDataIsReportedWithTheFileAndWhere) {
  const std::string text = sample_text();
  for (const DamageCase& c : kDamageCases) {
    if (!testing::packing_built(c.packing)) continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string file = dir.file("plot.gz");
    write_bytes(file, c.damage(packed(text, c.packing)));
    InputChannel channel;
    channel.number = 10;
    open_input(channel, file);
    std::int64_t lines = 0;
    const auto fault = fault_of([&] {
      std::string_view record;
      while (try_read_record(channel, record)) ++lines;
    });
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->fault, c.fault);
    EXPECT_EQ(fault->file, file);
    EXPECT_EQ(fault->channel, 10);
    EXPECT_EQ(fault->line, lines + 1);
    EXPECT_EQ(fault->detail.rfind(c.detail, 0), 0u) << fault->detail;
    EXPECT_LT(lines, 3001);
  }
}

// A fault names the byte of the file where its member begins, whichever library
// decodes the file and wherever it noticed, and the text decoded before the fault is
// read first, so that the reader stops at the same line with the same words. Zero
// bytes after a member are passed over, as gzip does.
TEST(ByteSource, AFaultNamesWhereItsMemberBeginsAndTrailingZerosPassOver) {
  const std::string text = sample_text();
  const std::size_t split = 20000;
  const std::string first = testing::gzip_member(text.substr(0, split));
  const std::string second = testing::gzip_member(text.substr(split));
  const auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] ^= 0x55;
    return bytes;
  };
  const auto lines_in = [&](std::size_t bytes) {
    return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bytes), '\n');
  };
  const auto corrupt = [](std::size_t member) {
    return "the compressed data is corrupt in the member that begins at byte " +
           std::to_string(member) + " of the file";
  };
  const std::int64_t all_lines = lines_in(text.size()) + 1;  // the last has no line feed
  struct Case {
    const char* name;
    std::string bytes;
    std::string detail;  // empty: the text reads whole
    std::int64_t lines;  // the lines read before the fault
  };
  const Case cases[] = {
      {"first member's checksum", flipped(first, first.size() - 6) + second, corrupt(0),
       lines_in(split)},
      {"first member's length", flipped(first, first.size() - 2) + second, corrupt(0),
       lines_in(split)},
      {"second member's header", first + flipped(second, 1), corrupt(first.size()),
       lines_in(split)},
      {"second member's checksum", first + flipped(second, second.size() - 7),
       corrupt(first.size()), lines_in(text.size())},
      {"bytes after the last member", first + second + "trailing",
       "the bytes from byte " + std::to_string(first.size() + second.size()) +
           " of the file on follow the compressed data and begin no member",
       lines_in(text.size())},
      {"zeros after the last member", first + second + std::string(70000, '\0'), "", all_lines},
      {"zeros between members", first + std::string(10, '\0') + second, "", all_lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_bytes(dir.file("plot.gz"), c.bytes);
    InputChannel channel;
    open_input(channel, dir.file("plot.gz"));
    std::int64_t lines = 0;
    const auto fault = fault_of([&] {
      std::string_view record;
      while (try_read_record(channel, record)) ++lines;
    });
    EXPECT_EQ(lines, c.lines);
    if (c.detail.empty()) {
      EXPECT_FALSE(fault.has_value()) << fault->detail;
      continue;
    }
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->line, lines + 1);
    EXPECT_EQ(fault->detail, c.detail);
  }
}

// The first bytes tell what compressed a file: the forms that are read and the common
// ones that are not, which the file's bytes are then handed out as; a text compressed
// once more is named by the first bytes of the text. A text's own first bytes are none.
TEST(ByteSource, TheFirstBytesTellWhatCompressedTheFile) {
  using namespace std::string_literals;
  const std::string header = "*  AERMOD ( 23132): title\n*  MODELOPTs: CONC\n";
  const std::string gzip_header = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"s;
  struct Case {
    const char* name;
    std::string bytes;  // the file's bytes, or their first ones
    Compressor compressor;
    const char* unread;  // what keeps the text from being read
  };
  const Case cases[] = {
      {"plain text", header, Compressor::none, ""},
      {"a data record first", "  431050.49000 4180006.04000       2.05001\n", Compressor::none, ""},
      {"a text that begins with x", "xylene receptors\n", Compressor::none, ""},
      {"a text that begins with BZh", "BZh9 is no bzip2 stream\n", Compressor::none, ""},
      {"gzip", testing::gzip_member(header), Compressor::gzip, ""},
      {"zstd", testing::zstd_frame(header), Compressor::zstd, ""},
      {"zstd, a skippable frame first",
       testing::zstd_skippable_frame("index", 15) + testing::zstd_frame(header), Compressor::zstd,
       ""},
      {"xz",
       "\xfd"
       "7zXZ\x00\x00\x04\xe6\xd6\xb4\x46"s,
       Compressor::xz, "compressed with xz"},
      {"bzip2", "BZh91AY&SY\x8e\x1b"s, Compressor::bzip2, "compressed with bzip2"},
      {"bzip2 of nothing", "BZh9\x17\x72\x45\x38\x50\x90\x00\x00\x00\x00"s, Compressor::bzip2,
       "compressed with bzip2"},
      {"lzma", "\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00"s, Compressor::lzma,
       "compressed with lzma"},
      {"zlib, default level", "\x78\x9c\x4b\x4c\x4a\x06\x00"s, Compressor::zlib,
       "compressed with zlib"},
      {"zlib, best compression", "\x78\xda\x4b\x4c\x4a\x06\x00"s, Compressor::zlib,
       "compressed with zlib"},
      {"gzip inside gzip", testing::gzip_member(gzip_header + header), Compressor::gzip,
       "compressed twice (gzip inside gzip)"},
      {"xz inside gzip",
       testing::gzip_member("\xfd"
                            "7zXZ\x00\x00\x04"s),
       Compressor::gzip, "compressed twice (xz inside gzip)"},
      {"gzip inside zstd", testing::zstd_frame(gzip_header + header), Compressor::zstd,
       "compressed twice (gzip inside zstd)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.compressor == Compressor::zstd && !kZstdBuilt) continue;
    EXPECT_EQ(compressor_of(c.bytes), c.compressor);
    ScratchDir dir;
    write_bytes(dir.file("plot"), c.bytes);
    ByteSource source;
    int error = 0;
    ASSERT_TRUE(source.open(dir.file("plot"), error));
    EXPECT_EQ(source.compressor(), c.compressor);
    char text[64];
    ASSERT_GT(source.read(text, sizeof text), 0);
    EXPECT_EQ(source.unread_compression(), c.unread);
  }
}

// Skippable frames, first, between frames and last, are passed over: the text is that
// of the frames alone.
TEST(ByteSource, ZstdSkippableFramesArePassedOver) {
  if (!kZstdBuilt) GTEST_SKIP() << "this build reads no zstd files";
  const std::string text = sample_text();
  const std::string a = text.substr(0, 7000);
  const std::string b = text.substr(a.size());
  const std::string skip = testing::zstd_skippable_frame(std::string(300, 'x'), 0);
  const std::string empty_skip = testing::zstd_skippable_frame("", 15);
  const std::string cases[] = {
      skip + testing::zstd_frame(text),
      empty_skip + testing::zstd_frame(a) + skip + testing::zstd_frame(b) + empty_skip,
  };
  InputChannel reference;
  ScratchDir dir;
  write_bytes(dir.file("plain"), text);
  open_input(reference, dir.file("plain"));
  const std::vector<std::string> expected = all_records(reference);
  for (const std::string& bytes : cases) {
    write_bytes(dir.file("plot.zst"), bytes);
    InputChannel channel;
    open_input(channel, dir.file("plot.zst"));
    EXPECT_EQ(channel.source.compression(), Compression::zstd);
    EXPECT_EQ(all_records(channel), expected);
    EXPECT_TRUE(channel.source.text_sound(static_cast<std::int64_t>(text.size()), false));
  }
}

TEST(ByteSource, ABuildWithoutZstdSaysSoForAZstdFile) {
  if (kZstdBuilt) GTEST_SKIP() << "this build reads zstd files";
  ScratchDir dir;
  write_bytes(dir.file("plot.zst"), testing::zstd_frame("rest"));
  InputChannel channel;
  open_input(channel, dir.file("plot.zst"));
  const auto fault = fault_of([&] { read_record(channel); });
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->fault, Fault::read_failed);
  EXPECT_EQ(fault->detail, "zstd plot files are read by the Linux build; decompress it first");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// A mapped file that shrinks under a read does not end the program: the read goes on
// over zeros past the file's new end, on the calling thread and on workers alike, and
// the mapping says that it no longer holds the file, so the bytes are read instead.
TEST(ByteSource, AMappedFileThatShrinksSaysSoAndIsReadInstead) {
  ScratchDir dir;
  constexpr std::int64_t kSize = 3 << 16;
  write_bytes(dir.file("plot"), std::string(kSize, 'x'));
  ByteSource source;
  int error = 0;
  ASSERT_TRUE(source.open(dir.file("plot"), error));
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not hand a bus error to the program's handler";
#endif
  const char* bytes = source.map(kSize);
  if (bytes == nullptr) GTEST_SKIP() << "files are read, not mapped, here";
  auto byte_at = [](const char* at) { return *static_cast<const volatile char*>(at); };
  EXPECT_EQ(byte_at(bytes + kSize - 1), 'x');
  EXPECT_TRUE(platform::mapping_intact(bytes));

  write_bytes(dir.file("plot"), std::string(kSize / 3, 'y'));  // now one third as long
  EXPECT_EQ(byte_at(bytes), 'y');
  EXPECT_FALSE(platform::mapping_intact(bytes));  // the file no longer fills it
  Workers workers;
  std::atomic<int> zeros{0};
  workers.start(3, 12, [&](unsigned, std::size_t i) {
    const std::int64_t at = kSize / 3 + static_cast<std::int64_t>(i) * (kSize / 18);
    if (byte_at(bytes + std::min(at, kSize - 1)) == 0) ++zeros;
  });
  workers.wait();
  EXPECT_EQ(zeros.load(), 12);
  EXPECT_EQ(byte_at(bytes + kSize - 1), 0);
  EXPECT_FALSE(platform::mapping_intact(bytes));
  // What the file holds now, read instead.
  std::string text(kSize, '\0');
  EXPECT_EQ(source.read_at(text.data(), text.size(), 0, error), std::size_t{kSize / 3});
  EXPECT_EQ(text.substr(0, kSize / 3), std::string(kSize / 3, 'y'));
  ByteSource::unmap(bytes, kSize);

  // A new mapping of the file holds it again.
  const char* again = source.map(kSize / 3);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(byte_at(again + kSize / 3 - 1), 'y');
  EXPECT_TRUE(platform::mapping_intact(again));
  ByteSource::unmap(again, kSize / 3);
}

}  // namespace
}  // namespace tolvane
