#include "inputs/receptor.hpp"

#include <array>

#include "records/free.hpp"
#include "records/text_cut.hpp"

namespace tolvane {

void recopen(InputChannel& receptors, const std::string& name) {
  receptors.number = kReceptorChannel;
  receptors.role = "receptor file";
  // Written by hand or by a spreadsheet, it may be saved as UTF-16.
  receptors.reader.take_utf16_with_mark(true);
  open_input(receptors, name);
}

std::int64_t reccount(InputChannel& receptors) {
  // A read that fails (corrupt compressed data) is a fault, not the end of the count.
  std::int64_t count = 0;
  std::string_view line;
  while (try_read_record(receptors, line, 0)) ++count;
  return count;
}

void recrewind(InputChannel& receptors) {
  rewind_input(receptors);
}

namespace {

// A name cut inside a UTF-8 character loses the character's first bytes too.
void keep_whole_characters(std::string& name) {
  const std::size_t kept = whole_characters(name);
  name.replace(kept, std::string::npos, kReceptorNameLength - kept, ' ');
}

constexpr std::size_t kFlagpoleValues = 4;  // the name, the easting, the northing, the height

std::array<Dest, kFlagpoleValues> flagpole_dests(Receptor& receptor) {
  return {TextDest{&receptor.name, kReceptorNameLength}, &receptor.easting, &receptor.northing,
          &receptor.flagpole};
}

}  // namespace

void recread(InputChannel& receptors, Receptor& receptor) {
  freeread(receptors,
           {TextDest{&receptor.name, kReceptorNameLength}, &receptor.easting, &receptor.northing});
  keep_whole_characters(receptor.name);
}

bool recread_with_flagpole(InputChannel& receptors, Receptor& receptor) {
  const std::size_t reached = freeread_line(receptors, flagpole_dests(receptor));
  keep_whole_characters(receptor.name);
  return reached == kFlagpoleValues;
}

std::int64_t first_without_flagpole(InputChannel& receptors, Receptor& receptor) {
  for (std::int64_t number = 1;; ++number) {
    std::size_t reached = 0;
    if (freeread_line_status(receptors, flagpole_dests(receptor), reached) != 0) return 0;
    keep_whole_characters(receptor.name);
    if (reached < kFlagpoleValues) return number;
  }
}

void recclose(InputChannel& receptors) {
  close_input(receptors);
}

}  // namespace tolvane
