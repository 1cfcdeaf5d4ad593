// What a run shows on standard error when that is a terminal: a progress line while
// the run takes longer than about a second (bytes of the plot file read, receptors
// done), redrawn in place and erased at the end, and a one-line summary after a
// successful run. When standard error is not a terminal nothing is shown and no
// thread is started; a terminal that cannot redraw a line in place shows only the
// summary. The line is cut to the terminal's width, so that it never wraps. Nothing of it goes to
// standard output: before the line is first drawn the console's owed line end is written, which the
// console would write next anyway, so the progress line never stands on a line of console text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "run/settings.hpp"
#include "system/ticker.hpp"

namespace tolvane {

// How soon the line appears and how often it is redrawn; tests shorten both.
struct ProgressTuning {
  std::chrono::milliseconds delay{1000};
  std::chrono::milliseconds period{250};
};
ProgressTuning& progress_tuning();

class Progress {
 public:
  // Shows anything only when err_fd is a terminal.
  Progress(int err_fd, Console& console);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool shown() const { return enabled_; }

  // The receptor loop begins: the plot file's size and the number of receptors and
  // of passes over the file.
  void start(const InputChannel& plot, std::int64_t receptors, std::int64_t passes);
  // A pass over the plot file begins and ends; during it the line is redrawn from
  // another thread.
  void pass_begins();
  void pass_ends();
  // Before the run writes to the console: the line is erased.
  void before_console();
  // A line of its own on standard error, whether or not it is a terminal: the
  // progress line is erased and the console's text so far shown first.
  void note(const std::string& line);
  // After a receptor's console line and files are written: `done` receptors, after
  // those that count_from set aside (the years of a range written before).
  void receptor_done(std::int64_t done);
  void count_from(std::int64_t done_before) { done_before_ = done_before; }
  // The run ends: the line is erased and the thread stopped.
  void finish();
  // The summary after a successful run.
  void summarize(const RunSettings& settings);

 private:
  using Clock = std::chrono::steady_clock;
  bool due(Clock::time_point now) const;  // ticker held
  void draw();                            // ticker held
  void erase();                           // ticker held
  void write(const std::string& text);

  bool enabled_ = false;  // standard error is a terminal: the summary is shown
  bool redraws_ = false;  // and it redraws a line in place: so is the progress line
  int err_fd_;
  Console& console_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point drawn_at_{};
  std::int64_t file_bytes_ = 0;
  std::int64_t receptors_ = 0;
  std::int64_t passes_ = 0;
  std::int64_t pass_ = 0;
  std::int64_t done_before_ = 0;

  // Read and written under the ticker's lock: the ticker redraws the line in a pass.
  std::int64_t done_ = 0;
  bool in_pass_ = false;
  bool on_screen_ = false;
  Ticker ticker_;
};

}  // namespace tolvane
