#include "inputs/receptor.hpp"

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

void recread(InputChannel& receptors, Receptor& receptor) {
  freeread(receptors,
           {TextDest{&receptor.name, kReceptorNameLength}, &receptor.easting, &receptor.northing});
  // A name cut inside a UTF-8 character loses the character's first bytes too.
  const std::size_t kept = whole_characters(receptor.name);
  receptor.name.replace(kept, std::string::npos, kReceptorNameLength - kept, ' ');
}

void recclose(InputChannel& receptors) {
  close_input(receptors);
}

}  // namespace tolvane
