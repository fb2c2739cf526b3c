#include "store/store.h"

namespace zv::store {

// Opening sealed metadata needs the vault's cipher, which this build does not have yet: an
// encrypted video therefore stays locked (title and text empty, history hidden) even when its
// data key is unlocked. This is the one place that will open it.
void Store::Unseal(Video& v) const { (void)v; }

}  // namespace zv::store
