// The plot file on channel 10: the type tag, the receptor count, the year and the data
// records, read from small hand-written files.
#include "inputs/plot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "inputs/plot_record.hpp"
#include "inputs/position_index.hpp"
#include "system/source.hpp"
#include "tests/records/compress.hpp"

namespace tolvane {
namespace {

using testing::aermod_record;
using testing::expected_fault;
using testing::header;
using testing::joined;
using testing::kAermodFormatLine;
using testing::record;
using testing::ScratchDir;
using testing::write_bytes;

// A scratch directory holding one plot file, opened on channel 10.
struct PlotFile {
  // The order of the members matters: name is built from dir, so dir has to be declared first. On
  // destruction the channel is closed in the destructor body, before the members themselves go.
  ScratchDir dir;
  std::string name = dir.file("plot.txt");
  InputChannel channel;

  // The bytes go to the file exactly as given, so a case decides its own line ends, a missing last
  // terminator or gzip packing.
  explicit PlotFile(std::string_view bytes) {
    write_bytes(name, bytes);
    plotopen(channel, name);
  }
  ~PlotFile() { plotclose(channel); }
};

// Checks where a fault was reported, apart from its text and columns. The line is the one the
// failing read wanted, which for an end of file is one past the last line present.
void expect_located(const RecordError& e, Fault fault, const PlotFile& plot, std::int64_t line) {
  EXPECT_EQ(e.fault, fault);
  EXPECT_EQ(e.channel, 10);
  EXPECT_EQ(e.file, plot.name);
  EXPECT_EQ(e.line, line);
}

TEST(PlotCheck, TagInColumns11To14OfLine4) {
  struct Case {
    const char* what;
    std::string bytes;
    bool post;
  };
  const Case cases[] = {
      {"model header", joined(header()), true},
      {"CR LF lines", joined(header(), "\r\n"), true},
      {"empty lines 1-3, tag alone, no terminator", "\n\n\n          POST", true},
      {"anything around the tag", "a\nb\nc\nxxxxxxxxxxPOSTxxxx\n", true},
      {"lower case", "a\nb\nc\n*         post/plot\n", false},
      {"shifted one column", "a\nb\nc\n*          POST/PLOT\n", false},
      {"line 4 ends in the tag", "a\nb\nc\n*         POS\n", false},
      {"line 4 ends in the tag, CR LF", "a\r\nb\r\nc\r\n*         POS\r\n", false},
      {"tag on line 3", "a\nb\n*         POST\nd\n", false},
      {"tag on line 5", "a\nb\nc\nd\n*         POST\n", false},
  };
  for (const Case& c : cases) {
    PlotFile plot(c.bytes);
    EXPECT_EQ(plotcheck(plot.channel), c.post) << c.what;
    EXPECT_EQ(plot.channel.reader.line_number(), 4) << c.what;
  }
}

// A file that fails the check is told apart when its line 1 is a data record (no
// header) or its line 4 is the PLOTFILE's; the check itself is the one above.
TEST(PlotCheck, WhatAFileWithoutTheTagIs) {
  const std::string isc = record("431050.00000", "4180000.00000", "1.25000");
  const std::string aermod = aermod_record("431050.00000", "4180000.00000", "0.125000E+01");
  const std::string plotfile_line4 =
      "*         PLOT FILE OF  HIGH  1ST HIGH  1-HR VALUES FOR SOURCE GROUP: ALL";
  std::vector<std::string> plotfile = header();
  plotfile[3] = plotfile_line4;
  struct Case {
    const char* what;
    std::string bytes;
    PlotNotPost why;
  };
  // The cuts are placed at the edges of the two coordinate fields: 28 characters still hold the
  // whole northing and count as a record, 15 end just before it and do not. Likewise a blank
  // easting or one letter at column 21 turns the line into something other than a record.
  const Case cases[] = {
      {"ISC records alone", joined({isc, isc, isc, isc}), PlotNotPost::no_header},
      {"AERMOD records alone, CR LF", joined({aermod, aermod, aermod, aermod}, "\r\n"),
       PlotNotPost::no_header},
      {"a record cut after the northing", joined({isc.substr(0, 28), "b", "c", "d"}),
       PlotNotPost::no_header},
      {"line 1 a comment before records", joined({"*" + isc.substr(1), isc, isc, isc}),
       PlotNotPost::other},
      {"blank easting", joined({std::string(14, ' ') + isc.substr(14), isc, isc, isc}),
       PlotNotPost::other},
      {"letters in the northing", joined({isc.substr(0, 20) + "x" + isc.substr(21), isc, isc, isc}),
       PlotNotPost::other},
      {"line 1 ends before the northing", joined({isc.substr(0, 15), isc, isc, isc}),
       PlotNotPost::other},
      {"a PLOTFILE of high values", joined(plotfile), PlotNotPost::high_values},
      {"PLOT FILE OF one column right", joined({"a", "b", "c", " " + plotfile_line4}),
       PlotNotPost::other},
      {"PLOT FILE cut short", joined({"a", "b", "c", "*         PLOT FILE O"}), PlotNotPost::other},
      {"another text", "a\nb\nc\n*         post/plot\n", PlotNotPost::other},
  };
  for (const bool packed : {false, true}) {
    for (const Case& c : cases) {
      PlotFile plot(packed ? testing::gzip_member(c.bytes) : c.bytes);
      PlotNotPost why = PlotNotPost::other;
      EXPECT_FALSE(plotcheck(plot.channel, &why)) << c.what << (packed ? ", gzip" : "");
      EXPECT_EQ(why, c.why) << c.what << (packed ? ", gzip" : "");
      EXPECT_EQ(plot.channel.reader.line_number(), 4) << c.what;
    }
  }
}

TEST(PlotCheck, FewerThanFourLinesIsTheEndOfTheFile) {
  struct Case {
    std::string bytes;
    std::int64_t line;  // the line the read wanted
  };
  const Case cases[] = {{"", 1}, {"a\n", 2}, {"a\r\nb\r\n", 3}, {"a\nb\nc\n", 4}, {"a\nb\nc", 4}};
  for (const Case& c : cases) {
    PlotFile plot(c.bytes);
    const RecordError e = expected_fault([&] { plotcheck(plot.channel); });
    expect_located(e, Fault::end_of_file, plot, c.line);
    // The program ends with status 12 when the file stops too early, so the mapping from the fault
    // to the status is checked with it.
    EXPECT_EQ(exit_status(e.fault), 12);
  }
}

TEST(PlotHeader, CountFromLine5AndYearFromLine9) {
  struct Case {
    const char* what;
    std::string count_line;
    std::string line9;
    std::int32_t count;
    std::int32_t year;
  };
  // Some values follow from where the line ends. "  12" after OF leaves 12 in columns 27-28 and
  // blanks after it, which still reads as 12 and not 1200. A date of 71010101 cut at column 72
  // leaves the digit 7, so the year is 7. Five asterisks fill the count field when the number is
  // too wide for it, and this gives the marker kCountInAsterisks instead of a fault.
  const Case cases[] = {
      {"model lines", "*         FOR A TOTAL OF     2 RECEPTORS.", record("1.0", "2.0", "3.0"), 2,
       98},
      {"wide count", "*         FOR A TOTAL OF 99999 RECEPTORS.", record("1", "2", "3", "00123124"),
       99999, 0},
      {"blank count field", "*         FOR A TOTAL OF       RECEPTORS.", record("1", "2", "3"), 0,
       98},
      {"count of 100,000 or more", "*         FOR A TOTAL OF ***** RECEPTORS.",
       record("1", "2", "3"), kCountInAsterisks, 98},
      {"line 5 ends before column 26", "*         FOR A TOTAL", record("1", "2", "3"), 0, 98},
      {"line 5 ends inside the field", "*         FOR A TOTAL OF  12", record("1", "2", "3"), 12,
       98},
      {"line 9 ends before column 72", "*         FOR A TOTAL OF     1 RECEPTORS.",
       record("1", "2", "3").substr(0, 70), 1, 0},
      {"line 9 ends after column 72", "*         FOR A TOTAL OF     1 RECEPTORS.",
       record("1", "2", "3", "71010101").substr(0, 72), 1, 7},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = header(c.count_line);
    lines.push_back(c.line9);
    // With CR LF the line cut at column 72 has its CR where the second digit of the year would
    // stand. The result must not change, so the CR has to be dropped before the columns are read.
    for (const char* eol : {"\n", "\r\n"}) {
      PlotFile plot(joined(lines, eol));
      ASSERT_TRUE(plotcheck(plot.channel)) << c.what;
      EXPECT_EQ(plotcount(plot.channel), c.count) << c.what;
      EXPECT_EQ(plotyear(plot.channel, read_plot_layout(plot.channel)).year, c.year) << c.what;
      EXPECT_EQ(plot.channel.reader.line_number(), 9) << c.what;
    }
  }
}

TEST(PlotHeader, FaultsNameTheLineAndTheField) {
  // Four asterisks after a blank are not the overflow marker, which fills all five columns, so
  // this count is a bad field.
  std::vector<std::string> asterisks = header("*         FOR A TOTAL OF  **** RECEPTORS.");
  std::vector<std::string> bad_year = header();
  bad_year.push_back(record("1", "2", "3", "9x010101"));
  std::vector<std::string> four_lines = header();
  four_lines.resize(4);
  const std::string whole_header = joined(header());

  struct Case {
    const char* what;
    std::string bytes;
    bool read_year;
    Fault fault;
    std::int64_t line;
    std::string text;
    int first_column, last_column;
  };
  const Case cases[] = {
      {"asterisks in part of the count", joined(asterisks), false, Fault::invalid_character, 5,
       " ****", 26, 30},
      {"letter in the year", joined(bad_year), true, Fault::invalid_character, 9, "9x", 72, 73},
      {"no line 5", joined(four_lines), false, Fault::end_of_file, 5, "", 0, 0},
      {"no data record", whole_header, true, Fault::end_of_file, 9, "", 0, 0},
      {"no data record, last line unterminated", whole_header.substr(0, whole_header.size() - 1),
       true, Fault::end_of_file, 9, "", 0, 0},
  };
  for (const Case& c : cases) {
    PlotFile plot(c.bytes);
    ASSERT_TRUE(plotcheck(plot.channel)) << c.what;
    // Both reads share one expectation, and the line checked below tells which of them failed: 5
    // for the count, 9 for the first record.
    const RecordError e = expected_fault([&] {
      plotcount(plot.channel);
      if (c.read_year) plotyear(plot.channel, read_plot_layout(plot.channel)).year;
    });
    expect_located(e, c.fault, plot, c.line);
    EXPECT_EQ(e.text, c.text) << c.what;
    EXPECT_EQ(e.first_column, c.first_column) << c.what;
    EXPECT_EQ(e.last_column, c.last_column) << c.what;
  }
}

// The records of the first hour: those with the first record's date columns, up to the
// first record of another.
TEST(PlotHeader, RecordsOfTheFirstHour) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::int64_t count;
  };
  const std::string r1 = record("1", "2", "3", "98010101");
  const std::string r2 = record("1", "2", "3", "98010102");
  // Counting stops at the first record whose date differs and does not resume, so r1, r2, r1 gives
  // 1. A record cut at column 76 lacks the end of its date and so does not belong to the hour
  // either.
  const Case cases[] = {
      {"three receptors", {r1, r1, r1, r2, r2, r2}, 3},
      {"one record of the hour", {r1, r2, r1}, 1},
      {"the file ends in the first hour", {r1, r1}, 2},
      {"a record cut before its hour", {r1, r1.substr(0, 76), r1}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = header("*         FOR A TOTAL OF ***** RECEPTORS.");
    lines.insert(lines.end(), c.records.begin(), c.records.end());
    PlotFile plot(joined(lines));
    ASSERT_TRUE(plotcheck(plot.channel)) << c.what;
    ASSERT_EQ(plotcount(plot.channel), kCountInAsterisks) << c.what;
    const PlotLayout layout = read_plot_layout(plot.channel);
    const PlotFirstRecord first = plotyear(plot.channel, layout);
    EXPECT_EQ(first.date, "98010101") << c.what;
    // plotyear has already read the first record, so its date is handed on in first and the record
    // itself is part of the count: a file with two records of the hour gives 2.
    EXPECT_EQ(plot_first_hour_records(plot.channel, layout, first), c.count) << c.what;
  }
}

// An AERMOD header block of one card: its line 4 names the period and the group.
std::vector<std::string> card_block(std::string_view period, std::string_view group,
                                    std::string_view format = kAermodFormatLine) {
  // The lines stand at index 3 for the card, 4 for the count and 5 for the FORMAT list, and the
  // tests below pick them by these indexes. The period is passed with its padding, as in " 1-HR",
  // while the parsed card is expected without it.
  return {"* AERMOD ( 23132): a run",
          "* AERMET ( 22112):",
          "* MODELING OPTIONS USED: CONC",
          "*         POST/PLOT FILE OF CONCURRENT " + std::string(period) +
              " VALUES FOR SOURCE GROUP: " + std::string(group),
          "*         FOR A TOTAL OF     1 RECEPTORS.",
          std::string(format),
          "*        X             Y      AVERAGE CONC    AVE     GRP       DATE",
          "* ____________  ____________  ____________"};
}

// The header of a file with a FORMAT list, block by block: 8-line blocks with POST on
// line 4 and the first block's FORMAT line are its cards; any other run of '*' lines is
// read as always, line 9 the first record.
TEST(PlotHeader, BlocksOfOneCardEach) {
  const std::vector<std::string> all = card_block(" 1-HR", "ALL");
  const std::vector<std::string> g2 = card_block(" 1-HR", "G2");
  const std::vector<std::string> daily = card_block("24-HR", "ALL");
  std::vector<std::string> no_post = g2;
  no_post[3] = "*         PLOT FILE OF  HIGH  1ST HIGH  1-HR VALUES FOR SOURCE GROUP: G2";
  // This list puts the date at column 90 just as the first block's does, with 3X,A5 in place of
  // 2X,A6. The block is still refused, because the FORMAT line itself must agree and not merely
  // the columns that follow from it.
  const std::vector<std::string> other_format = card_block(
      " 1-HR", "G2", "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),3X,A5,2X,A8,2X,I8.8,2X,A8)");
  // The first vector is taken by value, so joining blocks leaves all, g2 and the others as they
  // are for the next case.
  const auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<std::string> header;
    // The header lines accepted as blocks, in steps of 8. It stays 8 when the second block is
    // refused, although more '*' lines follow in the file.
    std::int64_t lines;
    std::vector<std::string> cards;  // period and group of each block
    bool filtered;                   // read for G2's 1-HR card
  };
  const Case cases[] = {
      {"one block", all, 8, {"1-HR ALL"}, false},
      {"two groups", plus(all, g2), 16, {"1-HR ALL", "1-HR G2"}, true},
      {"two periods, three blocks",
       plus(plus(all, daily), g2),
       24,
       {"1-HR ALL", "24-HR ALL", "1-HR G2"},
       true},
      {"a second block without POST", plus(all, no_post), 8, {"1-HR ALL"}, false},
      {"a second block of another FORMAT line", plus(all, other_format), 8, {"1-HR ALL"}, false},
      {"a block cut short", plus(all, {"* one", "* two", "* three"}), 8, {"1-HR ALL"}, false},
  };
  const std::string first_record = aermod_record("1", "2", "3", "98010101");
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.header;
    lines.push_back(first_record);
    PlotFile plot(joined(lines, "\r\n"));
    // The first block is collected on the way: plotcheck fills its card, plotcount its count and
    // read_plot_layout its FORMAT line. plotheader then reads on from there and needs all three to
    // judge the blocks that follow.
    PlotBlock first;
    ASSERT_TRUE(plotcheck(plot.channel, nullptr, &first.card)) << c.what;
    plotcount(plot.channel, &first.count);
    const PlotLayout layout = read_plot_layout(plot.channel, nullptr, &first.format);
    PlotHeader header;
    const PlotFirstRecord record = plotheader(plot.channel, layout, first, header);
    EXPECT_EQ(header.lines, c.lines) << c.what;
    std::vector<std::string> cards;
    for (const PlotBlock& block : header.blocks) cards.push_back(block.period + " " + block.group);
    EXPECT_EQ(cards, c.cards) << c.what;
    // More than eight header lines with one accepted block means that '*' lines go on where the
    // first record was expected.
    const bool runs_on = c.lines == 8 && c.header.size() > 8;
    EXPECT_EQ(header.runs_on, runs_on) << c.what;
    // A header read as always has line 9 for its first record.
    EXPECT_EQ(record.year, runs_on ? 0 : 98) << c.what;
    // The pointer stays null when the file has no such card, and cards_of must then return a
    // reading that does not filter.
    const PlotBlock* g2_card = nullptr;
    for (const PlotBlock& block : header.blocks) {
      if (block.group == "G2" && block.period == "1-HR") g2_card = &block;
    }
    const PlotCards reading = cards_of(header, g2_card);
    EXPECT_EQ(reading.filtered, c.filtered) << c.what;
    // Three lines of each block are kept for comparison with '*' lines among the records: the
    // card, the count and the FORMAT line. Two blocks give 6 and three give 9; a header that runs
    // on keeps none.
    EXPECT_EQ(reading.repeated.size(), runs_on ? 0 : 3 * header.blocks.size()) << c.what;
  }
}

// A line beginning with '*' among the records of a reading of cards, and a record's card.
TEST(PlotRead, HeaderLinesAndCardsAmongTheRecords) {
  const std::vector<std::string> block = card_block(" 1-HR", "ALL");
  // The reading is for G2, but the lines known from the header are those of the ALL block. That is
  // why G2's own card line is foreign in the cases below.
  const PlotCards cards{true, "1-HR", "G2", {block[3], block[4], block[5]}};
  struct Case {
    std::string line;
    PlotConversion verdict;
  };
  // Lines of the card, count and FORMAT kinds must equal one from the header, apart from blanks
  // and a CR at the end. A group cut to AL or a count of 2 instead of 1 is therefore a fault,
  // while title and label lines pass without a comparison.
  const Case cases[] = {
      {block[0], PlotConversion::header_line},
      {block[3], PlotConversion::header_line},
      {block[3] + "   \r", PlotConversion::header_line},
      {block[5], PlotConversion::header_line},
      {block[6], PlotConversion::header_line},
      {"*", PlotConversion::header_line},
      {"*         POST/PLOT FILE OF CONCURRENT  1-HR VALUES FOR SOURCE GROUP: G2",
       PlotConversion::bad_field},
      {"*         POST/PLOT FILE OF CONCURRENT  1-HR VALUES FOR SOURCE GROUP: AL",
       PlotConversion::bad_field},
      {"*         PLOT FILE OF  HIGH  1ST HIGH  1-HR VALUES", PlotConversion::bad_field},
      {"*         FOR A TOTAL OF     2 RECEPTORS.", PlotConversion::bad_field},
      {"*         FORMAT: (FREE)", PlotConversion::bad_field},
  };
  for (const Case& c : cases) {
    // 95 is the last column a record of this layout needs, the end of its MMDD.
    FieldFault fault;
    EXPECT_EQ(header_line_verdict(c.line, 95, cards, fault), c.verdict) << c.line;
    if (c.verdict == PlotConversion::bad_field) {
      EXPECT_EQ(fault.fault, Fault::foreign_header) << c.line;
      EXPECT_EQ(fault.text, c.line) << c.line;
    }
  }
  const PlotLayout layout = plot_layout_from(kAermodFormatLine);
  // Offsets in the string are one less than the columns: 79 is column 80, where the group's A8
  // starts, and 71 is column 72, where the period's A6 starts. Both replacements keep the field
  // width, so the date stays in its place.
  std::string g2 = aermod_record("1", "2", "3");
  g2.replace(79, 8, "G2      ");
  std::string right_justified = g2;
  right_justified.replace(71, 6, "  1-HR");
  right_justified.replace(79, 8, "      G2");
  std::string daily = aermod_record("1", "2", "3", "98010124", "24-HR");
  daily.replace(79, 8, "G2      ");
  std::string lower = g2;
  lower.replace(79, 8, "g2      ");
  // Blanks on either side of a name do not count, so G2 matches at the left or right of its field.
  // Letter case does count, and both period and group must agree. The record cut after column 80
  // has just G left, which is another name.
  EXPECT_TRUE(of_chosen_card(g2, layout, cards));
  EXPECT_TRUE(of_chosen_card(right_justified, layout, cards));
  EXPECT_FALSE(of_chosen_card(aermod_record("1", "2", "3"), layout, cards));
  EXPECT_FALSE(of_chosen_card(daily, layout, cards));
  EXPECT_FALSE(of_chosen_card(lower, layout, cards));
  EXPECT_FALSE(of_chosen_card(g2.substr(0, 80), layout, cards));  // cut inside the name
}

TEST(PlotRead, DataRecords) {
  struct Case {
    const char* what;
    std::string line;
    float easting, northing, concentration;
    std::int32_t mmdd;
  };
  const std::string full = record("431050.00000", "4180000.00000", "12.34567", "98123124");
  // A number without a point gets its decimals from the format: 43105000 with five decimals is
  // 431.05 and 125 is 0.00125. Cut records read what is left of a field: 38 characters leave 12.3
  // of the concentration, and 75 leave 12 of the MMDD 1231. A field that is missing altogether is
  // zero, so even an empty line is a valid record.
  const Case cases[] = {
      {"model record", full, 431050.0f, 4180000.0f, 12.34567f, 1231},
      {"point wins over the implied decimals", record("431050.0", "4180000.", "1.5"), 431050.0f,
       4180000.0f, 1.5f, 101},
      {"implied decimals", record("43105000", "418000000000", "125"), 431.05f, 4180000.0f, 0.00125f,
       101},
      {"negative values", record("-1.00000", "-0.50000", "-2.25000"), -1.0f, -0.5f, -2.25f, 101},
      {"ends after column 77", full.substr(0, 77), 431050.0f, 4180000.0f, 12.34567f, 1231},
      {"ends in column 76", full.substr(0, 76), 431050.0f, 4180000.0f, 12.34567f, 123},
      {"ends in column 75", full.substr(0, 75), 431050.0f, 4180000.0f, 12.34567f, 12},
      {"ends before column 74", full.substr(0, 73), 431050.0f, 4180000.0f, 12.34567f, 0},
      {"ends at column 42", full.substr(0, 42), 431050.0f, 4180000.0f, 12.34567f, 0},
      {"ends inside the concentration", full.substr(0, 38), 431050.0f, 4180000.0f, 12.3f, 0},
      {"empty line", "", 0.0f, 0.0f, 0.0f, 0},
      {"blank line", std::string(89, ' '), 0.0f, 0.0f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    for (const char* eol : {"\n", "\r\n"}) {
      std::vector<std::string> lines = header();
      lines.push_back(c.line);
      PlotFile plot(joined(lines, eol));
      plotskipheader(plot.channel);
      const PlotRecord r = plotread(plot.channel, kClassicLayout);
      // The floats are compared exactly, so the conversion must give the same nearest float as the
      // literal in the case and not a value that is merely close.
      EXPECT_EQ(r.easting, c.easting) << c.what;
      EXPECT_EQ(r.northing, c.northing) << c.what;
      EXPECT_EQ(r.concentration, c.concentration) << c.what;
      EXPECT_EQ(r.mmdd, c.mmdd) << c.what;
      EXPECT_EQ(plot.channel.reader.line_number(), 9) << c.what;
    }
  }
}

TEST(PlotRead, FaultsNameTheLineColumnsAndText) {
  struct Case {
    const char* what;
    std::string line;
    Fault fault;
    std::string text;
    int first_column, last_column;
  };
  // The reported text is the whole field with its leading blanks, and the columns are those of the
  // field, not of the bad character. When the record ends inside MMDD the text is just the part
  // present, O1, but the columns stay 74-77. The value 1.0E39 is well formed but above the largest
  // float, about 3.4E38, so it has a fault of its own.
  const Case cases[] = {
      {"letter in the easting", record("4310x0.00000", "1", "1"), Fault::invalid_character,
       " 4310x0.00000", 2, 14},
      {"comma in the northing", record("1", "41800,0.0000", "1"), Fault::invalid_character,
       " 41800,0.0000", 16, 28},
      {"concentration beyond a float", record("1", "2", "1.0E39"), Fault::real_range,
       "       1.0E39", 30, 42},
      {"letter in MMDD", record("1", "2", "3", "9801O101"), Fault::invalid_character, "01O1", 74,
       77},
      {"letter in a short MMDD", record("1", "2", "3", "98O10101").substr(0, 75),
       Fault::invalid_character, "O1", 74, 77},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = header();
    lines.push_back(record("1", "2", "3"));
    lines.push_back(c.line);
    PlotFile plot(joined(lines, "\r\n"));
    plotskipheader(plot.channel);
    plotread(plot.channel, kClassicLayout);
    const RecordError e = expected_fault([&] { plotread(plot.channel, kClassicLayout); });
    expect_located(e, c.fault, plot, 10);
    EXPECT_EQ(e.text, c.text) << c.what;
    EXPECT_EQ(e.first_column, c.first_column) << c.what;
    EXPECT_EQ(e.last_column, c.last_column) << c.what;
    EXPECT_NE(diagnostic(e).find("channel 10, " + plot.name + ", line 10"), std::string::npos)
        << diagnostic(e);
  }
}

TEST(PlotRead, RecordsOfTheLaterModelByItsFormatLine) {
  std::vector<std::string> lines = header();
  lines[5] = std::string(kAermodFormatLine);
  lines.push_back(aermod_record("431050.00000", "4180000.00000", "12.34567", "98123124"));
  lines.push_back(aermod_record("1", "2", "3", "9801O101"));
  PlotFile plot(joined(lines));
  ASSERT_TRUE(plotcheck(plot.channel));
  plotcount(plot.channel);
  const PlotLayout layout = read_plot_layout(plot.channel);
  const PlotFirstRecord first = plotyear(plot.channel, layout);
  EXPECT_EQ(first.year, 98);
  EXPECT_EQ(first.period, "1-HR");
  EXPECT_EQ(plot.channel.reader.line_number(), 9);
  plotrewind(plot.channel);
  plotskipheader(plot.channel);
  const PlotRecord r = plotread(plot.channel, layout);
  EXPECT_EQ(r.easting, 431050.0f);
  EXPECT_EQ(r.northing, 4180000.0f);
  EXPECT_EQ(r.concentration, 12.34567f);
  EXPECT_EQ(r.mmdd, 1231);
  const RecordError e = expected_fault([&] { plotread(plot.channel, layout); });
  expect_located(e, Fault::invalid_character, plot, 10);
  EXPECT_EQ(e.text, "01O1");
  // The date starts at 90 in this layout, so MMDD takes 92-95; in the classic record the same
  // fault is reported at 74-77.
  EXPECT_EQ(e.first_column, 92);
  EXPECT_EQ(e.last_column, 95);
}

// A reading of one year looks at the date's year first and passes the other years
// over unread; every year's reading converts every field.
TEST(PlotRead, AReadingOfOneYearPassesOverTheOthersByTheirDate) {
  const PlotLayout layout = plot_layout_from(kAermodFormatLine);
  struct Case {
    std::string record;
    std::int32_t year;
    PlotConversion result;
    int first_column;  // of the bad field
  };
  // The record with a bad easting shows the order of the steps: it is passed over when its year is
  // 00 and 99 is wanted, but it is a fault when its year is wanted or when every year is read. A
  // bad year 9x is the reverse: a fault at column 90 when a year is wanted, and unnoticed when
  // every year is read. A record cut before the date has a blank year, which matches 0.
  const Case cases[] = {
      {aermod_record("1", "2", "3", "99123124"), 99, PlotConversion::taken, 0},
      {aermod_record("1", "2", "3", "00010101"), 99, PlotConversion::other_year, 0},
      {aermod_record("1x", "2", "3", "00010101"), 99, PlotConversion::other_year, 0},
      {aermod_record("1x", "2", "3", "00010101"), kEveryYear, PlotConversion::bad_field, 2},
      {aermod_record("1x", "2", "3", "99010101"), 99, PlotConversion::bad_field, 2},
      {aermod_record("1", "2", "3", "9x010101"), 99, PlotConversion::bad_field, 90},
      {aermod_record("1", "2", "3", "9x010101"), kEveryYear, PlotConversion::taken, 0},
      {aermod_record("1", "2", "3").substr(0, 60), 0, PlotConversion::taken, 0},  // blank: 00
  };
  for (const Case& c : cases) {
    PlotRecord r;
    FieldFault fault;
    EXPECT_EQ(plot_convert(c.record, {layout, c.year}, r, fault), c.result) << c.record;
    if (c.result == PlotConversion::bad_field) {
      EXPECT_EQ(fault.first_column, c.first_column);
    }
  }
}

// A record whose coordinates' or date's text was met before is matched without
// converting them again, with the result a full conversion gives: the same fields,
// target, outcome and bad field, whatever came before it.
TEST(PlotRead, RecordsMetAgainByTheirTextReadAsAFullConversionReadsThem) {
  const PlotLayout aermod = plot_layout_from(kAermodFormatLine);
  // The position 1, 2 is there twice, so a match has to give the one that index.first gives. The
  // target with northing 0 is there for records that write it as -0.
  const std::vector<SeriesTarget> targets = {{1, 2}, {431050.5f, 4180000}, {1, 2}, {7, 0}};
  const PositionIndex index(targets);
  // clang-format off
  const std::vector<std::string> records = {
      aermod_record("1", "2", "3", "98010101"),
      aermod_record("431050.50000", "4180000.00000", "4.5", "98010101"),
      aermod_record("1", "2", "3.25", "98010101"),      // both texts known
      aermod_record("1", "2", "3x", "98010101"),        // a bad value after known texts
      aermod_record("1", "2", "3", "99010101"),         // another year, same MMDD
      aermod_record("1", "2", "3", "98010102"),         // the hour alone differs
      aermod_record("1", "2", "3", "9801x101"),         // a bad MMDD after known dates
      aermod_record("1", "2", "3", "98123124"),
      aermod_record("1", "2", "5", "9x123124"),
      aermod_record("   1.00000", "2", "3", "98123124"),  // the same position, other text
      aermod_record("7", "-0", "1e-3", "98123124"),     // minus zero matches zero
      aermod_record("7", "-0", "2", "98123124"),
      aermod_record("1", "2", "3", "98123124").substr(0, 93),  // the date cut short
      aermod_record("9", "9", "3", "98123124"),         // no target there
      aermod_record("9", "9", "3", "98123124"),
  };
  // clang-format on
  for (const std::int32_t year : {98, kEveryYear}) {
    const PlotReading reading{aermod, year};
    // One reader serves both rounds, because what it remembers from earlier records is the thing
    // under test. In the second round the texts have been met before, and the results must still
    // equal those of the first.
    PlotRecordReader reader(reading, index, targets.size(), false);
    for (int round = 0; round < 2; ++round) {
      for (const std::string& text : records) {
        SCOPED_TRACE(text + ", year " + std::to_string(year) + ", round " + std::to_string(round));
        PlotRecord want;
        FieldFault want_fault;
        // plot_convert remembers nothing between calls, so it supplies the expected outcome for
        // each record: the same verdict, and either the same bad field or the same values.
        const PlotConversion expected = plot_convert(text, reading, want, want_fault);
        TakenRecord got;
        FieldFault got_fault;
        ASSERT_EQ(reader.take(text, got, got_fault), expected);
        if (expected == PlotConversion::bad_field) {
          EXPECT_EQ(got_fault.first_column, want_fault.first_column);
          EXPECT_EQ(got_fault.text, want_fault.text);
        }
        // A record of another year or with a bad field has no values to compare, so the checks
        // below apply to taken records.
        if (expected != PlotConversion::taken) continue;
        // The reader returns a target's position in place of coordinates. For the record at 9, 9,
        // where no target lies, it must give the same answer as the index does.
        EXPECT_EQ(got.position, index.first(want.easting, want.northing));
        EXPECT_EQ(got.concentration, want.concentration);
        EXPECT_EQ(got.mmdd, want.mmdd);
      }
    }
  }
}

TEST(PlotRead, EndOfFileAfterTheLastRecord) {
  std::vector<std::string> lines = header();
  lines.push_back(record("1", "2", "3"));
  PlotFile plot(joined(lines));
  plotskipheader(plot.channel);
  plotread(plot.channel, kClassicLayout);
  const RecordError e = expected_fault([&] { plotread(plot.channel, kClassicLayout); });
  expect_located(e, Fault::end_of_file, plot, 10);
  EXPECT_EQ(exit_status(e.fault), 12);
}

// Rewinding and reopening both start again at line 1; reopening opens the name kept
// by the last plotopen, as the file is now.
TEST(PlotChannel, RewindReopenAndOpenAgain) {
  std::vector<std::string> lines = header();
  lines.push_back(record("1.", "2.", "3.", "98010101"));
  lines.push_back(record("4.", "5.", "6.", "98010102"));
  PlotFile plot(joined(lines));
  ASSERT_TRUE(plotcheck(plot.channel));
  EXPECT_EQ(plotcount(plot.channel), 2);
  EXPECT_EQ(plotyear(plot.channel, read_plot_layout(plot.channel)).year, 98);

  plotrewind(plot.channel);
  plotskipheader(plot.channel);
  EXPECT_EQ(plotread(plot.channel, kClassicLayout).easting, 1.0f);
  EXPECT_EQ(plotread(plot.channel, kClassicLayout).easting, 4.0f);

  lines[8] = record("7.", "8.", "9.", "98010103");
  write_bytes(plot.name, joined(lines));
  plotreopen(plot.channel);
  EXPECT_EQ(plot.channel.number, 10);
  EXPECT_EQ(plot.channel.name, plot.name);
  plotskipheader(plot.channel);
  EXPECT_EQ(plotread(plot.channel, kClassicLayout).easting, 7.0f);

  const std::string other = plot.dir.file("other.txt");
  std::vector<std::string> other_lines = header("*         FOR A TOTAL OF     5 RECEPTORS.");
  other_lines.push_back(record("10.", "11.", "12."));
  write_bytes(other, joined(other_lines));
  // The channel is still open on the first file here; opening another name replaces it without a
  // plotclose in between.
  plotopen(plot.channel, other);
  ASSERT_TRUE(plotcheck(plot.channel));
  EXPECT_EQ(plotcount(plot.channel), 5);
  // Reopening must use the name from the latest plotopen. The easting of 10 below can come from
  // the second file alone, as the first one now begins with 7.
  plotreopen(plot.channel);
  EXPECT_EQ(plot.channel.name, other);
  plotskipheader(plot.channel);
  EXPECT_EQ(plotread(plot.channel, kClassicLayout).easting, 10.0f);
}

}  // namespace
}  // namespace tolvane
