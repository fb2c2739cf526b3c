#include "ids/ids.h"

#include <gtest/gtest.h>

#include <set>

namespace zv::ids {
namespace {

TEST(IdsTest, LengthAlphabetAndNoLeadingDash) {
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    std::string id = NewN(kIdLength);
    ASSERT_EQ(id.size(), 11u);
    ASSERT_NE(id[0], '-');
    for (char c : id) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 5000u);
  // Single characters are the leading one: '-' must never appear there.
  for (int i = 0; i < 2000; ++i) ASSERT_NE(NewN(1), "-");
}

}  // namespace
}  // namespace zv::ids
