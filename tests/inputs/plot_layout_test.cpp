// The record layout that line 6 of a plot file states, and the classic columns for
// every line that does not state one completely.
#include "inputs/plot_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inputs/plot_record.hpp"

namespace tolvane {
namespace {

// Walking this list gives the columns the tests expect: the three F13.5 fields start at 2, 16 and
// 30, the three F8.2 fields at 44, 53 and 62, A6 at 72, the first A8 at 80 and I8.8 at 90.
constexpr const char* kAermod =
    "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)";

TEST(PlotLayout, ColumnsFromTheFormatList) {
  // value holds first column, width and decimals; date and period are first columns counted from
  // 1, with period 0 when the list has no text field for it. The expected numbers come from adding
  // up the widths: four F13.5 groups take 56 columns and three F8.2 groups 27, so after 2X the
  // period starts at 86 and the date at 104.
  struct Case {
    const char* what;
    std::string line6;
    PlotRealField value;
    int date, period;
  };
  const Case cases[] = {
      {"the later model", kAermod, {30, 13, 5}, 90, 72},
      {"exponent form of the value",
       "*         FORMAT: (2(1X,F13.5),1X,E13.6,3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)",
       {30, 13, 6},
       90,
       72},
      {"two output types: the date 14 columns further",
       "*         FORMAT: (4(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)",
       {30, 13, 5},
       104,
       86},
      {"three types, exponent form",
       "*         FORMAT: (2(1X,F13.5),3(1X,E13.6),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)",
       {30, 13, 6},
       118,
       100},
      {"no averaging period", "* FORMAT: (3(1X,F13.5),2X,I8.8)", {30, 13, 5}, 45, 0},
      {"nested groups, trailing blanks, little indent",
       "*FORMAT:(1X,2(F13.5,1X),F9.3,1X,I8.8)  ",
       {30, 9, 3},
       40,
       0},
  };
  // The easting is the same in each case because each list begins with one skipped column and an
  // F13.5, whether the 1X stands inside the repeated group or before it.
  for (const Case& c : cases) {
    const PlotLayout layout = plot_layout_from(c.line6);
    EXPECT_EQ(layout.easting, (PlotRealField{2, 13, 5})) << c.what;
    EXPECT_EQ(layout.value, c.value) << c.what;
    EXPECT_EQ(layout.date, c.date) << c.what;
    EXPECT_EQ(layout.period, c.period) << c.what;
    EXPECT_FALSE(has_classic_columns(layout)) << c.what;
  }
  // Here no field sits at its usual column, so a parser that assumed the easting at 2 or equal
  // widths would fail. 2X puts the easting at 3-15, F10.2 follows directly at 16-25, the value
  // takes 27-39 and the date starts at 40.
  const PlotLayout shifted = plot_layout_from("* FORMAT: (2X,F13.5,F10.2,1X,F13.5,I8.8)");
  EXPECT_EQ(shifted.easting, (PlotRealField{3, 13, 5}));
  EXPECT_EQ(shifted.northing, (PlotRealField{16, 10, 2}));
  EXPECT_EQ(plot_reach(shifted), 45u);  // the MMDD ends there
  // The reach is the last column a reading needs, which is the end of MMDD and not of the record:
  // the date starts at 90, its year takes two columns and MMDD ends at 95. For the classic date at
  // 72 the same sum gives 77.
  EXPECT_EQ(plot_reach(plot_layout_from(kAermod)), 95u);
  EXPECT_EQ(plot_reach(kClassicLayout), 77u);
}

TEST(PlotLayout, EveryOtherLine6GivesTheClassicColumns) {
  const std::string good = kAermod;
  const char* const cases[] = {
      "",
      "*",
      "*        X             Y      AVERAGE CONC",
      "*         FORMAT: (FREE)",
      "*         FORMAT:",
      "*         FORMAT: ",
      "*         format: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)",
      "*         FORMAT: (3(1x,f13.5),3(1x,f8.2),2x,a6,2x,a8,2x,i8.8,2x,a8)",
      "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8",  // unclosed
      "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8",          // cut short
      "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8) X",
      "*         FORMAT: (3(1X,F13.5), 3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)",
      "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8,2X,A8)",  // no I8.8
      "*         FORMAT: (2(1X,F13.5),2X,I8.8,1X,F13.5)",                    // date before value
      "*         FORMAT: (3(1X,F13),2X,I8.8)",                               // no decimals
      "*         FORMAT: (3(X,F13.5),2X,I8.8)",                              // X without count
      "*         FORMAT: (3(1X,F13.5),0X,I8.8)",
      "*         FORMAT: (3(1X,F13.5),2X,ES8.2,I8.8)",
      "*         FORMAT: (3(1X,F13.5),2X,T5,I8.8)",
      "*         FORMAT: (3(1X,F13.5),2X,A6.2,I8.8)",
      "*         FORMAT: (3(1X,F13.5),(),I8.8)",
      "*         FORMAT: (3(1X,F13.5),9999X,I8.8)",                            // beyond any record
      "          FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)",  // no asterisk
      "* FORMAT  (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)",
      // The classic record's own list: the same columns, read exactly as without it.
      "*         FORMAT: (3(1X,F13.5),1X,F8.2,2X,A6,2X,A8,2X,I8.8,2X,A8)",
      "*         FORMAT: (3(1X,F13.4),1X,F8.2,2X,A6,2X,A8,2X,I8.8,2X,A8)",
  };
  for (const char* line : cases) {
    // The whole layout is compared, so a line rejected halfway must not leave behind fields that
    // were already parsed from it.
    EXPECT_EQ(plot_layout_from(line), kClassicLayout) << line;
  }
  // Every cut of the later model's line is incomplete.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // The cuts run from the empty line to the line without its closing parenthesis. A cut such as
    // one ending in I8 can still look like a list, so the closing parenthesis is what proves that
    // the line is whole.
    EXPECT_EQ(plot_layout_from(good.substr(0, n)), kClassicLayout) << good.substr(0, n);
  }
  // This keeps the loop above meaningful: a parser that gave the classic columns for whatever it
  // was handed would pass each cut but fail here.
  EXPECT_NE(plot_layout_from(good), kClassicLayout);
}

// Line 7's labels name the output type of each value field, in the list's order; the
// concentration is the field labelled AVERAGE CONC, the first value when line 7 names
// no type, and a file of labels without it has no concentration.
TEST(PlotLayout, Line7LabelsTheValueFields) {
  // Five F13.5 fields are the easting, the northing and three values, so the values start at 30,
  // 44 and 58. The label of the concentration picks one of these three.
  const std::string three = "*         FORMAT: (5(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)";
  const std::string two_exp =
      "*         FORMAT: (2(1X,F13.5),2(1X,E13.6),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)";
  const std::string tail = "    ZELEV    ZHILL    ZFLAG    AVE     GRP       DATE     NET ID";
  const std::string xy = "*        X             Y     ";
  using Labels = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string line6;
    std::string line7;
    PlotRealField value;
    Labels labels;
    bool concentration;
  };
  const Case cases[] = {
      {"CONC alone", kAermod, xy + " AVERAGE CONC" + tail, {30, 13, 5}, {"AVERAGE CONC"}, true},
      {"CONC DDEP WDEP",
       three,
       xy + " AVERAGE CONC      DRY DEPO      WET DEPO" + tail,
       {30, 13, 5},
       {"AVERAGE CONC", "DRY DEPO", "WET DEPO"},
       true},
      {"DDEP WDEP, exponent form",
       two_exp,
       xy + "     DRY DEPO      WET DEPO" + tail,
       {30, 13, 6},
       {"DRY DEPO", "WET DEPO"},
       false},
      {"TOTAL DEPO alone",
       kAermod,
       xy + "   TOTAL DEPO" + tail,
       {30, 13, 5},
       {"TOTAL DEPO"},
       false},
      {"the concentration second",
       two_exp,
       xy + "     DRY DEPO  AVERAGE CONC" + tail,
       {44, 13, 6},
       {"DRY DEPO", "AVERAGE CONC"},
       true},
      {"the concentration third, labels packed",
       three,
       "* X Y TOTAL DEPO DRY DEPO AVERAGE CONC ZELEV",
       {58, 13, 5},
       {"TOTAL DEPO", "DRY DEPO", "AVERAGE CONC"},
       true},
      // Anything else leaves the first value.
      {"no labels", three, xy + "        VALUE" + tail, {30, 13, 5}, {}, true},
      {"lower case", two_exp, xy + "     dry depo      wet depo" + tail, {30, 13, 6}, {}, true},
      {"a label inside a longer word",
       two_exp,
       xy + "     DRY DEPOS     WET DEPOS" + tail,
       {30, 13, 6},
       {},
       true},
      {"a label twice", two_exp, xy + "     DRY DEPO      DRY DEPO" + tail, {30, 13, 6}, {}, true},
      {"more labels than value fields",
       kAermod,
       "* X Y AVERAGE CONC DRY DEPO ZELEV",
       {30, 13, 5},
       {},
       true},
      {"no asterisk", two_exp, "         X   Y  DRY DEPO  WET DEPO", {30, 13, 6}, {}, true},
      {"an empty line 7", two_exp, "", {30, 13, 6}, {}, true},
  };
  for (const Case& c : cases) {
    PlotValueTypes types;
    // The list starts with a stale entry, so the cases that expect no labels also prove that the
    // call clears what the caller passed in.
    types.labels = {"left over"};
    const PlotLayout layout = plot_layout_from(c.line6, c.line7, &types);
    EXPECT_EQ(layout.value, c.value) << c.what;
    EXPECT_EQ(layout.date, plot_layout_from(c.line6).date) << c.what;
    EXPECT_EQ(types.labels, c.labels) << c.what;
    EXPECT_EQ(types.has_concentration(), c.concentration) << c.what;
  }
  // The classic record's columns leave lines 6-8 uninterpreted.
  const std::string classic_list =
      "*         FORMAT: (3(1X,F13.5),1X,F8.2,2X,A6,2X,A8,2X,I8.8,2X,A8)";
  for (const std::string& line6 : {std::string(), classic_list}) {
    PlotValueTypes types;
    EXPECT_EQ(plot_layout_from(line6, xy + "     DRY DEPO      WET DEPO", &types), kClassicLayout);
    EXPECT_TRUE(types.labels.empty());
  }
}

// Line 7 names the list's fields in their order, one label a field: the flagpole
// height is the field at the place of the ZFLAG label, whatever output types stand
// before it, when that field is a real one.
TEST(PlotLayout, Line7LabelsTheFlagpoleField) {
  const std::string three = "*         FORMAT: (5(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)";
  const std::string two_exp =
      "*         FORMAT: (2(1X,F13.5),2(1X,E13.6),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)";
  const std::string xy = "*        X             Y     ";
  const std::string tail = "    ZELEV    ZHILL    ZFLAG    AVE     GRP       DATE     NET ID";
  // A value-initialised field stands for a record without a flagpole height.
  constexpr PlotRealField kNone{};
  struct Case {
    const char* what;
    std::string line6;
    std::string line7;
    PlotRealField flagpole;
  };
  // The place of ZFLAG among the labels is looked up in the list, with AVERAGE CONC counted as one
  // label. For one value ZFLAG is the sixth label and the sixth field starts at 62; for three
  // values it is the eighth, at 90. In the text case ZFLAG comes seventh, where the list has A6,
  // and in the case past the list it is the thirteenth label against ten fields.
  const Case cases[] = {
      {"CONC alone", kAermod, xy + " AVERAGE CONC" + tail, {62, 8, 2}},
      {"CONC DDEP WDEP",
       three,
       xy + " AVERAGE CONC      DRY DEPO      WET DEPO" + tail,
       {90, 8, 2}},
      {"values of labels of one word",
       three,
       xy + " AVERAGE CONC    DEPOSITION    DEPOSITION" + tail,
       {90, 8, 2}},
      {"DDEP WDEP, exponent form", two_exp, xy + "     DRY DEPO      WET DEPO" + tail, {76, 8, 2}},
      {"labels packed", kAermod, "* X Y AVERAGE CONC ZELEV ZHILL ZFLAG", {62, 8, 2}},
      // Anything else has none.
      {"no ZFLAG", kAermod, xy + " AVERAGE CONC    ZELEV    ZHILL    AVE", kNone},
      {"ZFLAG twice", kAermod, xy + " AVERAGE CONC    ZELEV    ZFLAG    ZFLAG", kNone},
      {"lower case", kAermod, xy + " AVERAGE CONC    ZELEV    ZHILL    zflag", kNone},
      {"inside a longer word", kAermod, xy + " AVERAGE CONC    ZELEV    ZHILL   ZFLAGS", kNone},
      {"at a text field's place", kAermod, "* X Y AVERAGE CONC ZELEV ZHILL AVE ZFLAG", kNone},
      {"past the list's fields", kAermod, "* X Y AVERAGE CONC A B C D E F G H I ZFLAG", kNone},
      {"no asterisk", kAermod, "        X             Y      AVERAGE CONC" + tail, kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plot_layout_from(c.line6, c.line7).flagpole, c.flagpole) << c.what;
    EXPECT_EQ(plot_layout_from(c.line6).flagpole, kNone) << c.what;
  }
  // The classic record has none.
  EXPECT_EQ(plot_layout_from("*         FORMAT: (3(1X,F13.5),1X,F8.2,2X,A6,2X,A8,2X,I8.8,2X,A8)",
                             xy + " AVERAGE CONC    ZELEV    ZFLAG"),
            kClassicLayout);
}

}  // namespace
}  // namespace tolvane
