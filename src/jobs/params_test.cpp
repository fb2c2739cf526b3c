/*
 * Checks the param readers against tables of JSON texts: each text is parsed and passed to the
 * reader, and the result is compared with the wanted value. The rows concentrate on wrong types
 * and on numbers at or past the edge of the target integer.
 */
#include "jobs/params.h"

#include <gtest/gtest.h>

namespace zv::jobs {
namespace {

TEST(QualityParamTest, Table) {
  struct Case {
    const char* params;
    std::optional<int> want;
  };
  const Case cases[] = {
      {R"({"quality":23.9})", 23},
      {R"({"quality":23})", 23},
      {R"({"quality":0})", std::nullopt},
      {R"({"quality":-5})", std::nullopt},
      {R"({"quality":"20"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"([1])", std::nullopt},
      // Far beyond an int: capped, never converted as it is.
      {R"({"quality":1e300})", kMaxQuality},
      {R"({"quality":18446744073709551615})", kMaxQuality},
      {R"({"quality":9223372036854775807})", kMaxQuality},
  };
  // The trace names the JSON text of a failing row, and EXPECT_EQ lets the remaining rows run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(QualityParam(nlohmann::json::parse(c.params)), c.want);
  }
}

TEST(ChapterIDsParamTest, Table) {
  using Set = std::unordered_set<int64_t>;
  struct Case {
    const char* params;
    Set want;
  };
  // The parser holds non-negative integers as unsigned, so INT64_MAX takes the unsigned branch,
  // INT64_MIN the signed one and 12.0 the float one.
  const Case cases[] = {
      {R"({"chapter_ids":[12,"x",13]})", {12, 13}},
      {R"({"chapter_ids":[12.0]})", {12}},
      {R"({"chapter_ids":[12.5]})", {}},
      {R"({"chapter_ids":[1e300,-1e300]})", {}},
      {R"({"chapter_ids":[9223372036854775808.0]})", {}},
      {R"({"chapter_ids":[18446744073709551615]})", {}},
      {R"({"chapter_ids":[9223372036854775807]})", {INT64_MAX}},
      {R"({"chapter_ids":[-9223372036854775808]})", {INT64_MIN}},
      {R"({"chapter_ids":12})", {}},
      {R"({})", {}},
      {R"(null)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(ChapterIDsParam(nlohmann::json::parse(c.params)), c.want);
  }
}

}  // namespace
}  // namespace zv::jobs
