// The choice of the source group a run reads, from the groups a file holds and the
// name --group gave.
#include "inputs/source_groups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(SourceGroups, TheChoiceAndItsRefusals) {
  struct Case {
    std::vector<std::string> held;
    const char* asked;
    const char* chosen;   // or nothing: refused
    const char* refusal;  // as it follows "the plot file "
  };
  const Case cases[] = {
      {{"ALL"}, "", "ALL", ""},
      {{}, "", "", ""},
      {{"ALL", "G2"}, "G2", "G2", ""},
      {{"ALL", "G2", "STACKS"}, "STACKS", "STACKS", ""},
      {{"ALL"}, "ALL", "ALL", ""},
      {{"ALL", "G2"},
       "",
       nullptr,
       "holds the source groups ALL and G2: choose one with --group NAME"},
      {{"ALL", "G2", "G3"},
       "",
       nullptr,
       "holds the source groups ALL, G2 and G3: choose one with --group NAME"},
      {{"ALL", "G2"}, "all", nullptr, "holds no source group all, only ALL and G2"},
      {{"ALL"}, "G2", nullptr, "holds no source group G2, only ALL"},
      {{}, "G2", nullptr, "holds no source group G2: it names none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.held.size() << " groups, asked '" << c.asked << "'");
    const GroupChoice choice = choose_source_group(c.held, c.asked);
    EXPECT_EQ(choice.chosen, c.chosen != nullptr);
    if (c.chosen != nullptr) {
      EXPECT_EQ(choice.group, c.chosen);
    }
    EXPECT_EQ(choice.refusal, c.refusal);
  }
}

}  // namespace
}  // namespace tolvane
