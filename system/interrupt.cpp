#include "system/interrupt.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "system/platform.hpp"
#include "system/stop_marks.hpp"

namespace tolvane {

namespace {

std::atomic<int> g_line_in_place{-1};
std::atomic<bool> g_in_step{false};
std::atomic<int> g_waiting_signal{0};  // a stop signal that came during a step
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_drawing{false};

// Text built without allocating, as a signal handler must.
struct Report {
  char text[1 << 16];  // every output's name and counts
  std::size_t size = 0;

  void add(const char* s) {
    while (*s != '\0' && size < sizeof text) text[size++] = *s++;
  }
  void add(std::int64_t n) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (k > 0 && size < sizeof text) text[size++] = digits[--k];
  }
  void count(std::int64_t n, const char* noun) {
    add(n);
    add(" ");
    add(noun);
    if (n != 1) add("s");
  }
};

void describe(Report& r, const OutputMark& mark, const OutputMark::Kept& kept) {
  r.add(mark.name);
  if (!mark.begun.load()) {
    r.add(mark.created.load() ? ", which this run created, is removed" : " is left as it was");
    return;
  }
  r.add(" holds ");
  if (mark.block_lines <= 0 || mark.block_noun == nullptr) {
    r.count(kept.lines, "line");
    return;
  }
  const std::int64_t blocks = kept.lines / mark.block_lines;
  const std::int64_t rest = kept.lines % mark.block_lines;
  r.add(blocks);
  r.add(" complete ");
  r.add(mark.block_noun);
  if (blocks != 1) r.add("s");
  if (rest > 0) {
    r.add(" and ");
    r.count(rest, "line");
    r.add(" of ");
    r.add(mark.block_noun);
    r.add(" ");
    r.add(blocks + 1);
  }
}

// Cuts every begun output after what it holds, removes what this run created and never
// began, reports and ends the process by the signal.
[[noreturn]] void stop(int signal) {
  // Kept off the stack that the signal interrupted; a stop happens once.
  static Report report;
  report.add("tolvane-2: interrupted by ");
  report.add(platform::signal_name(signal));
  const char* separator = ": ";
  for (const OutputMark& mark : output_marks()) {
    if (!mark.in_use.load()) continue;
    const OutputMark::Kept kept = mark.kept[mark.current.load()];
    int ignored = 0;
    if (!mark.closed.load()) {
      if (mark.begun.load() && mark.regular.load()) {
        platform::cut_file(mark.fd, kept.bytes, ignored);
      }
      if (!mark.begun.load() && mark.created.load()) platform::remove_file_at_stop(mark.name);
    }
    report.add(separator);
    separator = "; ";
    describe(report, mark, kept);
  }
  report.add("\n");
  int err = 0;
  std::size_t left = 0;
  // A draw begun on another thread ends first; one that this very thread was making
  // (the stop came in the middle of it) never would, so the wait is bounded.
  g_stopping.store(true);
  for (long spins = 0; g_drawing.load() && spins < 10000000; ++spins) {
  }
  const int drawn = g_line_in_place.load();
  if (drawn >= 0) platform::write_all(drawn, "\r\033[K", 4, err, left);
  // The last line shown gets its line end, on a terminal before the report.
  const int owing = console_owing_line_end();
  if (owing >= 0) platform::write_all(owing, "\n", 1, err, left);
  platform::write_all(2, report.text, report.size, err, left);
  platform::die_by_signal(signal);
}

void on_stop_signal(int signal) {
  // Before an output is open (the dialogue) the signal does what it always does.
  bool any = false;
  for (const OutputMark& mark : output_marks()) any = any || mark.in_use.load();
  if (!any) platform::die_by_signal(signal);
  // The first signal of a step waits for the step's end.
  if (g_in_step.load() && g_waiting_signal.exchange(signal) == 0) return;
  if (g_stopping.exchange(true)) return;  // the stop is under way
  stop(signal);
}

}  // namespace

void note_line_in_place(int terminal) {
  g_line_in_place.store(terminal);
}

OutputStep::OutputStep() {
  g_in_step.store(true);
}

OutputStep::~OutputStep() {
  g_in_step.store(false);
  const int waiting = g_waiting_signal.exchange(0);
  if (waiting != 0 && !g_stopping.exchange(true)) stop(waiting);
}

// Both flags sequentially consistent: of a draw and a stop that begin together, at
// least one sees the other.
bool begin_line_draw(int terminal) {
  g_drawing.store(true);
  if (g_stopping.load()) {
    g_drawing.store(false);
    return false;
  }
  g_line_in_place.store(terminal);
  return true;
}

void end_line_draw() {
  g_drawing.store(false);
}

void stop_cleanly_on_signals() {
  platform::ignore_file_size_signal();
  platform::on_stop_signals(&on_stop_signal);
}

}  // namespace tolvane
