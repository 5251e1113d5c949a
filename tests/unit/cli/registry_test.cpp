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

// Each class is built from the input its table names, or the run loop would prepare the wrong
// list for it.
TEST(RegistryTest, EveryClassIsBuiltFromTheInputOfItsTable) {
  for (const ActionDescriptor* action : action_catalogue().descriptors()) {
    SCOPED_TRACE(action->name);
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
