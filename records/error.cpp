/*
 * Turns a record fault into a readable message and an exit status. One group of functions fills a
 * RecordError with what went wrong and where; RecordFailure then trims the offending text and
 * stores the finished message, so the trimming has to come before the formatting. The formatter
 * words the fault and escapes control characters in the quoted text.
 */
#include "records/error.hpp"

#include <algorithm>
#include <utility>

namespace tolvane {

namespace {
// A failure is copied as it travels to the report: it keeps only kKeptText characters.
constexpr std::size_t kShownText = 80;
}  // namespace

RecordFailure::RecordFailure(RecordError error) : error_(std::move(error)) {
  if (error_.text.size() > kKeptText) {
    // Taken before the cut, since the resize loses the real length; the max keeps a larger length
    // already recorded.
    error_.text_length = std::max(error_.text_length, error_.text.size());
    error_.text.resize(kKeptText);
    // The resize alone would keep the full buffer allocated, perhaps megabytes.
    error_.text.shrink_to_fit();
  }
  message_ = diagnostic(error_);
}

// Changes only a by-value copy: whatever else `where` holds, such as channel, file and line,
// carries through.
RecordError field_error(RecordError where, const FieldFault& field) {
  where.fault = field.fault;
  where.text = std::string(field.text);
  where.first_column = field.first_column;
  where.last_column = field.last_column;
  return where;
}

RecordError open_failure(int channel, const std::string& name, std::string why) {
  RecordError e;
  e.fault = Fault::open_failed;
  e.channel = channel;
  e.file = name;
  e.detail = std::move(why);
  return e;
}

int exit_status(Fault fault) {
  switch (fault) {
    case Fault::invalid_character:
    case Fault::quoted_number:
      return 4;
    case Fault::bad_repeat_count:
    case Fault::zero_repeat_count:
    case Fault::integer_range:
    case Fault::real_range:
      return 8;
    case Fault::end_of_file:
    case Fault::end_of_console:
      return 12;
    case Fault::open_failed:
    case Fault::read_failed:
    case Fault::write_failed:
      return 2;
    case Fault::out_of_memory:
      return 71;
    case Fault::wrong_hour:
    case Fault::cut_record:
    case Fault::foreign_header:
      return 1;
  }
  // With no default label above, a compiler can warn about an unlisted fault; a value outside the
  // enumeration ends here.
  return 2;
}

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::invalid_character:
      return "invalid character in a number field";
    case Fault::quoted_number:
      return "quoted value given for a number";
    case Fault::bad_repeat_count:
      return "invalid repeat count";
    case Fault::zero_repeat_count:
      return "repeat count of zero";
    case Fault::integer_range:
      return "integer out of range";
    case Fault::real_range:
      return "real number out of range";
    case Fault::end_of_file:
      return "end of file";
    case Fault::end_of_console:
      return "end of console input";
    case Fault::open_failed:
      return "cannot open file";
    case Fault::read_failed:
      return "cannot read file";
    case Fault::write_failed:
      return "cannot write file";
    case Fault::out_of_memory:
      return "out of memory";
    case Fault::wrong_hour:
      return "hour not the one due";
    case Fault::cut_record:
      return "record cut short";
    case Fault::foreign_header:
      return "header of another card among the records";
  }
  return "record error";
}

std::string shown_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20;
    // unsigned, they go out unchanged, while a tab becomes \x09.
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7f) {
      const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += byte;
    }
  }
  return out;
}

std::string diagnostic(const RecordError& e) {
  std::string out = "tolvane-2: ";
  // A specific wording in `what` replaces the fault's general name.
  out += e.what.empty() ? fault_name(e.fault) : e.what;
  // "out of memory while reading receptor file rec.txt, line 2"
  if (e.fault == Fault::out_of_memory) {
    if (!e.detail.empty()) out += " " + e.detail;
    return out;
  }
  // An invalid character is quoted even when the text is empty, giving "".
  if (!e.text.empty() || e.fault == Fault::invalid_character) {
    // A value can be megabytes long: show its start.
    constexpr std::size_t kShown = kShownText;
    out += ": \"";
    // Cut before escaping, so the limit counts raw bytes: 80 control characters show as 320.
    out += shown_characters(std::string_view(e.text).substr(0, kShown));
    out += '"';
    // The text may already be trimmed, so the larger length is reported: 5000 characters show as
    // the first 80 and "(5000 characters)".
    const std::size_t length = std::max(e.text.size(), e.text_length);
    if (length > kShown) {
      out += " (";
      out += std::to_string(length);
      out += " characters)";
    }
  }
  out += " (";
  if (e.channel == 0) {
    out += "console";
  } else {
    out += "channel ";
    out += std::to_string(e.channel);
  }
  if (!e.file.empty()) {
    out += ", ";
    out += e.file;
  }
  if (e.line > 0) {
    out += ", line ";
    out += std::to_string(e.line);
  }
  if (e.first_column > 0) {
    // Columns 11 to 20 give ", columns 11-20"; a last column not beyond the first gives ", column
    // 11".
    out += e.last_column > e.first_column ? ", columns " : ", column ";
    out += std::to_string(e.first_column);
    if (e.last_column > e.first_column) {
      out += '-';
      out += std::to_string(e.last_column);
    }
  }
  out += ')';
  if (!e.detail.empty()) {
    out += ": ";
    out += e.detail;
  }
  return out;
}

}  // namespace tolvane
