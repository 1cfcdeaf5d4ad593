#include "run/progress.hpp"

#include <algorithm>
#include <cstdio>

#include "inputs/scan_progress.hpp"
#include "records/interrupt.hpp"
#include "records/platform.hpp"

namespace tolvane {

namespace {

std::string megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

// Erases the line the cursor stands on and returns to its start.
constexpr const char* kErase = "\r\033[K";

}  // namespace

ProgressTuning& progress_tuning() {
  static ProgressTuning tuning;
  return tuning;
}

Progress::Progress(int err_fd, Console& console)
    : enabled_(platform::is_terminal(err_fd)), err_fd_(err_fd), console_(console) {}

Progress::~Progress() {
  finish();
}

void Progress::start(const InputChannel& plot, std::int64_t receptors, std::int64_t passes) {
  if (!enabled_) return;
  int ignored = 0;
  if (!plot.source.size(file_bytes_, ignored)) file_bytes_ = 0;
  receptors_ = receptors;
  passes_ = passes;
  started_ = Clock::now();
  // The ticker wakes once a period, and never more often than every 10 ms.
  const auto nap = std::max(progress_tuning().period, std::chrono::milliseconds(10));
  ticker_.start(nap, [this] {
    if (in_pass_ && due(Clock::now())) draw();
  });
}

bool Progress::due(Clock::time_point now) const {
  return now - started_ >= progress_tuning().delay && now - drawn_at_ >= progress_tuning().period;
}

void Progress::pass_begins() {
  if (!enabled_) return;
  // The owed line end now, so that a draw during the pass starts on a fresh line.
  console_before_read(console_);
  note_scan_offset(0);
  const auto held = ticker_.hold();
  ++pass_;
  in_pass_ = true;
}

void Progress::pass_ends() {
  if (!enabled_) return;
  const auto held = ticker_.hold();
  in_pass_ = false;
}

void Progress::before_console() {
  if (!enabled_) return;
  const auto held = ticker_.hold();
  erase();
}

void Progress::receptor_done(std::int64_t done) {
  if (!enabled_) return;
  const auto held = ticker_.hold();
  done_ = done;
  if (!due(Clock::now())) return;
  console_before_read(console_);
  draw();
}

void Progress::finish() {
  if (!enabled_) return;
  ticker_.stop();  // no draw after the erasing
  const auto held = ticker_.hold();
  erase();
}

void Progress::summarize(const RunSettings& s) {
  if (!enabled_) return;
  finish();
  char seconds[32];
  const std::chrono::duration<double> took = Clock::now() - started_;
  std::snprintf(seconds, sizeof seconds, "%.1f", took.count());
  write("tolvane-2: " + std::to_string(receptors_) + " receptors of " +
        std::to_string(day_count(s)) + " days written to " + file_name(s.air_name) + " and " +
        file_name(s.districts_name) + " in " + seconds + " s\n");
}

void Progress::draw() {
  std::string line = std::string("\r") + megabytes(scan_offset_reached()) + " of " +
                     megabytes(file_bytes_) + " MB read, " + std::to_string(done_) + " of " +
                     std::to_string(receptors_) + " receptors done";
  if (passes_ > 1)
    line += " (pass " + std::to_string(pass_) + " of " + std::to_string(passes_) + ")";
  // The line is noted before it is written and forgotten after it is erased, so that
  // a stop signal's report, which erases a noted line, never follows a drawn one.
  note_line_in_place(err_fd_);
  write(line + "\033[K");
  on_screen_ = true;
  drawn_at_ = Clock::now();
}

void Progress::note(const std::string& line) {
  if (enabled_) {
    const auto held = ticker_.hold();
    erase();
  }
  write(line + "\n");
}

void Progress::erase() {
  if (!on_screen_) return;
  write(kErase);
  note_line_in_place(-1);
  on_screen_ = false;
}

void Progress::write(const std::string& text) {
  int ignored = 0;
  std::size_t left = 0;
  platform::write_all(err_fd_, text.data(), text.size(), ignored, left);
}

}  // namespace tolvane
