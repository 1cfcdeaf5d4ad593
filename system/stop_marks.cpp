/*
 * Both views span the same static array, so a reader sees a channel's changes in place and nothing
 * is copied or allocated.
 */
#include "system/stop_marks.hpp"

namespace tolvane {

namespace {

OutputMark g_marks[kOutputMarks];
std::atomic<int> g_owing_line_end{-1};

}  // namespace

std::span<OutputMark> output_mark_slots() {
  return g_marks;
}

std::span<const OutputMark> output_marks() {
  return g_marks;
}

int console_owing_line_end() {
  return g_owing_line_end.load();
}

void note_owing_line_end(int fd) {
  g_owing_line_end.store(fd);
}

}  // namespace tolvane
