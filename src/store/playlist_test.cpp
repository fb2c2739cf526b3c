/*
 * Runs the playlist operations of a Store against a real catalogue: automatic pinning, positions
 * of items, trashed videos, reordering, and failed creation. Results are read back partly through
 * the Store and partly by direct SQL, which also shows stored rows and positions that the Store's
 * answers leave out. Several tests are sequences in which a step depends on the state left by the
 * one before.
 */
#include "store/playlist.h"

#include <gtest/gtest.h>

#include "store/catalogue_fixture.h"

namespace zv::store {
namespace {

class PlaylistTest : public CatalogueTest {
 protected:
  // Item ids are assigned by the store, so the order of a playlist is compared by its video ids.
  std::vector<std::string> ItemVideos(const Playlist& p) {
    std::vector<std::string> ids;
    for (const auto& item : p.items) ids.push_back(item.video.id);
    return ids;
  }
};

TEST_F(PlaylistTest, AtMostThreeArePinnedAutomatically) {
  for (auto id : {"pl000000001", "pl000000002", "pl000000003", "pl000000004"}) {
    ASSERT_TRUE(store_->CreatePlaylist(st_, id, "p", "", {}));
  }
  // The first three playlists take the automatic pins, and the fourth is created unpinned.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM playlists WHERE pinned = 1"), 3);
  EXPECT_FALSE(store_->PlaylistLiteByID(st_, "pl000000004")->pinned);
  // Unpinning one leaves two pinned, so the next playlist created gets the free pin. The fourth is
  // not pinned in its place.
  ASSERT_TRUE(store_->PinPlaylist(st_, "pl000000002", false));
  ASSERT_TRUE(store_->CreatePlaylist(st_, "pl000000005", "p", "", {}));
  EXPECT_TRUE(store_->PlaylistLiteByID(st_, "pl000000005")->pinned);
  ASSERT_TRUE(store_->PinPlaylist(st_, "pl000000004", true));  // no limit by hand
  EXPECT_EQ(Int("SELECT COUNT(*) FROM playlists WHERE pinned = 1"), 4);
}

TEST_F(PlaylistTest, MissingIdsUseUpTheirPositions) {
  AddVideo("vid0000000a", "a", 10);
  AddVideo("vid0000000b", "b", 20.5);
  ASSERT_TRUE(store_->CreatePlaylist(st_, "pl000000001", "Mix", "desc", {}));
  ASSERT_TRUE(store_->AppendToPlaylist(st_, "pl000000001", {"vid0000000a", "missing", "vid0000000b"}));
  // The unknown id adds no item but still takes position 2, so the second video lands on 3.
  // Positions are real numbers, hence "1.0".
  EXPECT_EQ(Text("SELECT group_concat(position, ',') FROM (SELECT position FROM playlist_items "
                 "ORDER BY position)"),
            "1.0,3.0");
  // A video may be in a playlist more than once, and each item counts: 10 + 20.5 + 10 gives the
  // 40.5 expected below.
  ASSERT_TRUE(store_->AppendToPlaylist(st_, "pl000000001", {"vid0000000a"}));  // again
  auto p = store_->GetPlaylist(st_, "pl000000001");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(ItemVideos(*p), (std::vector<std::string>{"vid0000000a", "vid0000000b", "vid0000000a"}));
  EXPECT_EQ(p->lite.count, 3);
  EXPECT_DOUBLE_EQ(p->lite.duration, 40.5);
  ASSERT_TRUE(p->lite.cover);
  EXPECT_EQ(p->lite.cover->id, "vid0000000a");
  auto j = ToJson(*p);
  std::vector<std::string> keys;
  // The JSON type keeps insertion order, so this also checks that the items come after the keys of
  // the list shape.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "count", "duration",
                                            "cover", "updated_at", "pinned", "items"}));
  EXPECT_EQ(j["items"][0]["video"]["id"], "vid0000000a");
  EXPECT_EQ(j["items"][0].begin().key(), "item_id");
}

TEST_F(PlaylistTest, ItemsOfTrashedVideosAreHiddenButKept) {
  AddVideo("vid0000000a", "a", 10);
  ASSERT_TRUE(store_->CreatePlaylist(st_, "pl000000001", "Mix", "", {"vid0000000a"}));
  // Trashing only sets a column; the playlist item itself is not touched, which is why clearing
  // the column brings it back.
  Exec("UPDATE videos SET deleted_at = 1");
  auto p = store_->GetPlaylist(st_, "pl000000001").value();
  EXPECT_EQ(p.lite.count, 0);
  EXPECT_EQ(p.lite.duration, 0);
  EXPECT_FALSE(p.lite.cover);
  EXPECT_TRUE(p.items.empty());
  EXPECT_TRUE(ToJson(p)["cover"].is_null());
  Exec("UPDATE videos SET deleted_at = NULL");
  EXPECT_EQ(store_->GetPlaylist(st_, "pl000000001")->items.size(), 1u);
}

TEST_F(PlaylistTest, ReorderRemoveAndUpdate) {
  for (auto id : {"vid0000000a", "vid0000000b", "vid0000000c"}) AddVideo(id);
  ASSERT_TRUE(store_->CreatePlaylist(st_, "pl000000001", "Mix", "",
                                     {"vid0000000a", "vid0000000b", "vid0000000c"}));
  ASSERT_TRUE(store_->CreatePlaylist(st_, "pl000000002", "Other", "", {"vid0000000a"}));
  auto items = store_->GetPlaylist(st_, "pl000000001")->items;
  // An item of another playlist, used below to check that reordering and removal stay within the
  // playlist named in the call.
  int64_t foreign = store_->GetPlaylist(st_, "pl000000002")->items[0].item_id;
  // Listing only c then a: they get 1 and 2; b keeps 2; another playlist's item is untouched.
  ASSERT_TRUE(store_->ReorderPlaylist(st_, "pl000000001", {items[2].item_id, items[0].item_id,
                                                           foreign, 999}));
  // Third in the list, it would have moved to 3 had the reorder reached it.
  EXPECT_EQ(Text("SELECT position FROM playlist_items WHERE id = ?", foreign), "1.0");
  auto p = store_->GetPlaylist(st_, "pl000000001").value();
  // The first and second videos now share position 2, and the tie comes out with the earlier item
  // first.
  EXPECT_EQ(ItemVideos(p), (std::vector<std::string>{"vid0000000c", "vid0000000a", "vid0000000b"}));

  // Set far into the past so that the removal's new time is certain to be greater, however fast
  // the test runs.
  Exec("UPDATE playlists SET updated_at = 1");
  ASSERT_TRUE(store_->RemovePlaylistItem(st_, "pl000000001", items[1].item_id));
  // Naming an item of another playlist succeeds but removes nothing, as the two sizes show.
  ASSERT_TRUE(store_->RemovePlaylistItem(st_, "pl000000001", foreign));  // not this playlist's
  EXPECT_EQ(store_->GetPlaylist(st_, "pl000000001")->items.size(), 2u);
  EXPECT_EQ(store_->GetPlaylist(st_, "pl000000002")->items.size(), 1u);
  EXPECT_GT(store_->PlaylistLiteByID(st_, "pl000000001")->updated_at, 1);

  // An absent name means unchanged, so only the description is replaced.
  ASSERT_TRUE(store_->UpdatePlaylist(st_, "pl000000001", std::nullopt, std::string("new desc")));
  auto lite = store_->PlaylistLiteByID(st_, "pl000000001").value();
  EXPECT_EQ(lite.name, "Mix");
  EXPECT_EQ(lite.description, "new desc");
  // Most recently changed first.
  EXPECT_EQ(store_->Playlists(st_).value()[0].id, "pl000000001");
  ASSERT_TRUE(store_->DeletePlaylist(st_, "pl000000001"));
  EXPECT_TRUE(store_->GetPlaylist(st_, "pl000000001").error().Is(ErrorKind::kNotFound));
  // Counted by SQL because the playlist can no longer be fetched, and items left behind would go
  // unnoticed.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM playlist_items WHERE playlist_id = 'pl000000001'"), 0);
}

TEST_F(PlaylistTest, FailedCreateLeavesNothing) {
  ASSERT_TRUE(store_->CreatePlaylist(st_, "pl000000001", "Mix", "", {}));
  // The id is already taken. The call must fail without overwriting the name of the existing
  // playlist.
  EXPECT_FALSE(store_->CreatePlaylist(st_, "pl000000001", "Again", "", {}));
  EXPECT_EQ(store_->PlaylistLiteByID(st_, "pl000000001")->name, "Mix");
}

}  // namespace
}  // namespace zv::store
