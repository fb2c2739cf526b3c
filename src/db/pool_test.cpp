#include "db/pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "db/no_wait.h"

namespace zv::db {
namespace {

// Inside a NoWaitScope only an idle connection is lent; anything else fails at once and says
// so, where outside the scope the same Acquire would open a connection or wait for one.
TEST(PoolTest, NoWaitScopeLendsOnlyIdleConnections) {
  auto dir = std::filesystem::temp_directory_path() / ("zv-pool-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "zv.db").string();
  std::ofstream(path).flush();  // connections open an existing file only
  Pool pool(path, 1);
  {
    NoWaitScope no_wait;
    EXPECT_FALSE(pool.Acquire());  // none opened yet
    EXPECT_TRUE(no_wait.would_have_waited());
  }
  {
    auto lease = pool.Acquire();  // opens the only connection
    ASSERT_TRUE(lease) << lease.error().message();
    NoWaitScope no_wait;
    EXPECT_FALSE(pool.Acquire());  // lent out
    EXPECT_TRUE(no_wait.would_have_waited());
  }
  {
    NoWaitScope outer;
    {
      NoWaitScope inner;
      EXPECT_TRUE(pool.Acquire());  // idle again
      EXPECT_FALSE(inner.would_have_waited());
    }
    EXPECT_FALSE(outer.would_have_waited());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zv::db
