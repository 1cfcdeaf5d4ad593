// The outputs of a run behind one interface. Each output is begun once the checks
// have passed, takes every receptor in receptor order and is ended after the last;
// the run hands each receptor to the list of its outputs, which takes it through all
// of them as one step (OutputStep), so that however the run ends, every output holds
// the same receptors: the districts file a line for every receptor whose air quality
// block has begun, standard output their LAT= LONG= lines.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvane {

// One receptor as the outputs show it, once its scan has ended.
struct ReceptorResult {
  std::int64_t number = 0;  // 1 for the first receptor
  std::string_view name;    // 25 characters, blank padded
  float easting = 0;        // as read from the receptor file
  float northing = 0;
  float latitude = 0;  // from the UTM conversion
  float longitude = 0;
  bool zone_invalid = false;  // the zone is no UTM zone
  // A series that filled: its day lines, each with its CR LF. A receptor whose scan
  // ended early has none, and its outputs stop after its header.
  bool filled = false;
  std::string_view day_lines;
};

class Output {
 public:
  virtual ~Output() = default;
  // Starts this run's contents (an existing file is emptied), and tells what a stop
  // report calls what the file holds (its lines, or blocks of lines per receptor).
  virtual void begin() = 0;
  // Everything the output shows of one receptor, handed to the system before it
  // returns: an output that kept it in a buffer would fall behind the others.
  virtual void receptor(const ReceptorResult& r) = 0;
  // After the last receptor: the file ends after this run's lines.
  virtual void end() = 0;
};

// A run's outputs in the order in which each receptor reaches them; they are begun
// in that order and ended in the reverse one.
class OutputList {
 public:
  void add(Output& output) { outputs_.push_back(&output); }
  void begin();
  void receptor(const ReceptorResult& r);
  void end();

 private:
  std::vector<Output*> outputs_;
};

}  // namespace tolvane
