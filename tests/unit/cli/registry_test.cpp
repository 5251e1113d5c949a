#include "sorvak/actions/registry.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/settings.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

TEST(RegistryTest, EveryActionNameHasAClass) {
  std::vector<std::string> names;
  for (const auto& [name, cls] : CLASS_MAP) names.push_back(name);
  EXPECT_EQ(names, action_catalogue().names());
  EXPECT_EQ(CLASS_MAP.at("delete_indices").name, "DeleteIndices");
  EXPECT_EQ(CLASS_MAP.at("cold2frozen").name, "Cold2Frozen");
  EXPECT_EQ(CLASS_MAP.at("forcemerge").name, "ForceMerge");
}

// The filter vocabulary tells index actions from snapshot actions by its own lists; they must
// say what the descriptors say, or an action would be offered the wrong filtertypes.
TEST(RegistryTest, CatalogueAgreesWithTheFilterVocabulary) {
  for (const ActionDescriptor* action : action_catalogue().descriptors()) {
    SCOPED_TRACE(action->name);
    EXPECT_EQ(action->works_on_snapshots(), is_snapshot_action(action->name));
    EXPECT_EQ(CLASS_MAP.at(action->name).input, action->input);
  }
}

TEST(RegistryTest, ClassMissingFromTheBuildFailsWithActionError) {
  for (const auto& [name, cls] : CLASS_MAP) {
    if (cls.available) continue;
    SCOPED_TRACE(name);
    try {
      cls.build(ClassArgs{});
      ADD_FAILURE() << "built";
    } catch (const ActionError& e) {
      EXPECT_EQ(std::string(e.what()), "action " + name + " is not available in this build");
    }
  }
}

}  // namespace
}  // namespace sorvak
