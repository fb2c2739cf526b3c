#include "store/store.h"
#include "vault/keys.h"
#include "vault/state.h"

namespace zv::store {

// A record that does not open or parse leaves the video locked: reads never fail for it.
void Store::Unseal(Video& v) const {
  if (!v.encrypted || !v.sealed) return;
  auto key = vault_.Key(v.id);
  if (!key) return;
  auto plain = vault::OpenMeta(*key, *v.sealed);
  if (!plain) return;
  auto meta = ParseSealedMeta(*plain);
  vault::WipeString(*plain);
  if (!meta) return;
  v.title = meta->title;
  v.description = meta->description;
  v.original_name = meta->original_name;
  v.lqip = meta->lqip;
  v.meta = std::move(*meta);
}

}  // namespace zv::store
