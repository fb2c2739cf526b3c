// A real catalogue in a temporary folder with a Store over it, for tests of the store and of
// what is built on it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/open.h"
#include "store/store.h"
#include "vault/state.h"

namespace zv::store {

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("zv-store-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" +
            info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto pool = db::Open((dir_ / "zv.db").string());
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = std::move(*pool);
    store_ = std::make_unique<Store>(*pool_, vault_, Desktop::kNo);
  }
  void TearDown() override {
    store_.reset();
    pool_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs one statement with values, failing the test on error.
  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    auto c = pool_->Acquire();
    ASSERT_TRUE(c) << c.error().message();
    auto r = (*c)->Run(sql, args...);
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
  }
  // The first column of the first row as an integer (0 without a row).
  template <class... A>
  int64_t Int(std::string_view sql, const A&... args) {
    auto c = pool_->Acquire().value();
    auto stmt = c->Prepare(sql).value();
    stmt.BindAll(args...);
    return stmt.Step().value() ? stmt.Int(0) : 0;
  }
  template <class... A>
  std::string Text(std::string_view sql, const A&... args) {
    auto c = pool_->Acquire().value();
    auto stmt = c->Prepare(sql).value();
    stmt.BindAll(args...);
    return stmt.Step().value() ? stmt.Text(0) : std::string();
  }
  // A bare video row; `duration` 0 leaves the column NULL.
  void AddVideo(const std::string& id, const std::string& title = "video", double duration = 0) {
    Exec("INSERT INTO videos(id, title, status, created_at, updated_at) VALUES (?, ?, 'ready', 1, 1)",
         id, title);
    Exec("INSERT INTO videos_fts(rowid, title, description, tags) SELECT n, title, '', '' FROM "
         "videos WHERE id = ?", id);
    if (duration > 0) Exec("UPDATE videos SET duration = ? WHERE id = ?", duration, id);
  }

  std::stop_token st_;
  std::filesystem::path dir_;
  std::unique_ptr<db::Pool> pool_;
  vault::State vault_;
  std::unique_ptr<Store> store_;
};

}  // namespace zv::store
