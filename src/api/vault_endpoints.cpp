/*
 * Answers the requests that set up, open and change the encryption of a video library. The stored
 * setup holds a public key and wrappings of the matching private key, the master key, so changing
 * a credential rewraps that one key and leaves the videos as they are. Handlers that take a
 * credential pass it to MasterKey, which accepts it only if the key it yields matches the stored
 * public key. Unlocking uses the master key to unwrap the data keys of single videos into the
 * store's vault, where locking, resealing and queueing a decryption look for them. Handlers that
 * write the setup read it again under one mutex first.
 */
#include "api/vault_endpoints.h"

#include <mutex>

#include "lock/auth.h"
#include "api/body.h"
#include "api/json.h"
#include "api/videos.h"
#include "base/file.h"
#include "base/log.h"
#include "events/broker.h"
#include "library/library.h"
#include "library/names.h"
#include "media/veil.h"
#include "store/store.h"
#include "vault/encoding.h"
#include "vault/encrypted_file.h"
#include "vault/keys.h"
#include "vault/recovery_file.h"
#include "vault/state.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;

// Applies to credentials being chosen: the setup password, a new password and a recovery-file
// passphrase. A password given to unlock with is not measured.
constexpr size_t kMinPassword = 8;
// 64 << 20 is 67,108,864 bytes, the limit RefreshVeil hands to the read of an encrypted poster.
constexpr uint64_t kMaxPosterBytes = 64 << 20;
constexpr std::string_view kRecoveryFileName = "zv Recovery Key.zvkey";

Error NotSetUp() { return Error::Invalid("encryption isn't set up"); }
// A wrong private key, password and recovery key all get this same answer.
Error DidNotUnlock() { return Error::Forbidden("that didn't unlock it"); }

// The credential members of a request body; an empty text counts as absent.
struct Credential {
  std::string password;
  std::string recovery;
  std::string private_key;
  // Runs on every way out of a handler, including the early returns of ZV_TRY. Declaring it also
  // removes the implicit move, so passing a Credential on copies the texts, and each copy wipes
  // its own.
  ~Credential() {
    vault::WipeString(password);
    vault::WipeString(recovery);
    vault::WipeString(private_key);
  }
};

// A missing member and an empty text both end up as "". A member of the wrong type fails the whole
// request, and the texts read before it are wiped as c goes out of scope.
Result<Credential> CredentialOf(const ojson& body) {
  Credential c;
  c.password = ZV_TRY(OptString(body, "password")).value_or("");
  c.recovery = ZV_TRY(OptString(body, "recovery")).value_or("");
  c.private_key = ZV_TRY(OptString(body, "private_key")).value_or("");
  return c;
}

// Whether `candidate` is the private key of the library whose public key is `pub` (standard
// base64, as stored).
bool Opens(const Result<vault::SecretBytes>& candidate, std::string_view pub) {
  // An unwrapping that failed counts as a wrong credential, not as an error of its own.
  if (!candidate) return false;
  auto public_key = vault::PublicFor(*candidate);
  // The comparison is between texts, so this must encode with the same alphabet that Setup used
  // for kv.pub.
  return public_key && vault::Base64Encode(*public_key, vault::B64::kStd) == pub;
}

// Keeps duplicates: an id present in both lists appears twice in the result.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A single instance stands behind all the vault routes, so handlers running at the same time share
// its members.
class VaultApi {
 public:
  // d has been moved from by the time st_ and auth_ are bound, so they read d_. That works because
  // d_ is declared before them and members are initialised in declaration order.
  explicit VaultApi(VaultDeps d) : d_(std::move(d)), st_(*d_.store), auth_(*d_.auth) {}

  Result<Response> Info(const Request& req, std::stop_token stop) {
    return WriteJSON(req, 200, ZV_TRY(VaultInfo(st_, stop)));
  }

  // Makes the key pair and a recovery key, wraps the private key for the recovery key and for the
  // password if one was given, and stores it all in one write. The recovery key's text goes out in
  // this answer and is stored only as a wrapping; the desktop app also gets the private key.
  Result<Response> Setup(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    std::string password = ZV_TRY(OptString(body, "password")).value_or("");
    const bool native = Native(req);
    // Held from the check of kv.pub to the write. Without it two setups at once could both find no
    // public key, and the second would replace the first, whose recovery key had already been
    // handed out.
    std::lock_guard lock(write_mu_);
    store::VaultKV kv = ZV_TRY(st_.VaultSetup(stop));
    if (!kv.pub.empty()) return Fail(Error::Conflict("encryption is already set up"));
    // The desktop app may leave the password out because it receives the private key below.
    // kv.password then stays empty, which MasterKey reports as no password set.
    if (password.empty() && !native) {
      return Fail(Error::Invalid("choose a password to unlock encrypted videos with"));
    }
    if (!password.empty() && password.size() < kMinPassword) {
      vault::WipeString(password);
      return Fail(Error::Invalid("use at least 8 characters"));
    }
    vault::MasterKey master = vault::NewMasterKey();
    vault::RecoveryKey recovery = vault::NewRecoveryKey();
    kv.pub = vault::Base64Encode(master.public_key, vault::B64::kStd);
    kv.recovery = vault::Base64Encode(vault::WrapWithRecovery(recovery.bytes, master.private_key),
                                      vault::B64::kStd);
    if (!password.empty()) {
      // The result is kept aside so that the password is wiped before ZV_TRY can return on a
      // failed wrapping.
      auto wrapped = vault::WrapWithPassword(password, master.private_key);
      vault::WipeString(password);
      kv.password = ZV_TRY(std::move(wrapped));
    }
    // Comes before the answer is built: if the write fails, the client sees an error and no
    // recovery key that opens nothing.
    ZV_TRY(st_.SetVaultKV(stop, kv));
    ojson out{{"recovery_key", recovery.display}};
    if (native) out["private_key"] = PrivateKeyText(master.private_key);
    vault::WipeString(recovery.display);
    return WriteJSON(req, 200, out);
  }

  // Opens the named videos together with their encrypted clips, or every encrypted video with
  // "all", in which case "ids" is ignored. The answer counts only the videos this request opened.
  Result<Response> Unlock(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    const std::vector<std::string> ids = ZV_TRY(StringList(body, "ids"));
    const bool all = ZV_TRY(OptBool(body, "all")).value_or(false);
    Credential cred = ZV_TRY(CredentialOf(body));
    // Also guards the lookup below, where an empty list means every encrypted video: past this
    // point wanted is empty only when "all" was asked. Standing before MasterKey, it spends no
    // guess on an empty request.
    if (!all && ids.empty()) return Fail(Error::Invalid("nothing to unlock"));
    vault::SecretBytes master = ZV_TRY(MasterKey(req, stop, cred));

    std::vector<std::string> wanted;
    if (!all) wanted = Joined(ids, ZV_TRY(st_.EncryptedClipsOf(stop, ids)));
    const auto wrapped = ZV_TRY(st_.EncryptedKeys(stop, wanted));
    std::vector<std::string> opened;
    for (const auto& [id, key] : wrapped) {
      // A video that is already open keeps its key and isn't counted, so repeating an unlock of
      // three videos answers 3 and then 0.
      if (st_.vault().Key(id)) continue;
      auto data_key = vault::UnwrapDataKey(master, key);
      // One key that won't unwrap leaves that video locked and doesn't stop the others.
      if (!data_key) continue;
      st_.vault().Put(id, std::move(*data_key));
      opened.push_back(id);
    }
    // The steps from here on need only the data keys, so the master key goes as soon as the loop
    // is done.
    master.Wipe();
    // A decryption may be waiting in the queue for one of these keys.
    if (!opened.empty()) d_.jobs->Wake();
    // Veils are stored for all opened videos first, so each video is published after its veil has
    // been dealt with.
    for (const std::string& id : opened) RefreshVeil(stop, id);
    for (const std::string& id : opened) PublishVideo(st_, d_.broker, stop, id);
    PublishLibrary("unlocked");
    return WriteJSON(req, 200, ojson{{"unlocked", opened.size()}});
  }

  // Asks for no credential. Naming a video also locks its encrypted clips; an empty list of ids
  // locks everything.
  Result<Response> Lock(const Request& req, std::stop_token stop) {
    std::vector<std::string> ids;
    // An unreadable body locks everything, as no body does.
    if (auto body = ReadBodyObject(req)) {
      if (auto list = StringList(*body, "ids")) ids = std::move(*list);
    }
    // If the clips can't be looked up, the named videos are still locked.
    if (!ids.empty()) ids = Joined(ids, st_.EncryptedClipsOf(stop, ids).value_or(std::vector<std::string>{}));
    LockEncrypted(st_, d_.broker, stop, ids);
    return WriteJSON(req, 200, ojson{{"ok", true}});
  }

  // Any accepted credential authorises the change, so a forgotten password can be replaced with
  // the recovery key.
  Result<Response> Password(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    Credential cred = ZV_TRY(CredentialOf(body));
    std::string next = ZV_TRY(OptString(body, "new_password")).value_or("");
    // Checked before MasterKey, so a new password that is too short doesn't use up a guess.
    if (next.size() < kMinPassword) return Fail(Error::Invalid("use at least 8 characters"));
    vault::SecretBytes master = ZV_TRY(MasterKey(req, stop, cred));
    // Wrapping is done before write_mu_ is taken, so the mutex covers just the read and the write.
    // The new password is wiped before a failed wrapping can return.
    auto wrapped = vault::WrapWithPassword(next, master);
    vault::WipeString(next);
    std::string wrapping = ZV_TRY(std::move(wrapped));
    {
      std::lock_guard lock(write_mu_);
      // Read afresh because SetVaultKV writes all the settings. If a new recovery key was stored
      // since MasterKey read them, writing that older copy would bring the replaced recovery
      // wrapping back.
      store::VaultKV kv = ZV_TRY(st_.VaultSetup(stop));
      kv.password = std::move(wrapping);
      ZV_TRY(st_.SetVaultKV(stop, kv));
    }
    ScrubReplaced(stop, "password");
    return WriteJSON(req, 200, ojson{{"ok", true}});
  }

  // Only the recovery wrapping is replaced; the password goes on working. The old recovery key may
  // itself be the credential that asks for the new one.
  Result<Response> Recovery(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    Credential cred = ZV_TRY(CredentialOf(body));
    vault::SecretBytes master = ZV_TRY(MasterKey(req, stop, cred));
    vault::RecoveryKey recovery = vault::NewRecoveryKey();
    {
      std::lock_guard lock(write_mu_);
      store::VaultKV kv = ZV_TRY(st_.VaultSetup(stop));
      kv.recovery = vault::Base64Encode(vault::WrapWithRecovery(recovery.bytes, master),
                                        vault::B64::kStd);
      ZV_TRY(st_.SetVaultKV(stop, kv));
    }
    ScrubReplaced(stop, "recovery key");
    ojson out{{"recovery_key", recovery.display}};
    vault::WipeString(recovery.display);
    return WriteJSON(req, 200, out);
  }

  Result<Response> Key(const Request& req, std::stop_token stop) {
    // Decided before the body is read, so even the right password gets a 403 from anything but the
    // desktop app.
    if (!Native(req)) return Fail(Error::Forbidden());
    auto body = ZV_TRY(ReadBodyObject(req));
    Credential cred = ZV_TRY(CredentialOf(body));
    vault::SecretBytes master = ZV_TRY(MasterKey(req, stop, cred));
    return WriteJSON(req, 200, ojson{{"private_key", PrivateKeyText(master)}});
  }

  // Takes the recovery key alone as proof, under the member name "recovery_key". An empty
  // passphrase is allowed and gives a file that opens without one.
  Result<Response> RecoveryFile(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    Credential cred;
    cred.recovery = ZV_TRY(OptString(body, "recovery_key")).value_or("");
    std::string passphrase = ZV_TRY(OptString(body, "passphrase")).value_or("");
    if (!passphrase.empty() && passphrase.size() < kMinPassword) {
      return Fail(Error::Invalid("use at least 8 characters for the passphrase"));
    }
    // Proves that the key belongs to this library; the master key itself is not needed.
    ZV_TRY(MasterKey(req, stop, cred)).Wipe();
    const store::VaultKV kv = ZV_TRY(st_.VaultSetup(stop));
    // Written into the file so that OpenRecoveryFile can tell a file of another library from a
    // wrong passphrase.
    const std::string fingerprint = FingerprintOf(kv.pub);
    auto text = vault::EncodeRecoveryFile(cred.recovery, fingerprint, passphrase);
    vault::WipeString(passphrase);
    std::string content = ZV_TRY(std::move(text));
    return WriteJSON(req, 200, ojson{{"name", kRecoveryFileName}, {"content", content}});
  }

  // Turns a recovery file back into its recovery key. The refusals are ordered: another library
  // first, then a missing passphrase, a wrong one, and last a file that can't be read at all.
  Result<Response> OpenRecoveryFile(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    const std::string content = ZV_TRY(OptString(body, "content")).value_or("");
    std::string passphrase = ZV_TRY(OptString(body, "passphrase")).value_or("");
    const store::VaultKV kv = ZV_TRY(st_.VaultSetup(stop));
    if (kv.pub.empty()) return Fail(NotSetUp());
    const std::string fingerprint = FingerprintOf(kv.pub);

    // Only a protected file makes a guess (its passphrase): that decoding takes the turn.
    std::optional<vault::DecodedRecoveryFile> read;
    auto decode = [&] {
      const vault::DecodedRecoveryFile& d =
          read.emplace(vault::DecodeRecoveryFile(content, passphrase, fingerprint));
      // Only a wrong key counts as a failed guess. A damaged file or one of another library
      // returns true here and is reported from its error below.
      return d.key || !d.key.error().Is(ErrorKind::kWrongKey);
    };
    // Stays true when there is no passphrase, since nothing was guessed then.
    bool right = true;
    if (passphrase.empty()) {
      decode();
    } else {
      right = ZV_TRY(auth_.CheckGuess(decode));
    }
    vault::WipeString(passphrase);
    // Covers a CheckGuess that returned without running decode, which would leave read empty.
    if (!read) return Fail(Error::Internal("the recovery file was not read"));
    const vault::DecodedRecoveryFile& decoded = *read;
    const Error* err = decoded.key ? nullptr : &decoded.key.error();
    // The library may be known even when the key could not be decoded, so a protected file of
    // another library is refused here instead of prompting for its passphrase.
    if ((err && err->Is(ErrorKind::kOtherLibrary)) ||
        (!decoded.library.empty() && decoded.library != fingerprint)) {
      return Fail(Error::Invalid("this recovery file belongs to a different zv library"));
    }
    // A 200 rather than an error: the client is expected to ask for the passphrase and send the
    // file again.
    if (err && err->Is(ErrorKind::kNeedsPassphrase)) {
      return WriteJSON(req, 200, ojson{{"needs_passphrase", true}});
    }
    // Must come before the general error check, because a wrong passphrase sets err as well and
    // would be reported as no recovery file.
    if (!right) return Fail(Error::Forbidden("wrong passphrase"));
    if (err) return Fail(Error::Invalid("that isn't an zv recovery file"));

    // The decoded key is tried against the stored wrapping too. A file saved before a new recovery
    // key was made still carries this library's fingerprint, but its key no longer opens anything
    // and is refused here.
    Credential cred;
    cred.recovery.assign(reinterpret_cast<const char*>(decoded.key->bytes().data()),
                         decoded.key->size());
    ZV_TRY(MasterKey(req, stop, cred)).Wipe();
    return WriteJSON(req, 200, ojson{{"recovery_key", cred.recovery}});
  }

  Result<Response> Encrypt(const Request& req, std::stop_token stop) {
    return Queue(req, stop, "encrypt");
  }
  Result<Response> Decrypt(const Request& req, std::stop_token stop) {
    return Queue(req, stop, "decrypt");
  }

 private:
  bool Native(const Request& req) const { return d_.native && d_.native(req); }

  // Uses the encoding MasterKey decodes, so the text can be sent back as "private_key".
  static std::string PrivateKeyText(const vault::SecretBytes& key) {
    return vault::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(key.bytes().data()), key.size()),
        vault::B64::kStd);
  }

  // Works on the decoded key bytes, not their base64 text; a stored key that doesn't decode gives
  // an empty fingerprint.
  static std::string FingerprintOf(std::string_view pub) {
    auto raw = vault::Base64Decode(pub, vault::B64::kStd);
    return raw ? vault::Fingerprint(*raw) : std::string();
  }

  // The master key from the one credential a request gives, in the order private key,
  // password, recovery key.
  Result<vault::SecretBytes> MasterKey(const Request& req, const std::stop_token& stop,
                                       const Credential& cred) {
    const store::VaultKV kv = ZV_TRY(st_.VaultSetup(stop));
    if (kv.pub.empty()) return Fail(NotSetUp());
    // Starts as a failure, so a private key that isn't valid base64 leaves it unset and Opens
    // refuses it.
    Result<vault::SecretBytes> candidate = Fail(vault::WrongKey());
    // The first credential present decides: a wrong private key is refused even if a right
    // password came with it.
    if (!cred.private_key.empty()) {
      if (!Native(req)) return Fail(Error::Forbidden());
      auto raw = vault::Base64Decode(cred.private_key, vault::B64::kStd);
      if (raw) {
        candidate = vault::SecretBytes(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(raw->data()), raw->size()));
        vault::WipeString(*raw);
      }
      // No turn for guesses is taken here, unlike for the password and the recovery key below.
      if (!Opens(candidate, kv.pub)) return Fail(DidNotUnlock());
      return std::move(*candidate);
    }
    if (!cred.password.empty()) {
      // Answered before a guess is spent, since there is no wrapping to try the password on.
      if (kv.password.empty()) {
        return Fail(Error::Invalid("no password is set for encrypted videos"));
      }
      // ZV_TRY passes on a failure of the turn itself, while false means a wrong guess. When ok is
      // true, Opens has seen a value in candidate, so it can be moved out below.
      const bool ok = ZV_TRY(auth_.CheckGuess([&] {
        candidate = vault::UnwrapWithPassword(cred.password, kv.password);
        return Opens(candidate, kv.pub);
      }));
      if (!ok) return Fail(DidNotUnlock());
      return std::move(*candidate);
    }
    if (!cred.recovery.empty()) {
      // A text that doesn't parse as a recovery key is refused without taking a turn.
      auto recovery = vault::ParseRecoveryKey(cred.recovery);
      if (!recovery) return Fail(Error::Forbidden("that isn't a valid recovery key"));
      const std::string box =
          vault::Base64Decode(kv.recovery, vault::B64::kStd).value_or(std::string());
      const bool ok = ZV_TRY(auth_.CheckGuess([&] {
        candidate = vault::UnwrapWithRecovery(*recovery, box);
        return Opens(candidate, kv.pub);
      }));
      if (!ok) return Fail(DidNotUnlock());
      return std::move(*candidate);
    }
    return Fail(Error::Invalid("unlock with Touch ID, the password or the recovery key"));
  }

  // The replaced wrapping of the master key opens with the old credential for as long as the
  // database file or its log still holds it. The change itself is made by now: a failed scrub
  // is only logged, and the next one removes the wrapping.
  void ScrubReplaced(const std::stop_token& stop, std::string_view what) {
    if (auto scrubbed = st_.Scrub(stop); !scrubbed) {
      log::Warn("scrub after vault change",
                {{"changed", what}, {"err", scrubbed.error().message()}});
    }
  }

  // A video encrypted while it had no poster, or whose veil was lost, gets one from its
  // encrypted poster once it is unlocked. Any failure leaves it without.
  void RefreshVeil(const std::stop_token& stop, const std::string& id) {
    if (d_.library == nullptr) return;
    // Looked up again because another request may have locked the video since it was opened.
    auto key = st_.vault().Key(id);
    if (!key) return;
    const std::string path =
        d_.library->FileOf(id, std::string(library::names::kPoster) +
                                   std::string(library::names::kEncryptedSuffix));
    if (!Exists(path)) return;
    auto jpeg = vault::ReadAll(*key, library::names::kPoster, path, kMaxPosterBytes);
    if (!jpeg) return;
    auto veil = media::Veil(*jpeg);
    // The decrypted poster is wiped whether or not a veil came out of it.
    vault::WipeString(*jpeg);
    if (veil) (void)st_.SetVeil(stop, id, *veil, /*only_if_missing=*/true);
  }

  // Queues the videos one by one. An id that fails ends the request with its error, but the jobs
  // queued before it stay: with an open and then a locked video to decrypt, the first job remains
  // and the answer is 423.
  Result<Response> Queue(const Request& req, const std::stop_token& stop, std::string_view kind) {
    auto body = ZV_TRY(ReadBodyObject(req));
    const std::vector<std::string> ids = ZV_TRY(StringList(body, "ids"));
    // Encrypting needs the library to have a public key but no unlocking; decrypting needs the
    // data key of each encrypted video.
    if (kind == "encrypt") {
      const store::VaultKV kv = ZV_TRY(st_.VaultSetup(stop));
      if (kv.pub.empty()) {
        return Fail(Error::Invalid("set up encryption in Settings → Security first"));
      }
    }
    ojson jobs = ojson::array();
    for (const std::string& id : ids) {
      if (kind == "decrypt") {
        // A plain video is no reason to refuse: its job answers "not encrypted" at once.
        const store::Video v = ZV_TRY(st_.GetVideo(stop, id));
        if (v.encrypted && !st_.vault().Key(id)) {
          return Fail(Error::Locked("unlock the video before decrypting it"));
        }
      }
      store::Job job = ZV_TRY(d_.jobs->Enqueue(stop, id, kind, nullptr, jobs::Reason::kUser));
      jobs.push_back(store::ToJson(job));
    }
    return WriteJSON(req, 200, ojson{{"jobs", jobs}});
  }

  void PublishLibrary(std::string_view what) {
    if (d_.broker) d_.broker->Emit("library", {{"library", ojson{{"vault", what}}}});
  }

  const VaultDeps d_;
  store::Store& st_;
  lock::AuthState& auth_;
  // One change of the stored vault settings at a time: each reads them and writes all three.
  std::mutex write_mu_;
};

}  // namespace

Result<ojson> VaultInfo(store::Store& store, const std::stop_token& stop) {
  const store::VaultKV kv = ZV_TRY(store.VaultSetup(stop));
  const int64_t encrypted = ZV_TRY(store.CountEncrypted(stop));
  // "setup" can be true while "password" is false: the desktop app may set the vault up without a
  // password.
  return ojson{{"setup", !kv.pub.empty()},
               {"password", !kv.password.empty()},
               {"encrypted", encrypted},
               {"unlocked", static_cast<int64_t>(store.vault().Count())}};
}

// Keys are dropped before anything is published, so the events describe videos that are already
// locked.
void LockEncrypted(store::Store& store, events::Broker* broker, const std::stop_token& stop,
                   const std::vector<std::string>& ids) {
  std::vector<std::string> concerned;
  if (ids.empty()) {
    // The list has to be taken before Lock() drops the keys, or there would be no ids left to
    // publish.
    concerned = store.vault().IDs();
    store.vault().Lock();
    if (concerned.empty()) return;
  } else {
    // Named videos are published, and the library event sent, whether or not their keys were held.
    for (const std::string& id : ids) store.vault().Forget(id);
    concerned = ids;
  }
  for (const std::string& id : concerned) PublishVideo(store, broker, stop, id);
  if (broker) broker->Emit("library", {{"library", ojson{{"vault", "locked"}}}});
}

// Seals the whole record again, so a change to one member carries the others, such as chapter
// titles, along unchanged.
Result<void> Reseal(store::Store& store, const std::stop_token& stop, const store::Video& v,
                    const std::function<void(store::SealedMeta&)>& change) {
  auto key = store.vault().Key(v.id);
  if (!key || !v.meta) return Fail(Error::Locked("unlock the video to edit it"));
  // change works on a copy, so v keeps its old record even after a successful store. The plain
  // JSON is wiped before the write, and only the sealed text reaches the store.
  store::SealedMeta meta = *v.meta;
  change(meta);
  std::string plain = store::ToJson(meta);
  const std::string sealed = vault::SealMeta(*key, plain);
  vault::WipeString(plain);
  return store.Reseal(stop, v.id, sealed);
}

std::vector<Route> VaultRoutes(VaultDeps deps) {
  // Shared ownership keeps the handler object alive for as long as a route bound to it exists.
  auto v = std::make_shared<VaultApi>(std::move(deps));
  // Behind a session, and never for a paired device: the vault is the Mac's own business.
  auto row = [&](std::string pattern, auto method) {
    return Route{std::move(pattern), Access::kSession, Bind(v, method), Reach::kMacOnly};
  };
  return {
      row("GET /api/vault", &VaultApi::Info),
      row("POST /api/vault/setup", &VaultApi::Setup),
      row("POST /api/vault/unlock", &VaultApi::Unlock),
      row("POST /api/vault/lock", &VaultApi::Lock),
      row("POST /api/vault/password", &VaultApi::Password),
      row("POST /api/vault/recovery", &VaultApi::Recovery),
      row("POST /api/vault/key", &VaultApi::Key),
      row("POST /api/vault/recovery-file", &VaultApi::RecoveryFile),
      row("POST /api/vault/recovery-file/open", &VaultApi::OpenRecoveryFile),
      row("POST /api/vault/encrypt", &VaultApi::Encrypt),
      row("POST /api/vault/decrypt", &VaultApi::Decrypt),
  };
}

}  // namespace zv::api
