/*
 * Settles which source group a run reads: a name asked for must equal a held one exactly, no name
 * is accepted for one group or none, and otherwise `chosen` stays false with a refusal worded from
 * the held names.
 */
#include "inputs/source_groups.hpp"

#include <algorithm>

namespace tolvane {

std::string listed(std::span<const std::string> items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With three items, i = 1 takes the comma and i = 2, the last, takes the word.
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

GroupChoice choose_source_group(std::span<const std::string> held, const std::string& asked) {
  GroupChoice choice;
  if (asked.empty()) {
    if (held.size() <= 1) {
      choice.chosen = true;
      if (!held.empty()) choice.group = held.front();
      return choice;
    }
    choice.refusal = "holds the source groups " + listed(held) + ": choose one with --group NAME";
    return choice;
  }
  if (std::find(held.begin(), held.end(), asked) != held.end()) {
    choice.chosen = true;
    choice.group = asked;
    return choice;
  }
  choice.refusal = held.empty()       ? "holds no source group " + asked + ": it names none"
                   : held.size() == 1 ? "holds no source group " + asked + ", only " + held.front()
                                      : "holds no source group " + asked + ", only " + listed(held);
  return choice;
}

}  // namespace tolvane
