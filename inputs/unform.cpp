/*
 * Reads a binary plot file as length-framed records and answers what must be known before the
 * values are taken: whether it is such a file, which groups its first hour holds and which years
 * it spans. UnformStream frames the records for the functions that walk the file, and unform_fault
 * words its faults. unform_start supplies the body length that the stream and the year functions
 * hold records to. The walking functions share the channel's position, so each rewinds it before
 * its stream starts.
 */
#include "inputs/unform.hpp"

#include <algorithm>

#include "inputs/unform_stream.hpp"
#include "system/platform.hpp"

namespace tolvane {

namespace {

// The stream reads the file in blocks of at least this many bytes.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The next `size` bytes of the source, as far as it has them.
std::size_t read_some(ByteSource& source, char* to, std::size_t size) {
  // One read may give fewer bytes than asked, hence the loop. End and failure both show only as a
  // short count, which callers compare with the size they wanted.
  std::size_t got = 0;
  while (got < size) {
    const std::int64_t n = source.read(to + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void restart(InputChannel& plot) {
  rewind_input(plot);
}

std::int32_t two_digits_of(std::int32_t year) {
  // The added 100 keeps a negative year within 0 to 99: -1 gives -1, then 99, then 99.
  return (year % 100 + 100) % 100;
}

}  // namespace

bool unform_date(std::int32_t date) {
  if (date < 0 || date > 99999999) return false;
  // For 24022913: 2402 % 100 is month 2, 240229 % 100 is day 29, and the hour is 13.
  const std::int32_t month = date / 10000 % 100;
  const std::int32_t day = date / 100 % 100;
  const std::int32_t hour = date % 100;
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 24;
}

UnformHead unform_head(std::string_view body) {
  // The group is a view into `body`, so it lasts no longer than the bytes beneath it. The body
  // must hold at least the 16 head bytes.
  return {unform_i32(body.data()), unform_i32(body.data() + 4), trimmed(body.substr(8, 8))};
}

UnformStream::UnformStream(ByteSource& source, std::int64_t body_bytes)
    : source_(&source), body_bytes_(body_bytes) {
  // The room for one record beyond the block means that a whole record fits once the unread bytes
  // are moved to the front.
  buffer_.resize(kBlockBytes + static_cast<std::size_t>(record_bytes()));
}

std::int64_t UnformStream::fill(std::size_t n) {
  if (end_ - begin_ >= n) return static_cast<std::int64_t>(end_ - begin_);
  // Bytes move only when the room from `begin_` to the buffer's end is less than `n`. This
  // invalidates pointers into the buffer taken before the call.
  if (buffer_.size() - begin_ < n) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < n) {
    // Asks for all the free room, not just the missing bytes, so that one read can serve many
    // small records.
    const std::int64_t got = source_->read(buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0) return -1;
    if (got == 0) break;
    end_ += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(end_ - begin_);
}

UnformStream::Next UnformStream::next() {
  // The previous record is dropped only now, which keeps the view from body() valid until this
  // call. After any other result `begin_` stays where it is.
  if (last_ == Next::record) begin_ += static_cast<std::size_t>(record_bytes());
  offset_ = next_offset_;
  const auto held = [&](std::int64_t n) {
    const std::int64_t got = fill(static_cast<std::size_t>(n));
    if (got < 0) return last_ = Next::source_fault;
    // No bytes at all where a length is due is the regular end; one to three bytes are a cut
    // record.
    if (got == 0 && n == kUnformMarkBytes) return last_ = Next::end;
    found_ = got;
    return last_ = got < n ? Next::cut : Next::record;
  };
  if (held(kUnformMarkBytes) != Next::record) return last_;
  const char* mark = buffer_.data() + begin_;
  const std::int64_t length = unform_u32(mark);
  // Checked before the whole record is requested, so a wrong length is reported as such and not as
  // a cut, and fill is asked for no more than the buffer was sized for.
  if (length != body_bytes_) {
    found_ = length;
    second_ = body_bytes_;
    return last_ = Next::wrong_length;
  }
  if (held(record_bytes()) != Next::record) return last_;
  // Taken again because fill may have moved the record within the buffer.
  mark = buffer_.data() + begin_;
  const std::int64_t trailing = unform_u32(mark + kUnformMarkBytes + body_bytes_);
  if (trailing != length) {
    found_ = length;
    second_ = trailing;
    return last_ = Next::mismatch;
  }
  body_ = std::string_view(mark + kUnformMarkBytes, static_cast<std::size_t>(body_bytes_));
  next_offset_ = offset_ + record_bytes();
  return last_ = Next::record;
}

RecordError unform_fault(const InputChannel& plot, const UnformStream& s, UnformStream::Next what) {
  if (what == UnformStream::Next::source_fault) return read_fault(plot, plot.source.fault(), 0);
  const std::string at = "the record at byte " + std::to_string(s.offset());
  RecordError e =
      error_at(plot, what == UnformStream::Next::cut ? Fault::end_of_file : Fault::read_failed);
  // A binary file has no lines; the detail gives the byte offset instead.
  e.line = 0;
  switch (what) {
    case UnformStream::Next::cut:
      e.detail =
          at + " is cut short: the file ends " + std::to_string(s.found()) + " bytes into it";
      break;
    case UnformStream::Next::wrong_length:
      e.detail = at + " is " + std::to_string(s.found()) + " bytes long where the first is " +
                 std::to_string(s.second_length());
      break;
    default:
      e.detail = at + " begins with the length " + std::to_string(s.found()) + " and ends with " +
                 std::to_string(s.second_length());
      break;
  }
  return e;
}

bool unform_recognised(InputChannel& plot) {
  char head[kUnformMarkBytes + kUnformHeadBytes];
  bool found = false;
  if (read_some(plot.source, head, sizeof head) == sizeof head) {
    const std::int64_t length = unform_u32(head);
    if (length >= kUnformHeadBytes && unform_date(unform_i32(head + kUnformMarkBytes))) {
      // The body's values are passed over to the length after them.
      int error = 0;
      char trailing[kUnformMarkBytes];
      // A length of 24 puts the closing mark at byte 28. A false length that leads past the end
      // fails at the seek or at the short read.
      found = plot.source.seek(kUnformMarkBytes + length, error) &&
              read_some(plot.source, trailing, sizeof trailing) == sizeof trailing &&
              unform_u32(trailing) == length;
    }
  }
  restart(plot);
  return found;
}

std::optional<std::int64_t> unform_receptors(std::int64_t body_bytes, const UnformShape& shape) {
  const std::int64_t values = body_bytes - kUnformHeadBytes;
  const std::int64_t per_receptor = std::int64_t{shape.types} * shape.value_bytes;
  // A body of 8016 bytes leaves 8000 for values: 1000 receptors for one 8-byte type, 500 for two,
  // none for three, since 8000 % 24 is 8. A body of the head alone gives 0, not none.
  if (values < 0 || per_receptor <= 0 || values % per_receptor != 0) return std::nullopt;
  return values / per_receptor;
}

UnformStart unform_start(InputChannel& plot) {
  UnformStart start;
  char mark[kUnformMarkBytes];
  if (read_some(plot.source, mark, sizeof mark) != sizeof mark) {
    throw RecordFailure(read_fault(plot, plot.source.fault(), 0));
  }
  // The first record's length becomes the one that the stream requires of every record.
  start.body_bytes = unform_u32(mark);
  restart(plot);
  UnformStream stream(plot.source, start.body_bytes);
  for (bool first = true;; first = false) {
    const UnformStream::Next next = stream.next();
    // A fault after the first record is the pass's to meet, at its place.
    if (next == UnformStream::Next::end || (next != UnformStream::Next::record && !first)) break;
    if (next != UnformStream::Next::record) throw RecordFailure(unform_fault(plot, stream, next));
    const UnformHead head = unform_head(stream.body());
    if (first) {
      start.date = head.date;
      start.period = head.period;
    }
    // The first record with another KURDAT closes the first hour, so groups that appear only later
    // are not listed.
    if (head.date != start.date) break;
    if (head.period != 1) continue;
    start.hourly = true;
    // Copied, because the head's view does not outlast the stream's next step.
    const std::string group(head.group);
    if (std::find(start.groups.begin(), start.groups.end(), group) == start.groups.end()) {
      start.groups.push_back(group);
    }
  }
  restart(plot);
  return start;
}

PlotEnd unform_end_year(const InputChannel& plot, std::int64_t body_bytes) {
  PlotEnd end;
  if (!plot.source.positional() || !platform::is_regular_file(plot.source.file())) {
    end.readable = false;
    return end;
  }
  std::int64_t size = 0;
  int error = 0;
  const std::int64_t record = body_bytes + 2 * kUnformMarkBytes;
  // With fewer than two whole records there is no separate last one to read, so the year is left
  // unset.
  if (!plot.source.size(size, error) || size < 2 * record) return end;
  // The last record, if the file ends with a whole one; otherwise the pass meets the
  // fault at its place.
  char last[kUnformMarkBytes * 2 + 4];
  // `last` packs the leading length at 0, the date at 4 and the trailing length at 8. For a body
  // of 8016 bytes in a file of 80240, the record starts at 72216 and its trailing length at 80236.
  const std::int64_t at = size - record;
  if (plot.source.read_at(last, kUnformMarkBytes + 4, at, error) != kUnformMarkBytes + 4 ||
      plot.source.read_at(last + 8, kUnformMarkBytes, size - kUnformMarkBytes, error) !=
          kUnformMarkBytes ||
      unform_u32(last) != body_bytes || unform_u32(last + 8) != body_bytes) {
    end.readable = false;  // the pass finds what stands there
    return end;
  }
  const std::int32_t date = unform_i32(last + kUnformMarkBytes);
  if (unform_date(date)) end.year = unform_year(date);
  return end;
}

std::optional<std::int32_t> unform_last_year_read_through(InputChannel& plot,
                                                          std::int64_t body_bytes) {
  if (!platform::is_regular_file(plot.source.file())) return std::nullopt;
  restart(plot);
  UnformStream stream(plot.source, body_bytes);
  std::optional<std::int32_t> year;
  for (;;) {
    const UnformStream::Next next = stream.next();
    if (next == UnformStream::Next::end) break;
    if (next != UnformStream::Next::record) return std::nullopt;
    // Overwritten by each record, so the last one's year remains at the end.
    year = unform_year(unform_head(stream.body()).date);
  }
  restart(plot);
  return year;
}

YearVerdict unform_year_verdict(std::int32_t first_year, const PlotEnd& end, std::int32_t entered) {
  YearVerdict v;
  // A known end with no year, or with the first record's year, is treated as a file of one year.
  // For first year 23, entered 2019 gives 2023 and fails, while entered 1923 gives 1923 and
  // passes.
  if (end.readable && (!end.year || *end.year == first_year)) {
    // The century comes from the entered year alone, never from the two digits.
    v.first = v.last = first_year + (entered >= 2000 ? 2000 : 1900);
    v.passes = v.first == entered;
    return v;
  }
  v.first = widened_year(first_year, entered);
  v.reading.year = two_digits_of(entered);
  v.confirm_in_pass = true;  // a year inside the span may still be missing
  v.last = end.readable ? widened_year(*end.year, entered) : v.first;
  // Without a readable end only the lower bound can be tested; the pass must confirm the rest.
  v.passes = end.readable ? v.first <= entered && entered <= v.last : entered >= v.first;
  return v;
}

YearVerdict unform_verdict_without_the_year(InputChannel& plot, const YearVerdict& checked,
                                            std::int64_t body_bytes, std::int32_t entered) {
  YearVerdict v = checked;
  if (unform_end_year(plot, body_bytes).readable) {
    v.passes = false;
    // Inside the span yet never met means the year is missing from the file, as opposed to lying
    // outside it.
    v.absent = v.first <= entered && entered <= v.last;
    return v;
  }
  if (const std::optional<std::int32_t> last = unform_last_year_read_through(plot, body_bytes)) {
    PlotEnd end;
    end.year = last;
    // The verdict is worked out anew with the end now known. Should the read-through give no year,
    // the earlier span stands.
    v = unform_year_verdict(two_digits_of(checked.first), end, entered);
  }
  // Overrides whatever the new verdict says, since the pass has already failed to meet the year.
  v.passes = false;
  v.absent = v.first <= entered && entered <= v.last;
  return v;
}

}  // namespace tolvane
