// Input files compressed with gzip or zstd read as the text they hold, recognised by
// their first bytes whatever their names; compressed data that ends early or is
// corrupt is reported with the file and where.
#include "records/source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "records/channel.hpp"
#include "records/compress.hpp"
#include "records/platform.hpp"
#include "records/scratch.hpp"
#include "records/workers.hpp"

namespace tolvane {
namespace {

using testing::fault_of;
using testing::packed;
using testing::Packing;
using testing::packing_name;
using testing::ScratchDir;
using testing::write_bytes;

// Ends 3001 records: 3000 with a line end, every seventh (i = 0, 7, 14 and so on) with CR LF, and
// a last one that only the end of the text closes. At about 29 KB it reaches past the offsets 5000
// and 20000 that the tests below use.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n");
  }
  return text + "last line without a line feed";
}

// Reads to the end of the input. The record is only a view, so its text is copied into a string
// before the next read.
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
  // 3000 terminated lines and the unterminated last one; this also shows that the reference is
  // whole before other files are compared with it.
  ASSERT_EQ(expected.size(), 3001u);

  for (Packing p : testing::kPackings) {
    if (!testing::packing_built(p)) continue;
    // Each packing is written under all three names, so plain text also stands under .gz and .zst,
    // and a choice made by name would fail here.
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
      // The offset counts bytes of the decoded text, not of the file, and adds nothing for the
      // line feed that the last line lacks.
      EXPECT_EQ(channel.reader.offset(), static_cast<std::int64_t>(text.size()));
      // Rewinding starts the text again.
      rewind_input(channel);
      // The channel has already met the end of its input, so the second pass also needs the rewind
      // to undo that state.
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
    // One source serves all three in this order: ahead to 5000, back to 17 from 5008, where the
    // last read ended, then ahead again to 20000. The positions are those of the decoded text.
    for (std::int64_t at : {std::int64_t{5000}, std::int64_t{17}, std::int64_t{20000}}) {
      ASSERT_TRUE(source.seek(at, error));
      char bytes[8] = {};
      ASSERT_EQ(source.read(bytes, sizeof bytes), 8);
      EXPECT_EQ(std::string(bytes, 8), text.substr(static_cast<std::size_t>(at), 8));
    }
  }
}

// One way to damage a packed file and the fault expected of it. The detail is compared as a
// prefix, so a row can leave out the byte number that follows.
struct DamageCase {
  const char* name;
  Packing packing;
  // Makes the damaged file from the good one.
  std::string (*damage)(std::string);
  Fault fault;
  const char* detail;
};

// A gzip member ends in eight bytes, a four-byte checksum and a four-byte length. Cutting nine
// bytes therefore also takes the last byte of the compressed data.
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
       // The checksum fills the bytes from size - 8 to size - 5, so size - 6 changes it and leaves
       // the length after it alone.
       b[b.size() - 6] ^= 0x55;
       return b;
     },
     Fault::open_failed,
     "cannot read: the compressed data is corrupt in the member that begins at byte"},
    {"gzip followed by other bytes", Packing::gzip, [](std::string b) { return b + "trailing"; },
     Fault::open_failed,
     "cannot read: the compressed data is corrupt in the member that begins at byte"},
    {"zstd block garbled", Packing::zstd,
     [](std::string b) {
       // The first twelve bytes stay, and with them the four that mark a zstd file, so the file is
       // still recognised and the fault arises in decoding.
       for (std::size_t i = 12; i < 40 && i < b.size(); ++i) b[i] = static_cast<char>(0xff);
       return b;
     },
     Fault::open_failed,
     "cannot read: the compressed data is corrupt in the member that begins at byte"},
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
    // Outside fault_of on purpose: opening a damaged file must succeed, and the fault belongs to
    // the read that reaches the damage.
    open_input(channel, file);
    // Counted outside the lambda so that the number survives the exception that ends the loop.
    std::int64_t lines = 0;
    const auto fault = fault_of([&] {
      std::string_view record;
      while (try_read_record(channel, record)) ++lines;
    });
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->fault, c.fault);
    EXPECT_EQ(fault->file, file);
    EXPECT_EQ(fault->channel, 10);
    EXPECT_EQ(fault->line, lines + 1);
    EXPECT_EQ(fault->detail.rfind(c.detail, 0), 0u) << fault->detail;
    // Even with only the trailer damaged, the unterminated last line must not be handed out as a
    // record: at most 3000 lines come before the fault.
    EXPECT_LT(lines, 3001);
  }
}

// A corrupt gzip member is named by the byte of the file where it begins, and the text
// decoded before the fault is read first: whichever library decodes the file, the
// reader stops at the same line with the same words.
TEST(ByteSource, CorruptGzipNamesTheByteWhereItsMemberBegins) {
  const std::string text = sample_text();
  const std::size_t split = 20000;
  const std::string first = testing::gzip_member(text.substr(0, split));
  const std::string second = testing::gzip_member(text.substr(split));
  // Takes the bytes by value, so the good members stay intact for the other cases; the XOR with a
  // nonzero value is sure to change the byte.
  const auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] ^= 0x55;
    return bytes;
  };
  const auto lines_in = [&](std::size_t bytes) {
    return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bytes), '\n');
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t member;  // where the failing member begins
    std::int64_t lines;  // the lines read before the fault
  };
  // Counted from a member's end, 6 and 7 fall in the checksum and 2 in the length; index 1 is the
  // second of the two bytes that mark a gzip member. A trailer is checked after its member's text,
  // so those lines still count. Bytes after the last member are reported as a member beginning
  // where they stand.
  const Case cases[] = {
      {"first member's checksum", flipped(first, first.size() - 6) + second, 0, lines_in(split)},
      {"first member's length", flipped(first, first.size() - 2) + second, 0, lines_in(split)},
      {"second member's header", first + flipped(second, 1), first.size(), lines_in(split)},
      {"second member's checksum", first + flipped(second, second.size() - 7), first.size(),
       lines_in(text.size())},
      {"bytes after the last member", first + second + "trailing", first.size() + second.size(),
       lines_in(text.size())},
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
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(fault->line, lines + 1);
    EXPECT_EQ(fault->detail,
              "cannot read: the compressed data is corrupt in the member that begins at byte " +
                  std::to_string(c.member) + " of the file");
  }
}

TEST(ByteSource, ABuildWithoutZstdSaysSoForAZstdFile) {
  if (kZstdBuilt) GTEST_SKIP() << "this build reads zstd files";
  ScratchDir dir;
  write_bytes(dir.file("plot.zst"), testing::zstd_frame("rest"));
  InputChannel channel;
  open_input(channel, dir.file("plot.zst"));
  // The file opens without complaint even in such a build; the refusal comes with the first read.
  const auto fault = fault_of([&] { read_record(channel); });
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->fault, Fault::open_failed);
  EXPECT_EQ(fault->detail,
            "cannot read: zstd plot files are read by the Linux build; decompress it first");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// A mapped file that shrinks under a read does not end the program: the read stops
// and says so, on the calling thread and on a worker alike, as often as it happens.
TEST(ByteSource, AMappedFileThatShrinksStopsTheReadThatMeetsIt) {
  ScratchDir dir;
  // 196608 bytes, cut below to 65536. The cut lies on a page boundary for pages of up to 64 KB, so
  // the last byte's page is wholly beyond the new end; within a page that the file still partly
  // fills, a read would give zeros and no fault.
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
  // Truncates and rewrites the same file in place, so the mapping made above now shows the new
  // bytes; a file put in its place under the same name would leave the mapping on the old one.
  write_bytes(dir.file("plot"), std::string(kSize / 3, 'y'));  // now one third as long

  struct Read {
    const char* at;
    char seen = 0;
  };
  // Reads one byte under the guard; returns false when the read was stopped. The callback captures
  // nothing, so the address and the result travel through the context pointer.
  auto read_one = [](const char* at, char& seen) {
    Read read{at};
    const bool whole = platform::read_mapped(
        [](void* context) {
          Read& r = *static_cast<Read*>(context);
          // The volatile access keeps the compiler from dropping the read or moving it out of the
          // guarded call.
          r.seen = *static_cast<const volatile char*>(r.at);
        },
        &read);
    seen = read.seen;
    return whole;
  };
  // The second round shows that a stopped read leaves the guard ready for both a good read and
  // another stop.
  for (int round = 0; round < 2; ++round) {
    char seen = 0;
    EXPECT_TRUE(read_one(bytes, seen));
    EXPECT_EQ(seen, 'y');
    EXPECT_FALSE(read_one(bytes + kSize - 1, seen));
  }
  Workers workers;
  std::atomic<int> stopped{0};
  // Even items read the first byte, which is still there, and odd ones the last, which is gone: of
  // items 0 to 5, 1, 3 and 5 are stopped. The counter is atomic because workers may raise it at
  // the same time.
  workers.start(2, 6, [&](unsigned, std::size_t i) {
    char seen = 0;
    if (!read_one(bytes + (i % 2 == 0 ? 0 : kSize - 1), seen)) ++stopped;
  });
  // The tasks use the mapping and this function's locals by reference, so they must be done before
  // the count is read and the mapping released.
  workers.wait();
  EXPECT_EQ(stopped.load(), 3);
  ByteSource::unmap(bytes, kSize);
}

}  // namespace
}  // namespace tolvane
