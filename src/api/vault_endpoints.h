// The vault endpoints under "/api/vault": setting up encryption, unlocking and locking
// encrypted videos by password, recovery key, recovery file or the desktop app's private key,
// changing the password, making a new recovery key or a recovery file, and queueing videos for
// encryption and decryption.
//
// A credential becomes the library's master key only for the request at hand and is wiped
// when it ends. Every check of a guessable credential (password, recovery key, recovery-file
// passphrase) runs in the lock's one turn for guesses, with its throttle.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/router.h"
#include "base/error.h"
#include "http/request.h"
#include "jobs/control.h"
#include "store/sealed_meta.h"
#include "store/video.h"

namespace zv::events {
class Broker;
}
namespace zv::library {
class Library;
}
namespace zv::store {
class Store;
}

namespace zv::lock {
class AuthState;
}

namespace zv::api {


struct VaultDeps {
  store::Store* store = nullptr;              // required
  events::Broker* broker = nullptr;           // null: no events
  lock::AuthState* auth = nullptr;                  // required: the turn for guesses
  jobs::Control* jobs = nullptr;              // required
  const library::Library* library = nullptr;  // null: no veils are made at unlock
  // Whether a request comes from the desktop app itself; unset: never.
  std::function<bool(const http::Request&)> native;
};

std::vector<Route> VaultRoutes(VaultDeps deps);

// {"setup", "password", "encrypted", "unlocked"}: the vault's summary, also in the bootstrap.
Result<nlohmann::ordered_json> VaultInfo(store::Store& store, const std::stop_token& stop);

// Forgets the keys of `ids` (of every unlocked video when empty), publishes the videos
// concerned and emits "library" {"vault": "locked"}; nothing is emitted when nothing was
// unlocked.
void LockEncrypted(store::Store& store, events::Broker* broker, const std::stop_token& stop,
                   const std::vector<std::string>& ids);

// Changes the sealed record of an encrypted video with `change` and seals it again under the
// video's key: 423 "unlock the video to edit it" while the key is locked or the record is not
// open.
Result<void> Reseal(store::Store& store, const std::stop_token& stop, const store::Video& v,
                    const std::function<void(store::SealedMeta&)>& change);

}  // namespace zv::api
