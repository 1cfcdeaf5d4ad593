// Free-format reads with every destination list the tool uses (the console
// answers, a receptor line, the line count) on arbitrary bytes, until the input ends.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "memfile.hpp"
#include "records/free.hpp"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file(data, size);
  if (fd < 0) return 0;
  InputChannel channel;
  channel.number = 11;
  channel.name = "fuzz";
  adopt_input(channel, fd);

  std::string name(200, ' '), answer(1, ' '), receptor(25, ' ');
  float factor = 0, easting = 0, northing = 0;
  std::int32_t whole = 0;
  // Shorter rows repeat their destination to fill three places; lengths gives how many are passed,
  // so only the last row reads three values.
  const Dest lists[][3] = {
      {TextDest{&name, 200}, TextDest{&name, 200}, TextDest{&name, 200}},
      {TextDest{&answer, 1}, TextDest{&answer, 1}, TextDest{&answer, 1}},
      {&factor, &factor, &factor},
      {&whole, &whole, &whole},
      {TextDest{&receptor, 25}, &easting, &northing},
  };
  const std::size_t lengths[] = {1, 1, 1, 1, 3};
  for (int round = 0; round < 64; ++round) {
    // Values 0 to 4 pick a list and 5 a read with no destinations, so round 11 is the second of
    // those; 64 rounds bound the work if no end is reported.
    const int which = round % 6;
    if (which == 5) {
      if (freeread_status(channel, {}) == -1) break;
      continue;
    }
    try {
      freeread(channel, {lists[which], lengths[which]});
    } catch (const RecordFailure& failure) {
      // Any other fault is an accepted outcome, and the next round reads on from the same channel.
      if (failure.error().fault == Fault::end_of_file) break;
    }
  }
  // Reads may change the characters but not the sizes, which must still match the TextDest
  // lengths.
  if (receptor.size() != 25 || answer.size() != 1 || name.size() != 200) __builtin_trap();
  ::close(fd);
  return 0;
}
