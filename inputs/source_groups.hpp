// The source group a run reads, chosen among the groups a plot file holds. Every form
// of the file makes the same choice: the text POSTFILE names its groups in its header
// blocks' line 4, another form where its records name them.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace tolvane {

struct GroupChoice {
  bool chosen = false;
  std::string group;    // when chosen: the group read (empty for a file that names none)
  std::string refusal;  // otherwise: why none is, as it follows "the plot file "
};

// `held`: the groups the file holds, each once, in the order they stand; `asked`: the
// name --group gave, empty when none was given. A name is compared as written (case
// kept). Without a name, a file of one group (or of none) needs no choice and a file of
// several is refused; a name that the file does not hold is refused.
GroupChoice choose_source_group(std::span<const std::string> held, const std::string& asked);

// "A", "A and B", "A, B and C".
std::string listed(std::span<const std::string> items);

}  // namespace tolvane
