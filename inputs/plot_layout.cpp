#include "inputs/plot_layout.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace tolvane {

namespace {

// Lists that reach further than this are not the model's record.
constexpr int kMaxColumns = 4096;

// One data field of the list, at its columns.
struct ListField {
  char kind = 0;  // 'F', 'E', 'A' or 'I'
  int first = 0;
  int width = 0;
  int decimals = 0;  // Fw.d, Ew.d: d; Iw.m: m (-1 when not given)
};

// A strict reader of the list: upper case, no blanks, every count and width given.
struct ListReader {
  std::string_view text;
  std::size_t pos = 0;
  int column = 1;  // where the next item begins
  std::vector<ListField> fields;

  bool at(char c) const { return pos < text.size() && text[pos] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++pos;
    return true;
  }
  std::optional<int> number() {
    int n = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      n = std::min(n * 10 + (text[pos++] - '0'), kMaxColumns + 1);
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return n;
  }

  // The items of a list up to its closing parenthesis, repeated `times` times. The
  // items are read again for every repetition, so each lands in its own columns.
  bool items(int times) {
    const std::size_t start = pos;
    for (int t = 0; t < times; ++t) {
      pos = start;
      do {
        if (!item()) return false;
      } while (take(','));
      if (!take(')')) return false;
    }
    return true;
  }

  bool item() {
    std::optional<int> count = number();
    if (count && *count == 0) return false;
    const int times = count.value_or(1);
    if (take('(')) return items(times);
    if (take('X')) return count && advance(times);
    if (pos >= text.size()) return false;
    const char kind = text[pos++];
    if (kind != 'F' && kind != 'E' && kind != 'A' && kind != 'I') return false;
    std::optional<int> width = number();
    if (!width || *width == 0) return false;
    int decimals = -1;
    if (take('.')) {
      std::optional<int> d = number();
      if (!d || kind == 'A') return false;
      decimals = *d;
    } else if (kind == 'F' || kind == 'E') {
      return false;
    }
    for (int t = 0; t < times; ++t) {
      fields.push_back({kind, column, *width, decimals});
      if (!advance(*width)) return false;
    }
    return true;
  }

  bool advance(int columns) {
    column += columns;
    return column <= kMaxColumns + 1;
  }
};

// The part of line 6 after "FORMAT:", or nothing.
std::optional<std::string_view> format_list(std::string_view line) {
  constexpr std::string_view kKey = "FORMAT:";
  if (line.empty() || line[0] != '*') return std::nullopt;
  std::size_t p = line.find_first_not_of(' ', 1);
  if (p == std::string_view::npos || line.substr(p, kKey.size()) != kKey) return std::nullopt;
  p = line.find_first_not_of(' ', p + kKey.size());
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view list = line.substr(p);
  return list.substr(0, list.find_last_not_of(' ') + 1);
}

constexpr std::string_view kValueLabels[] = {kConcentrationLabel, "TOTAL DEPO", "DRY DEPO",
                                             "WET DEPO"};

// The place (from 0) among line 7's labels of the one label `wanted`, a word: every
// value label counts as one label and every other word as one. Nothing when it does
// not stand there exactly once.
std::optional<std::size_t> label_place(std::string_view line7, std::string_view wanted) {
  if (line7.empty() || line7[0] != '*') return std::nullopt;
  std::optional<std::size_t> place;
  std::size_t labels = 0;
  std::size_t at = line7.find_first_not_of(' ', 1);
  while (at != std::string_view::npos) {
    std::size_t end = std::min(line7.find(' ', at), line7.size());
    for (std::string_view label : kValueLabels) {
      const std::size_t label_end = at + label.size();
      if (line7.substr(at, label.size()) == label &&
          (label_end == line7.size() || line7[label_end] == ' ')) {
        end = label_end;
      }
    }
    if (line7.substr(at, end - at) == wanted) {
      if (place) return std::nullopt;
      place = labels;
    }
    ++labels;
    at = line7.find_first_not_of(' ', end);
  }
  return place;
}

// The value labels of line 7 in the order they stand, each a whole word run; empty
// when a label stands twice or there are more than `fields` of them.
std::vector<std::string> value_labels(std::string_view line7, std::size_t fields) {
  std::vector<std::string> found;
  if (line7.empty() || line7[0] != '*') return found;
  for (std::size_t at = 1; at < line7.size(); ++at) {
    if (line7[at - 1] != ' ') continue;
    for (std::string_view label : kValueLabels) {
      const std::size_t end = at + label.size();
      if (line7.substr(at, label.size()) != label || (end < line7.size() && line7[end] != ' ')) {
        continue;
      }
      if (std::find(found.begin(), found.end(), label) != found.end()) return {};
      found.emplace_back(label);
      at = end;
      break;
    }
  }
  if (found.size() > fields) return {};
  return found;
}

}  // namespace

bool PlotValueTypes::has_concentration() const {
  return labels.empty() ||
         std::find(labels.begin(), labels.end(), kConcentrationLabel) != labels.end();
}

bool has_classic_columns(const PlotLayout& layout) {
  const auto same = [](const PlotRealField& a, const PlotRealField& b) {
    return a.first == b.first && a.width == b.width;
  };
  return same(layout.easting, kClassicLayout.easting) &&
         same(layout.northing, kClassicLayout.northing) &&
         same(layout.value, kClassicLayout.value) && layout.date == kClassicLayout.date;
}

int period_column(const PlotLayout& layout) {
  if (layout.period != 0) return layout.period;
  return has_classic_columns(layout) ? kClassicPeriodColumn : 0;
}

PlotLayout plot_layout_from(std::string_view line6) {
  return plot_layout_from(line6, {});
}

PlotLayout plot_layout_from(std::string_view line6, std::string_view line7, PlotValueTypes* types) {
  if (types != nullptr) types->labels.clear();
  const std::optional<std::string_view> list = format_list(line6);
  if (!list) return kClassicLayout;
  ListReader reader{*list, 0, 1, {}};
  if (!reader.take('(') || !reader.items(1) || reader.pos != list->size()) return kClassicLayout;

  PlotLayout layout;
  std::vector<PlotRealField> reals;
  bool dated = false;
  bool period = false;
  for (const ListField& f : reader.fields) {
    if ((f.kind == 'F' || f.kind == 'E') && !dated) {
      reals.push_back({f.first, f.width, f.decimals});
    } else if (f.kind == 'I' && f.width == 8 && f.decimals == 8 && reals.size() >= 3 && !dated) {
      layout.date = f.first;
      dated = true;
    } else if (f.kind == 'A' && f.width == kPlotPeriodWidth && !period) {
      layout.period = f.first;
      period = true;
    }
  }
  if (!dated) return kClassicLayout;
  layout.easting = reals[0];
  layout.northing = reals[1];
  layout.value = reals[2];
  if (has_classic_columns(layout)) return kClassicLayout;
  // The value fields are the reals after the northing as wide as the first value (the
  // elevations after them are narrower), line 7's labels in their order.
  std::size_t values = 1;
  while (2 + values < reals.size() && reals[2 + values].width == reals[2].width) ++values;
  std::vector<std::string> labels = value_labels(line7, values);
  const auto concentration = std::find(labels.begin(), labels.end(), kConcentrationLabel);
  if (concentration != labels.end()) layout.value = reals[2 + (concentration - labels.begin())];
  // The flagpole height, a real field where the list has the field of its label's place.
  if (const std::optional<std::size_t> place = label_place(line7, kFlagpoleLabel);
      place && *place < reader.fields.size()) {
    const ListField& f = reader.fields[*place];
    if (f.kind == 'F' || f.kind == 'E') layout.flagpole = {f.first, f.width, f.decimals};
  }
  if (types != nullptr) types->labels = std::move(labels);
  return layout;
}

}  // namespace tolvane
