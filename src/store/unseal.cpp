#include <memory>

#include "store/store.h"
#include "vault/crypto.h"
#include "vault/state.h"

namespace zv::store {
namespace {

// An opened record as kept beside the video's key; its text is wiped when the key goes.
struct OpenedMeta final : vault::State::Opened {
  explicit OpenedMeta(SealedMeta m) : meta(std::move(m)) {}
  ~OpenedMeta() override {
    vault::WipeString(meta.title);
    vault::WipeString(meta.description);
    vault::WipeString(meta.original_name);
    if (meta.lqip) vault::WipeString(*meta.lqip);
    for (auto& [id, title] : meta.chapters) vault::WipeString(title);
    for (auto& [id, label] : meta.subtitles) vault::WipeString(label);
  }
  SealedMeta meta;
};

vault::State::OpenedPtr ParseOpened(std::string_view plain) {
  auto meta = ParseSealedMeta(plain);
  if (!meta) return nullptr;
  return std::make_shared<const OpenedMeta>(std::move(*meta));
}

}  // namespace

// A record that does not open or parse leaves the video locked: reads never fail for it.
void Store::Unseal(Video& v) const {
  if (!v.encrypted || !v.sealed) return;
  auto opened = vault_.OpenMeta(v.id, *v.sealed, ParseOpened);
  if (!opened) return;
  const auto* kept = dynamic_cast<const OpenedMeta*>(opened->get());
  if (kept == nullptr) return;
  const SealedMeta& meta = kept->meta;
  v.title = meta.title;
  v.description = meta.description;
  v.original_name = meta.original_name;
  v.lqip = meta.lqip;
  v.meta = meta;
}

}  // namespace zv::store
