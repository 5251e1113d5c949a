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

TEST(ListedSelection, RemovalsKeepTheListingOrderAndOnlyListedNamesAreSelected) {
  const ListingNames listing(Names{"a", "b", "c", "b", "d"});
  ListedSelection names(listing);
  EXPECT_EQ(names.names(), (Names{"a", "b", "c", "d"}));  // a repeated name once
  EXPECT_EQ(names.size(), 4u);
  EXPECT_FALSE(names.contains("x"));
  EXPECT_FALSE(names.remove("x"));
  EXPECT_TRUE(names.remove("b"));
  EXPECT_FALSE(names.remove("b"));
  EXPECT_FALSE(names.contains("b"));
  EXPECT_EQ(names.copy_names(), (Names{"a", "c", "d"}));
  EXPECT_TRUE(names.remove("a"));
  EXPECT_EQ(names.names(), (Names{"c", "d"}));
  // A second selection over the same listing starts whole and is not touched by the first.
  ListedSelection other(listing);
  EXPECT_TRUE(names.remove("d"));
  EXPECT_EQ(other.names(), (Names{"a", "b", "c", "d"}));
  EXPECT_EQ(names.names(), (Names{"c"}));
  EXPECT_TRUE(names.remove("c"));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(names.copy_names().empty());
  EXPECT_EQ(listing.position("b"), 1u);
}

}  // namespace
}  // namespace sorvak
