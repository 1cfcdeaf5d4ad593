// The tests' way to connect an output channel: the existing file, otherwise a new
// one. The program itself decides which of the two it wants (a run that is refused
// removes only what it created), so this lives here and not beside the channel.
#pragma once

#include <string>

#include "records/channel.hpp"

namespace tolvane {

inline void open_output(OutputChannel& channel, const std::string& name) {
  if (!open_existing_output(channel, name)) create_output(channel, name);
}

}  // namespace tolvane
