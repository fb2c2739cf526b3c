// Error values shared by every subsystem. Fallible operations return Result<T>.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zv {

// What went wrong, independent of the message. The HTTP layer maps kinds to statuses in one
// place; the job engine decides about retries from them.
enum class ErrorKind {
  kInternal,     // anything unexpected; HTTP 500
  kNotFound,     // "not found"; HTTP 404
  kInvalid,      // the message is meant for the user; HTTP 400, never retried as a job
  kUnauthorized, // the caller must unlock the library first; HTTP 401
  kForbidden,    // the caller may never do this; HTTP 403
  kLocked,       // the data needs a key that is not unlocked; HTTP 423
  kUnavailable,  // a part of the server is not running (no job engine, say); HTTP 503
  kCancelled,    // the caller's stop token fired
  kDeadline,     // a time limit ran out
  kLibraryGone,  // the library folder or database file was moved or deleted
  kDuplicate,    // the same content is already in the library
  kConflict,     // the request clashes with the current state (a tag name taken, a job
                 // still active); HTTP 409
  kIo,           // an operating-system call failed (see Error::sys_errno)

  // Cases of kInvalid that the vault's callers tell apart; each also Is(kInvalid), so it
  // answers and fails a job as kInvalid does.
  kWrongKey,         // a key, password or passphrase does not open the data ("vault: wrong key")
  kDamaged,          // an encrypted file is damaged or was changed
  kUnknownWrapping,  // a password wrapping of a form this program does not know
  kNotRecoveryFile,  // a text that is not a recovery file
  kNeedsPassphrase,  // a protected recovery file came without its passphrase
  kOtherLibrary,     // a recovery file of another library
};

// The broad kind that `kind` is a case of; the kind itself for a broad one.
constexpr ErrorKind BroadKind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kWrongKey:
    case ErrorKind::kDamaged:
    case ErrorKind::kUnknownWrapping:
    case ErrorKind::kNotRecoveryFile:
    case ErrorKind::kNeedsPassphrase:
    case ErrorKind::kOtherLibrary:
      return ErrorKind::kInvalid;
    default:
      return kind;
  }
}

// An error kind with its message chain ("open database: unable to open database file").
// Wrapping keeps the kind, so a caller can still ask whether an error "is or wraps" a kind.
class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static Error Internal(std::string message) { return {ErrorKind::kInternal, std::move(message)}; }
  static Error NotFound(std::string message = "not found") {
    return {ErrorKind::kNotFound, std::move(message)};
  }
  static Error Invalid(std::string message) { return {ErrorKind::kInvalid, std::move(message)}; }
  static Error Cancelled(std::string message = "canceled") {
    return {ErrorKind::kCancelled, std::move(message)};
  }
  static Error Deadline(std::string message = "deadline exceeded") {
    return {ErrorKind::kDeadline, std::move(message)};
  }
  static Error Duplicate(std::string message) {
    return {ErrorKind::kDuplicate, std::move(message)};
  }
  static Error Conflict(std::string message) { return {ErrorKind::kConflict, std::move(message)}; }
  static Error Locked(std::string message) { return {ErrorKind::kLocked, std::move(message)}; }
  static Error Unavailable(std::string message) {
    return {ErrorKind::kUnavailable, std::move(message)};
  }
  static Error Unauthorized(std::string message = "unauthorized") {
    return {ErrorKind::kUnauthorized, std::move(message)};
  }
  static Error Forbidden(std::string message = "forbidden") {
    return {ErrorKind::kForbidden, std::move(message)};
  }
  // "<call> <subject>: <strerror>", e.g. "open /data/zv.db: Permission denied".
  static Error FromErrno(std::string_view call, std::string_view subject, int err);

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  int sys_errno() const { return sys_errno_; }
  // True when the error is of `kind` or a case of it (kWrongKey is kInvalid too).
  bool Is(ErrorKind kind) const { return kind_ == kind || BroadKind(kind_) == kind; }

  // The same error with "<prefix>: " in front of its message.
  Error Wrap(std::string_view prefix) const&;
  Error Wrap(std::string_view prefix) &&;

 private:
  ErrorKind kind_;
  std::string message_;
  int sys_errno_ = 0;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace zv

// Evaluates a Result expression; on error returns it from the enclosing function, otherwise
// yields the value. ZV_TRY_WRAP adds a prefix to the message on the way out.
#define ZV_TRY(expr)                                                        \
  ({                                                                        \
    auto&& zv_try_result_ = (expr);                                         \
    if (!zv_try_result_) return ::zv::Fail(std::move(zv_try_result_).error()); \
    std::move(zv_try_result_).value();                                      \
  })

#define ZV_TRY_WRAP(expr, prefix)                                                  \
  ({                                                                               \
    auto&& zv_try_result_ = (expr);                                                \
    if (!zv_try_result_) return ::zv::Fail(std::move(zv_try_result_).error().Wrap(prefix)); \
    std::move(zv_try_result_).value();                                             \
  })
