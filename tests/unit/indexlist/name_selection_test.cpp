#include "sorvak/indexlist/name_selection.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

using Names = std::vector<std::string>;

TEST(NameSelection, RemovalsKeepOrderAndReadmitNames) {
  NameSelection names(Names{"a", "b", "c", "b", "d"});
  EXPECT_EQ(names.names(), (Names{"a", "b", "c", "d"}));  // a repeated name once
  EXPECT_TRUE(names.remove("b"));
  EXPECT_FALSE(names.remove("b"));
  EXPECT_TRUE(names.remove("a"));
  EXPECT_FALSE(names.contains("a"));
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(names.append("a"));   // back, at the end
  EXPECT_FALSE(names.append("c"));  // already there
  EXPECT_EQ(names.names(), (Names{"c", "d", "a"}));
  // Positions stay right after compaction.
  EXPECT_TRUE(names.remove("d"));
  EXPECT_EQ(names.names(), (Names{"c", "a"}));
  EXPECT_TRUE(names.remove("a"));
  EXPECT_TRUE(names.remove("c"));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(names.names().empty());
}

}  // namespace
}  // namespace sorvak
