#include "run/progress.hpp"

#include <algorithm>
#include <cstdio>

#include "inputs/scan_progress.hpp"
#include "system/interrupt.hpp"
#include "system/platform.hpp"

namespace tolvane {

namespace {

std::string megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

// Erases the line the cursor stands on and returns to its start.
constexpr const char* kErase = "\r\033[K";

// The line's text in the widest of its forms that leaves the terminal's last column
// free (a line that fills it wraps on some terminals), else the narrowest cut to fit.
std::string fitted(const std::string& read, const std::string& size, std::int64_t done,
                   std::int64_t receptors, std::int64_t pass, std::int64_t passes, int columns) {
  const std::string d = std::to_string(done);
  const std::string r = std::to_string(receptors);
  const std::string p = std::to_string(pass);
  const std::string n = std::to_string(passes);
  const bool several = passes > 1;
  const std::string forms[] = {
      read + " of " + size + " MB read, " + d + " of " + r + " receptors done" +
          (several ? " (pass " + p + " of " + n + ")" : ""),
      read + "/" + size + " MB, " + d + "/" + r + " receptors" +
          (several ? ", pass " + p + "/" + n : ""),
      read + "/" + size + " MB " + d + "/" + r + (several ? " " + p + "/" + n : ""),
  };
  if (columns <= 0) return forms[0];
  const auto room = static_cast<std::size_t>(columns - 1);
  for (const std::string& form : forms) {
    if (form.size() <= room) return form;
  }
  return forms[2].substr(0, room);
}

}  // namespace

ProgressTuning& progress_tuning() {
  static ProgressTuning tuning;
  return tuning;
}

Progress::Progress(int err_fd, Console& console)
    : enabled_(platform::is_terminal(err_fd)),
      redraws_(enabled_ && platform::begin_line_redraw(err_fd)),
      err_fd_(err_fd),
      console_(console) {}

Progress::~Progress() {
  finish();
  if (redraws_) platform::end_line_redraw(err_fd_);
}

void Progress::start(const InputChannel& plot, std::int64_t receptors, std::int64_t passes) {
  if (!enabled_) return;
  int ignored = 0;
  if (!plot.source.size(file_bytes_, ignored)) file_bytes_ = 0;
  receptors_ = receptors;
  passes_ = passes;
  started_ = Clock::now();
  if (!redraws_) return;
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
  if (!redraws_) return;
  // The owed line end now, so that a draw during the pass starts on a fresh line.
  console_before_read(console_);
  note_scan_offset(0);
  const auto held = ticker_.hold();
  ++pass_;
  in_pass_ = true;
}

void Progress::pass_ends() {
  if (!redraws_) return;
  const auto held = ticker_.hold();
  in_pass_ = false;
}

void Progress::before_console() {
  if (!redraws_) return;
  const auto held = ticker_.hold();
  erase();
}

void Progress::note(const std::string& line) {
  before_console();
  console_before_read(console_);
  write(line + "\n");
}

void Progress::receptor_done(std::int64_t done) {
  if (!redraws_) return;
  const auto held = ticker_.hold();
  done_ = done_before_ + done;
  if (!due(Clock::now())) return;
  console_before_read(console_);
  draw();
}

void Progress::finish() {
  if (!redraws_) return;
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
  const std::string what =
      s.last_year == 0
          ? std::to_string(receptors_) + " receptors of " + std::to_string(day_count(s)) + " days"
          : std::to_string(receptors_ / run_years(s)) + " receptors of the years " +
                std::to_string(s.year) + "-" + std::to_string(s.last_year);
  write("tolvane-2: " + what + " written to " + file_name(s.air_name) + " and " +
        file_name(s.districts_name) + " in " + seconds + " s\n");
}

void Progress::draw() {
  // The width is asked at every draw: a terminal window can be resized meanwhile.
  const std::string line =
      "\r" + fitted(megabytes(scan_offset_reached()), megabytes(file_bytes_), done_, receptors_,
                    pass_, passes_, platform::terminal_columns(err_fd_));
  // The line is noted before it is written and forgotten after it is erased, so that
  // a stop signal's report, which erases a noted line, never follows a drawn one; once
  // a stop has begun no line is drawn.
  if (!begin_line_draw(err_fd_)) return;
  write(line + "\033[K");
  end_line_draw();
  on_screen_ = true;
  drawn_at_ = Clock::now();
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
