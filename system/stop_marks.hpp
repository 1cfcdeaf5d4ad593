// What the report of a stop reads of the program's outputs: a signal handler may read
// these at any moment, so they are plain atomics in fixed storage, written by the
// thread that writes each output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane {

// What a signal handler may read of an open output at any moment: where the
// complete lines that reached the file end. Only the thread that writes the channel
// changes it; the handler runs on that thread (workers block signals), so it never
// sees one of the two `kept` entries half written.
struct OutputMark {
  struct Kept {
    std::int64_t bytes = 0;
    std::int64_t lines = 0;
  };
  std::atomic<bool> in_use{false};
  std::atomic<bool> regular{false};
  std::atomic<bool> begun{false};    // this run's contents started: the file was cut to zero
  std::atomic<bool> created{false};  // this run created the file
  // Ended and closed: still reported by a late interrupt, never cut again (its file
  // number may already name another file), and free for the next output.
  std::atomic<bool> closed{false};
  Kept kept[2];
  std::atomic<int> current{0};       // the entry that holds
  int block_lines = 0;               // lines per block of the file, 0 for plain lines
  const char* block_noun = nullptr;  // what a block is called ("receptor")
  int fd = -1;
  char name[4096] = {};  // cut to fit
};

// Output files that a stop report can name at once: the pair of every year of the
// longest range of years (50), and room to spare. More open outputs are still written,
// but a stop leaves them to the system.
inline constexpr std::size_t kOutputMarks = 2 * 50 + 8;
// Every mark, for the channels to take and give back.
std::span<OutputMark> output_mark_slots();
// The marks of the outputs open now (entries not in use are skipped by the reader).
std::span<const OutputMark> output_marks();

// The standard output while the line last handed to it still lacks its line end,
// else -1: a stop gives that line its end (on a terminal before its report).
int console_owing_line_end();
void note_owing_line_end(int fd);

}  // namespace tolvane
