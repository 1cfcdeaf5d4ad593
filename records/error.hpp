// The record layer's error report: every read, open or write that fails without a
// status form of its own ends the program through one of these faults. The library
// only throws; main turns the fault into one diagnostic on standard error and the
// exit status of its kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tolvane {

enum class Fault {
  invalid_character,  // a character that cannot stand in a number (status 4)
  quoted_number,      // a quoted value given for a number (4)
  bad_repeat_count,   // an asterisk without digits before it, for a number (8)
  zero_repeat_count,  // a repeat count of 0 (8)
  integer_range,      // an integer outside the 32-bit signed range (8)
  real_range,         // a real beyond the 32-bit float range (8)
  end_of_file,        // a read found no record left (12)
  end_of_console,     // the console input was closed (12)
  open_failed,        // a file cannot be opened or created (2)
  read_failed,        // a file that was opened cannot be read on (2)
  write_failed,       // the file system refused a write (2)
  out_of_memory,      // memory ran out; `detail` says what was being read (71)
  wrong_hour,         // a record's hour is not the one its slot is due (1)
  cut_record,         // a record taken ends before its value does (1)
  foreign_header,     // a header line among the records that the file's header does not hold (1)
};

// Of a value megabytes long (a binary file named by mistake) a failure keeps only
// the first characters, as many as the diagnostic can show, and their full count.
inline constexpr std::size_t kKeptText = 256;

// What went wrong and where. Fields that do not apply stay empty or 0.
struct RecordError {
  Fault fault = Fault::invalid_character;
  int channel = 0;                // 10 to 13, or 0 for the console
  std::string file;               // the file's name as given, empty for the console
  std::int64_t line = 0;          // 1-based number of the record, 0 when unknown
  std::string text;               // the offending characters (the first of them, when long)
  std::size_t text_length = 0;    // their full count, when `text` holds only the first
  std::int64_t first_column = 0;  // columns of the offending field, 0 when unknown
  std::int64_t last_column = 0;
  std::string detail;  // anything else worth telling (an OS message, a receptor)
  std::string what;    // in place of the fault's name, when it must tell values of its own
};

// A field of a record that cannot be converted.
struct FieldFault {
  Fault fault = Fault::invalid_character;
  std::string_view text;  // the field's characters, a view into the record
  int first_column = 0;
  int last_column = 0;
};

// The error of a bad field: `where` (channel, file, line) with the field's fault,
// characters and columns.
RecordError field_error(RecordError where, const FieldFault& field);

// A file that cannot be opened, or must not be, on a channel; `why` ends the
// diagnostic.
RecordError open_failure(int channel, const std::string& name, std::string why);

class RecordFailure : public std::exception {
 public:
  explicit RecordFailure(RecordError error);
  const char* what() const noexcept override { return message_.c_str(); }
  const RecordError& error() const noexcept { return error_; }

 private:
  RecordError error_;
  std::string message_;
};

// Exit status of a fault: 4 unreadable, 8 out of range, 12 end of input, 2 open/write,
// 71 out of memory, 1 a record that does not hold what its place needs, or a header
// line among the records that is not the file's own.
int exit_status(Fault fault);

// Short English name of a fault, as the diagnostic starts.
const char* fault_name(Fault fault);

// Text as a diagnostic shows it: control characters as \xNN, so that a binary byte
// cannot upset the terminal.
std::string shown_characters(std::string_view text);

// The one-line diagnostic, for example
// tolvane-2: invalid character in a number field: "43105x.00000" (channel 10, plot.txt, line 9,
// columns 2-14)
std::string diagnostic(const RecordError& error);

}  // namespace tolvane
