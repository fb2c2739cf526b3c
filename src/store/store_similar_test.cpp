// The ranked listings against a plain reference: every video scored against every seed with
// strings throughout, as the rankings were first written. The store must give the very same
// ids, order, scores, reasons and totals on a generated catalogue, before and after changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <random>
#include <unordered_set>

#include "store/catalogue_fixture.h"
#include "store/similar.h"
#include "store/store.h"
#include "vault/keys.h"

namespace zv::store {
namespace {

namespace ref {

// Fills a database with a generated catalogue, works out each ranking a second time with plain
// documents and maps, and compares the store's answers with that. Reference reads the ready rows
// into an Index, whose Finish weighs title words and tags before Score rates pairs; SimilarTo and
// Recommended build the rankings on top, and ReferencePage cuts them into pages.
// ExpectSameAsReference runs all comparisons and is repeated as the catalogue changes. Scores are
// compared for exact equality, so even the order in which floating-point terms are added here
// matters.
struct Doc {
  std::string id;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<int64_t> category_id;
  bool favorite = false;
  std::optional<double> duration;
  std::optional<int64_t> width, height;
  int64_t created_at = 0;
  int64_t play_count = 0;
  std::optional<int64_t> last_watched_at;
  std::vector<std::string> words;
  std::string series;
  std::vector<int32_t> tokens;
  std::vector<int64_t> tags;
  double token_norm = 0;
  double tag_norm = 0;
};

// strong sums only the reasons proper. Closeness in time, duration and shape goes into score
// alone, so those cannot make a match by themselves.
struct Scored {
  std::string reason;
  double score = 0;
  double strong = 0;
};

// Weighted cosine likeness of two lists, which must both be sorted as they are walked in step. If
// a has weights 2 and 1, and b has only the item of weight 2, the result is 4 / (√5 · 2), about
// 0.89. The shared items come back heaviest first.
template <class T, class W>
double Overlap(const std::vector<T>& a, const std::vector<T>& b, W weight, double na, double nb,
               std::vector<T>* shared) {
  shared->clear();
  // An empty list has norm 0 and would lead to a division by zero below.
  if (na == 0 || nb == 0) return 0;
  double sum = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      sum += weight(*i) * weight(*i);
      shared->push_back(*i);
      ++i, ++j;
    }
  }
  if (sum == 0) {
    shared->clear();
    return 0;
  }
  // Stable, so that items of equal weight stay in id order; this decides which two names Join2
  // prints.
  std::stable_sort(shared->begin(), shared->end(),
                   [&](const T& x, const T& y) { return weight(x) > weight(y); });
  return sum / (na * nb);
}

// Joins the first two names at most: three names a, b, c give "a, b".
std::string Join2(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < 2; ++i) out += (i > 0 ? ", " : "") + names[i];
  return out;
}

// 0 is landscape, 1 portrait and 2 nearly square: 1920x1080 has ratio 1.78 and gives 0, 1080x1920
// has 0.56 and gives 1. The caller rules out a zero height.
int Shape(int64_t w, int64_t h) {
  double r = static_cast<double>(w) / static_cast<double>(h);
  return r > 1.05 ? 0 : r < 0.95 ? 1 : 2;
}

struct Index {
  std::vector<Doc> docs;
  // Positions in docs, so docs must not be reordered after it is filled.
  std::map<std::string, size_t> by_id;
  std::vector<std::string> token_names;
  std::map<std::string, int32_t> token_ids;
  std::vector<double> token_weights;
  std::map<int64_t, double> tag_weights;
  std::map<int64_t, std::string> tag_names, category_names;

  // A tag that no indexed video carries weighs nothing; this happens for the tags of a video
  // outside the index.
  double TagWeight(int64_t t) const {
    auto it = tag_weights.find(t);
    return it != tag_weights.end() ? it->second : 0.0;
  }

  // Runs once, after all documents and their tags are in place: it numbers the words, counts them,
  // then derives weights and at last norms. Rare items weigh more: with 240 documents a count of 1
  // gives ln(242), about 5.49, and a count of 240 gives about 0.70.
  void Finish() {
    const double n = static_cast<double>(docs.size());
    std::vector<int64_t> df;
    std::map<int64_t, int64_t> tag_df;
    for (auto& d : docs) {
      for (const auto& t : d.words) {
        // A new word gets the next free number, so token_names and df grow together and are
        // indexed by it.
        auto [it, added] = token_ids.try_emplace(t, static_cast<int32_t>(token_names.size()));
        if (added) {
          token_names.push_back(t);
          df.push_back(0);
        }
        ++df[it->second];
        d.tokens.push_back(it->second);
      }
      // Overlap needs both lists sorted.
      std::sort(d.tokens.begin(), d.tokens.end());
      std::sort(d.tags.begin(), d.tags.end());
      d.tags.erase(std::unique(d.tags.begin(), d.tags.end()), d.tags.end());
      for (int64_t t : d.tags) ++tag_df[t];
    }
    for (int64_t f : df) token_weights.push_back(std::log(1 + (n + 1) / static_cast<double>(f)));
    for (auto [t, f] : tag_df) tag_weights[t] = std::log(1 + (n + 1) / static_cast<double>(f));
    // A separate pass, as norms need the final weights, which depend on every document.
    for (auto& d : docs) Norms(d);
  }

  void Norms(Doc& d) const {
    double sum = 0;
    for (int32_t t : d.tokens) sum += token_weights[t] * token_weights[t];
    d.token_norm = std::sqrt(sum);
    sum = 0;
    for (int64_t t : d.tags) sum += TagWeight(t) * TagWeight(t);
    d.tag_norm = std::sqrt(sum);
  }

  // A document from outside the index, with the index's weights.
  // Its token norm sums in title order.
  void Prepare(Doc& d) const {
    std::sort(d.tags.begin(), d.tags.end());
    d.tags.erase(std::unique(d.tags.begin(), d.tags.end()), d.tags.end());
    // The tokens are still empty here, so only the tag norm of this call lasts; the token norm is
    // replaced at the end.
    Norms(d);
    double sum = 0;
    for (const auto& t : d.words) {
      // A word that the index has never seen has no number and no weight, so it is left out.
      if (auto it = token_ids.find(t); it != token_ids.end()) {
        d.tokens.push_back(it->second);
        sum += token_weights[it->second] * token_weights[it->second];
      }
    }
    std::sort(d.tokens.begin(), d.tokens.end());
    d.token_norm = std::sqrt(sum);
  }

  // Collects every reason that ties b to a, each with a weight. Their sum is the strong part, and
  // the heaviest one gives the text. The family relation depends on direction: "Clip of this
  // video" means that b was cut from a.
  Scored Score(const Doc& a, const Doc& b) const {
    Scored out;
    std::vector<std::pair<double, std::string>> parts;
    if (b.parent_id && *b.parent_id == a.id) {
      parts.emplace_back(6, "Clip of this video");
    } else if (a.parent_id && *a.parent_id == b.id) {
      parts.emplace_back(6, "The full video");
    } else if (a.parent_id && b.parent_id && *a.parent_id == *b.parent_id) {
      parts.emplace_back(5, "From the same video");
    }
    if (!a.series.empty() && a.series == b.series) parts.emplace_back(5.5, "Same series");
    std::vector<int64_t> tags;
    double t = Overlap(a.tags, b.tags, [&](int64_t x) { return TagWeight(x); }, a.tag_norm,
                       b.tag_norm, &tags);
    if (t > 0) {
      std::vector<std::string> names;
      // A tag with an empty name is left out of the text but still counts in tags.size() below.
      for (int64_t id : tags) {
        if (auto it = tag_names.find(id); it != tag_names.end() && !it->second.empty()) {
          names.push_back(it->second);
        }
      }
      // With t = 0.5 and two shared tags the part weighs 4 · 0.5 + 0.4 · 2 = 2.8.
      parts.emplace_back(4 * t + 0.4 * static_cast<double>(tags.size()), "Tagged " + Join2(names));
    }
    std::vector<int32_t> words;
    double o = Overlap(a.tokens, b.tokens, [&](int32_t x) { return token_weights[x]; },
                       a.token_norm, b.token_norm, &words);
    if (o > 0) {
      std::vector<std::string> names;
      for (int32_t id : words) names.push_back(token_names[id]);
      parts.emplace_back(5 * o, "Both mention " + Join2(names));
    }
    if (a.category_id && b.category_id && *a.category_id == *b.category_id) {
      auto it = category_names.find(*a.category_id);
      parts.emplace_back(1.5, "Also in " + (it != category_names.end() ? it->second : ""));
    }
    double best = 0;
    for (const auto& [w, text] : parts) {
      out.strong += w;
      // Only a strictly larger weight takes over, so among equal parts the one added first gives
      // the reason.
      if (out.reason.empty() || w > best) {
        best = w;
        out.reason = text;
      }
    }
    double time = 0;
    double d = std::fabs(static_cast<double>(a.created_at - b.created_at));
    // Within an hour the bonus falls in a straight line: half an hour apart gives 0.4, an hour or
    // more gives none.
    if (d < 3600000) time = 0.8 * (1 - d / 3600000);
    double total = out.strong + time;
    // With no reason and no closeness in time the pair scores 0, whatever the durations and shapes
    // would add.
    if (total == 0) return {};
    if (out.reason.empty()) out.reason = "Added around the same time";
    out.score = total;
    if (a.duration && b.duration && *a.duration > 0 && *b.duration > 0) {
      // The ratio of the shorter to the longer: 60 and 120 seconds add 0.2, equal lengths add 0.4.
      out.score += 0.4 * std::min(*a.duration, *b.duration) / std::max(*a.duration, *b.duration);
    }
    // Zero sizes are ruled out before Shape divides by the height.
    if (a.width && a.height && b.width && b.height && *a.width != 0 && *a.height != 0 &&
        *b.width != 0 && *b.height != 0 &&
        Shape(*a.width, *a.height) == Shape(*b.width, *b.height)) {
      out.score += 0.2;
    }
    return out;
  }
};

void Sort(std::vector<Recommendation>& list) {
  std::sort(list.begin(), list.end(), [](const Recommendation& x, const Recommendation& y) {
    if (x.score != y.score) return x.score > y.score;
    return x.id < y.id;
  });
}

bool WatchedWithin(const Doc& d, int64_t now, int64_t span) {
  return d.last_watched_at && now - *d.last_watched_at < span;
}

std::vector<Recommendation> SimilarTo(const Index& index, const Doc& self, int64_t now) {
  std::vector<Recommendation> main, weak;
  for (const auto& d : index.docs) {
    if (d.id == self.id) continue;
    Scored s = index.Score(self, d);
    // Closeness in time alone does not make a video similar.
    if (s.strong <= 0) continue;
    double score = s.score;
    if (WatchedWithin(d, now, 3 * 3600000)) score *= 0.35;
    (s.strong >= 0.5 ? main : weak).push_back({d.id, score, s.reason});
  }
  Sort(main);
  Sort(weak);
  // Weak matches only fill the list up to 24 and stay behind the strong ones, whatever their
  // scores.
  for (size_t i = 0; main.size() < 24 && i < weak.size(); ++i) main.push_back(weak[i]);
  return main;
}

std::vector<Recommendation> Recommended(const Index& index, int64_t now) {
  const double day = 86400000.0;
  // Points into index.docs, so the index must not change while the ranking is built.
  std::vector<std::pair<const Doc*, double>> seeds;
  std::vector<const Doc*> watched;
  for (const auto& d : index.docs) {
    if (d.last_watched_at) watched.push_back(&d);
  }
  // Stable, so that equal watch times keep row order, the same rule as the tie-break in the
  // store's RankForYou.
  std::stable_sort(watched.begin(), watched.end(), [](const Doc* x, const Doc* y) {
    return *x->last_watched_at > *y->last_watched_at;
  });
  for (size_t i = 0; i < watched.size() && i < 12; ++i) {
    double days = static_cast<double>(now - *watched[i]->last_watched_at) / day;
    seeds.emplace_back(watched[i], std::exp(-days / 21) / (1 + 0.25 * static_cast<double>(i)));
  }
  int favorites = 0;
  for (const auto& d : index.docs) {
    if (favorites < 6 && !d.last_watched_at && d.favorite) {
      seeds.emplace_back(&d, 0.35);
      ++favorites;
    }
  }
  std::vector<Recommendation> out;
  for (const auto& d : index.docs) {
    double f = 0, best = 0;
    std::string reason;
    bool is_seed = false;
    for (const auto& [seed, weight] : seeds) {
      // The address tells whether it is the same video, since the seeds point into the very vector
      // being walked.
      if (seed == &d) {
        is_seed = true;
        continue;
      }
      Scored s = index.Score(*seed, d);
      double score = s.strong < 0.5 ? s.score * 0.3 : s.score;
      f += score * weight;
      // Only a strong pair may name the reason, and among those the one that adds the most after
      // weighting.
      if (s.strong >= 0.5 && !s.reason.empty() && weight * score > best) {
        best = weight * score;
        if (s.reason.starts_with("Tagged")) {
          reason = s.reason;
        } else if (s.reason == "Same series") {
          reason = "Same series as " + seed->title;
        } else {
          reason = "Because you watched " + seed->title;
        }
      }
    }
    double age = static_cast<double>(now - d.created_at) / day;
    // With too little likeness in all, the text speaks of the video itself. The order of the tests
    // matters: a new unplayed video has fewer than three plays too, but must read as new.
    if (f <= 0.3 || reason.empty()) {
      reason = d.play_count == 0 && age < 14 ? "New in your library"
               : d.play_count < 3            ? "From your library"
                                             : "Popular in your library";
    }
    double score = 0.15 * std::log(1 + static_cast<double>(d.play_count)) +
                   0.6 * std::exp(-age / 10) + f;
    if (d.play_count == 0 && !d.last_watched_at) score *= 1.3;
    if (is_seed || WatchedWithin(d, now, 48 * 3600000)) score *= 0.2;
    out.push_back({d.id, score, reason});
  }
  Sort(out);
  return out;
}

}  // namespace ref

constexpr int64_t kDay = 86400000;
// The clock of the rankings: fixed, so that the reference and the store age videos alike.
int64_t g_now = 0;
// A plain function reading a global, so that SetClock can take its address while SetUp sets the
// time.
int64_t FixedNow() { return g_now; }

class RankedListsTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be checked here before going on.
    if (HasFatalFailure()) return;
    g_now = Store::Now();
    store_->SetClock(&FixedNow);
    Generate(240);
  }

  // Videos with words from a small vocabulary, numbered series, clips, tags, categories,
  // watch history, favourites, other statuses, the trash and encrypted rows.
  void Generate(int n) {
    // The fixed seed repeats the same numbers on each run. Each pick uses up the next one, so
    // adding or removing a call changes the rest of the catalogue, including the videos that the
    // tests address by id.
    std::mt19937 rng(7);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    const char* words[] = {"rome",  "trip",  "beach", "night", "cooking", "garden", "harbour",
                           "snow",  "alpine", "city", "market", "river",  "sunset", "1999",
                           "drone", "family", "party", "lisbon", "kitchen", "bread"};
    // The empty name reaches the branch in Score where a shared tag counts but is not named.
    for (const char* t : {"Beach", "Family", "Drone", "", "Food", "Sea"}) {
      Exec("INSERT INTO tags(name, created_at) VALUES (?, 1)", std::string(t));
    }
    Exec("INSERT INTO categories(name, created_at) VALUES ('Travel', 1), ('Home', 1)");
    std::string series;
    int episode = 0;
    for (int i = 0; i < n; ++i) {
      std::string id = "v" + std::to_string(1000 + i);
      std::string title;
      // Goes on with the current series seven times in ten, in one of two spellings: after "rome
      // trip part 1" comes "rome trip (2)" or "rome trip part 2".
      if (episode > 0 && pick(10) < 7) {
        bool paren = pick(2) == 0;
        title = series + (paren ? " (" : " part ") + std::to_string(++episode) + (paren ? ")" : "");
      } else {
        for (int w = 1 + pick(4); w > 0; --w) title += std::string(title.empty() ? "" : " ") + words[pick(20)];
        episode = 0;
        if (pick(8) == 0) {
          series = title;
          episode = 1;
          title += " part 1";
        }
      }
      // Up to 60 days back in whole hours, less up to another hour in milliseconds, so creation
      // times rarely coincide.
      int64_t created = g_now - static_cast<int64_t>(pick(60 * 24)) * 3600000 - pick(3600000);
      // Six of the eight entries are "ready", so about a quarter of the videos start outside the
      // index.
      const char* statuses[] = {"ready", "ready", "ready", "ready", "ready", "ready", "pending",
                                "error"};
      Exec("INSERT INTO videos(id, kind, title, status, created_at, updated_at) VALUES (?, ?, "
           "?, ?, ?, ?)",
           id, "video", title, std::string(statuses[pick(8)]), created, created);
      // The parent is drawn from the videos made earlier, so it exists and is never the clip
      // itself.
      if (i > 5 && pick(8) == 0) {
        Exec("UPDATE videos SET kind = 'clip', parent_id = ? WHERE id = ?",
             "v" + std::to_string(1000 + pick(i)), id);
      }
      if (pick(3) > 0) {
        Exec("UPDATE videos SET duration = ?, width = ?, height = ? WHERE id = ?",
             30.0 + pick(600), pick(4) ? 1920 : 1080, pick(4) ? 1080 : 1920, id);
      }
      if (pick(2) == 0) Exec("UPDATE videos SET category_id = ? WHERE id = ?", 1 + pick(2), id);
      if (pick(12) == 0) Exec("UPDATE videos SET favorite = 1 WHERE id = ?", id);
      if (pick(20) == 0) Exec("UPDATE videos SET deleted_at = 1 WHERE id = ?", id);
      if (pick(5) == 0) {
        // The play count may be 0 although a watch time is set, which tests that the bonus for
        // unseen videos looks at both.
        Exec("UPDATE videos SET play_count = ?, last_watched_at = ? WHERE id = ?", pick(5),
             g_now - static_cast<int64_t>(pick(40 * 24)) * 3600000 - 60000, id);
      }
      for (int t = pick(4); t > 0; --t) {
        // The same tag may be drawn twice for one video; OR IGNORE drops the repeat. The ids 1 to
        // 6 are the six tags inserted above.
        Exec("INSERT OR IGNORE INTO video_tags(video_id, tag_id) VALUES (?, ?)", id,
             1 + pick(6));
      }
    }
    // Videos that share nothing with any seed: a new one and a popular one.
    Exec("INSERT INTO videos(id, title, status, created_at, updated_at) VALUES ('v2000', "
         "'Quokka', 'ready', ?, 1), ('v2001', 'Narwhal', 'ready', ?, 1)",
         g_now - 2 * kDay, g_now - 300 * kDay);
    Exec("UPDATE videos SET play_count = 5 WHERE id = 'v2001'");
    // Two encrypted videos: one whose key is unlocked, one locked.
    master_ = vault::NewMasterKey();
    for (const char* id : {"v1003", "v1004"}) {
      // The title has to be read before MarkEncrypted, as it goes into the sealed meta.
      std::string title = Text("SELECT title FROM videos WHERE id = ?", std::string(id));
      SealedMeta m{title, "", "", std::nullopt, {}};
      ASSERT_TRUE(store_->MarkEncrypted(
          st_, id, vault::WrapDataKey(master_.public_key, dek_).value(),
          vault::SealMeta(dek_, ToJson(m)), std::nullopt));
      // The generator may have left either video pending, failed or in the trash; this makes sure
      // that both are in the index.
      Exec("UPDATE videos SET status = 'ready', deleted_at = NULL WHERE id = ?", std::string(id));
    }
    // Only v1003 gets its key, so v1004 stays locked and ranks without a title. A copy is handed
    // over because the test needs dek_ again later.
    vault_.Put("v1003", dek_.Copy());
  }

  // The reference index, read from the rows as the rankings were first written.
  ref::Index Reference() {
    ref::Index index;
    auto c = pool_->Acquire().value();
    auto s = c->Prepare("SELECT v.id, v.parent_id, v.title, v.category_id, v.favorite, "
                        "v.duration, v.width, v.height, v.created_at, v.play_count, "
                        "v.last_watched_at, v.encrypted FROM videos v WHERE v.deleted_at IS "
                        "NULL AND v.status = 'ready'")
                 .value();
    while (s.Step().value()) {
      ref::Doc d;
      d.id = s.Text(0);
      d.parent_id = s.OptText(1);
      d.title = s.Text(2);
      d.category_id = s.OptInt(3);
      d.favorite = s.Int(4) != 0;
      d.duration = s.OptDouble(5);
      d.width = s.OptInt(6);
      d.height = s.OptInt(7);
      d.created_at = s.Int(8);
      d.play_count = s.Int(9);
      d.last_watched_at = s.OptInt(10);
      // The title column does not serve for an encrypted row, so the title comes from GetVideo,
      // and a locked video counts as untitled.
      if (s.Int(11) != 0) {
        Video v = store_->GetVideo(st_, d.id).value();
        d.title = v.locked() ? "" : v.title;
      }
      d.words = TitleTokens(d.title);
      d.series = SeriesName(d.title);
      index.by_id[d.id] = index.docs.size();
      index.docs.push_back(std::move(d));
    }
    auto links = c->Prepare("SELECT video_id, tag_id FROM video_tags").value();
    while (links.Step().value()) {
      auto it = index.by_id.find(links.Text(0));
      // Links of videos that are in the trash or not ready have no document here and are skipped.
      if (it != index.by_id.end()) index.docs[it->second].tags.push_back(links.Int(1));
    }
    auto tags = c->Prepare("SELECT id, name FROM tags").value();
    while (tags.Step().value()) index.tag_names[tags.Int(0)] = tags.Text(1);
    auto cats = c->Prepare("SELECT id, name FROM categories").value();
    while (cats.Step().value()) index.category_names[cats.Int(0)] = cats.Text(1);
    index.Finish();
    return index;
  }

  // A video missing from the index is built from GetVideo and prepared with the index's weights.
  // It is not added to the index, so it changes no counts.
  std::vector<Recommendation> ReferenceSimilarTo(const ref::Index& index, const std::string& id) {
    if (auto it = index.by_id.find(id); it != index.by_id.end()) {
      return ref::SimilarTo(index, index.docs[it->second], g_now);
    }
    Video v = store_->GetVideo(st_, id).value();
    ref::Doc d;
    d.id = v.id;
    d.parent_id = v.parent_id;
    d.title = v.locked() ? "" : v.title;
    d.category_id = v.category_id;
    d.duration = v.duration;
    d.width = v.width;
    d.height = v.height;
    d.created_at = v.created_at;
    d.words = TitleTokens(d.title);
    d.series = SeriesName(d.title);
    d.tags = v.tag_ids;
    index.Prepare(d);
    return ref::SimilarTo(index, d, g_now);
  }

  // The page that the ranked listing gives for `ranking`: the ranked matching ids first, then
  // the other matching ones in row order.
  RankedPage ReferencePage(const std::vector<Recommendation>& ranking, int64_t offset,
                           int64_t limit, Query q) {
    RankedPage page;
    std::map<std::string, std::string> reasons;
    for (const auto& r : ranking) reasons.emplace(r.id, r.reason);
    auto with_reasons = [&](std::vector<VideoLite> items) {
      for (const auto& v : items) {
        if (auto it = reasons.find(v.id); it != reasons.end() && !it->second.empty()) {
          page.reasons[v.id] = it->second;
        }
      }
      page.items = std::move(items);
    };
    if (!q.like.empty()) {
      // An empty ranking would leave q.ids empty, which filters nothing, so the page must be
      // returned first.
      if (ranking.empty()) return page;
      for (const auto& r : ranking) q.ids.push_back(r.id);
      if (q.kind.empty()) q.kind = "all";
      if (!q.sort.empty() && q.sort != "similar" && q.sort != "recommended") {
        VideoPage listed = store_->ListVideos(st_, offset, limit, q).value();
        page.total = listed.total;
        with_reasons(std::move(listed.items));
        return page;
      }
    }
    // Without sort and like, ListVideos acts as a plain filter. The large limit takes in the whole
    // catalogue of 242 videos, so the result serves as the set of matching ids.
    q.sort.clear();
    q.like.clear();
    std::unordered_set<std::string> matching;
    VideoPage all = store_->ListVideos(st_, 0, 100000, q).value();
    for (const auto& v : all.items) matching.insert(v.id);
    std::vector<std::string> order;
    std::unordered_set<std::string> ranked;
    for (const auto& r : ranking) {
      ranked.insert(r.id);
      if (matching.contains(r.id)) order.push_back(r.id);
    }
    auto c = pool_->Acquire().value();
    auto s = c->Prepare("SELECT id FROM videos ORDER BY n").value();
    while (s.Step().value()) {
      std::string id = s.Text(0);
      if (matching.contains(id) && !ranked.contains(id)) order.push_back(id);
    }
    page.total = static_cast<int64_t>(order.size());
    std::vector<VideoLite> items;
    // An offset past the total gives no items, while the total stays set.
    for (int64_t i = offset; i < std::min(offset + limit, page.total); ++i) {
      items.push_back(store_->GetLite(st_, order[static_cast<size_t>(i)]).value());
    }
    with_reasons(std::move(items));
    return page;
  }

  // Every ranking and a table of ranked pages agree with the reference.
  void ExpectSameAsReference(const std::string& when) {
    SCOPED_TRACE(when);
    ref::Index index = Reference();
    auto same = [](const std::vector<Recommendation>& got, const std::vector<Recommendation>& want,
                   const std::string& what) {
      // Leaves only the lambda when the sizes differ, which keeps the loop from reading past the
      // shorter list; the comparisons after it still run.
      ASSERT_EQ(got.size(), want.size()) << what;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << what << " #" << i;
        EXPECT_EQ(got[i].score, want[i].score) << what << " #" << i;
        EXPECT_EQ(got[i].reason, want[i].reason) << what << " #" << i;
      }
    };
    std::vector<Recommendation> recommended = ref::Recommended(index, g_now);
    same(store_->Recommended(st_).value(), recommended, "recommended");
    // The catalogue gives every kind of reason.
    std::set<std::string> kinds;
    // The first word tells the kinds of reason apart. All six must occur, so a change to Generate
    // that loses one fails here instead of quietly testing less.
    for (const auto& r : recommended) kinds.insert(r.reason.substr(0, r.reason.find(' ')));
    EXPECT_EQ(kinds, (std::set<std::string>{"Because", "From", "New", "Popular", "Same", "Tagged"}));
    std::vector<std::string> ids;
    {
      auto c = pool_->Acquire().value();
      auto s = c->Prepare("SELECT id FROM videos ORDER BY n").value();
      while (s.Step().value()) ids.push_back(s.Text(0));
    }
    // Covers every row, also those in the trash or not ready, so the path for starting videos
    // outside the index is tested too.
    for (const auto& id : ids) same(store_->SimilarTo(st_, id).value(), ReferenceSimilarTo(index, id), "like " + id);

    auto q = [](auto&& fill) {
      Query x;
      fill(x);
      return x;
    };
    const std::string like = "v1010";
    const std::string trashed = Text("SELECT id FROM videos WHERE deleted_at IS NOT NULL");
    const Query queries[] = {
        q([](Query& x) { x.sort = "recommended"; }),
        q([](Query& x) { x.sort = "recommended"; x.status = "ready"; }),
        q([](Query& x) { x.sort = "recommended"; x.status = "error"; }),
        q([](Query& x) { x.sort = "recommended"; x.kind = "all"; x.tags = {1, 2}; }),
        q([](Query& x) { x.sort = "recommended"; x.favorite = true; }),
        q([](Query& x) { x.sort = "recommended"; x.q = "rome"; }),
        q([](Query& x) { x.sort = "recommended"; x.trash = true; }),
        q([&](Query& x) { x.like = like; }),
        q([&](Query& x) { x.like = like; x.kind = "all"; x.status = "ready"; }),
        q([&](Query& x) { x.like = like; x.sort = "added"; }),
        q([&](Query& x) { x.like = like; x.sort = "similar"; x.category_id = 1; }),
        q([&](Query& x) { x.like = trashed; x.kind = "all"; }),
        q([&](Query& x) { x.like = "v1003"; x.kind = "all"; }),
    };
    // Includes a page that does not start at a multiple of its size, one that may run beyond the
    // ranked videos, and one past all 242 rows, where only the total remains.
    const std::pair<int64_t, int64_t> pages[] = {{0, 12}, {0, 60}, {7, 7}, {24, 24}, {200, 60},
                                                 {1000, 10}};
    for (size_t i = 0; i < std::size(queries); ++i) {
      const Query& query = queries[i];
      // Every recommended query shares one ranking, since the filters apply to the page and not to
      // the scores.
      auto ranking = query.like.empty() ? recommended : ReferenceSimilarTo(index, query.like);
      for (auto [offset, limit] : pages) {
        std::string name = "query " + std::to_string(i) + " at " + std::to_string(offset);
        RankedPage got = store_->ListRanked(st_, offset, limit, query).value();
        RankedPage want = ReferencePage(ranking, offset, limit, query);
        EXPECT_EQ(got.total, want.total) << name;
        std::vector<std::string> got_ids, want_ids;
        for (const auto& v : got.items) got_ids.push_back(v.id);
        for (const auto& v : want.items) want_ids.push_back(v.id);
        EXPECT_EQ(got_ids, want_ids) << name;
        EXPECT_EQ(got.reasons, want.reasons) << name;
      }
    }
  }

  vault::MasterKey master_;
  vault::SecretBytes dek_ = vault::NewDataKey();
};

// The steps build on each other in one catalogue: first with one key unlocked, then with all
// locked, after plays, after edits, and unlocked again. A store that kept a stale index or stale
// stats would differ from the reference, which is read afresh each time.
TEST_F(RankedListsTest, GiveTheSameAnswersAsThePlainReference) {
  ExpectSameAsReference("as generated");
  // Without an unsealed title the index is kept between requests.
  vault_.Forget("v1003");
  ExpectSameAsReference("with every key locked");

  // Plays change the seeds, not what the index holds.
  for (const char* id : {"v1020", "v1030", "v1020"}) {
    WatchReport play{id, {{0, 10}}, {}, true, 100, 10};
    ASSERT_TRUE(store_->AddWatch(st_, play));
    ExpectSameAsReference(std::string("after a play of ") + id);
  }
  // Each of these alters something that the index holds: a title, the tags of a video, which
  // videos are in it, and the name of a tag.
  Exec("UPDATE videos SET title = 'Harbour night lisbon part 3' WHERE id = 'v1021'");
  ASSERT_TRUE(store_->SetTags(st_, "v1022", {"Beach", "Storm"}));
  Exec("UPDATE videos SET deleted_at = 5 WHERE id = 'v1023'");
  Exec("UPDATE tags SET name = 'Shore' WHERE name = 'Beach'");
  ExpectSameAsReference("after changes");
  // No row changes here, only the vault, so the store has to notice the key itself to bring the
  // title back into the ranking.
  vault_.Put("v1003", dek_.Copy());
  ExpectSameAsReference("with the key unlocked again");
}

}  // namespace
}  // namespace zv::store
