// The endings a user or a system asks for. SIGINT, SIGTERM or SIGHUP: every output
// whose run has begun is cut after its last complete line, one diagnostic on
// standard error says what each output holds, for example
//   tolvane-2: interrupted by SIGINT: aq.txt holds 295 complete receptors and 120
//   lines of receptor 296; districts.txt holds 296 lines
// and the process then dies by the same signal, so that a calling shell or script
// sees it. A stop signal that was ignored when the program started (nohup, a
// caller's trap '') stays ignored. SIGXFSZ (a file size limit) is ignored: the write
// fails instead, and the write fault says what each file kept. An output that this run
// created and never began is removed, so that an empty file never looks like a result.
#pragma once

namespace tolvane {

void stop_cleanly_on_signals();

// One step that the outputs take together: a receptor's lines in every output, or the
// start or the end of the run's contents. A stop signal that comes during the step
// waits for its end, so that every output stands at the same receptor when the stop
// cuts them; a second stop signal meanwhile stops at once (a write that the system
// holds up, a full pipe, must not keep the program from stopping). Steps do not nest.
class OutputStep {
 public:
  OutputStep();
  // Runs the stop that came meanwhile, if one did.
  ~OutputStep();
  OutputStep(const OutputStep&) = delete;
  OutputStep& operator=(const OutputStep&) = delete;
};

// The terminal on which a line stands drawn in place (the progress line), -1 when
// none: the report of a stop erases it first, so that the report has its line.
void note_line_in_place(int terminal);
// A line drawn in place by a thread that a stop does not halt: begin_line_draw notes
// it and says whether it may be drawn (false once a stop has begun), end_line_draw
// follows its writing. The report of a stop waits for a draw under way, so that no
// line is drawn between the erasing and the report.
bool begin_line_draw(int terminal);
void end_line_draw();

}  // namespace tolvane
