/*
 * Builds error messages from the inside out: the failed call first, then a prefix per caller.
 */
#include "base/error.h"

#include <cstring>

namespace zv {

Error Error::FromErrno(std::string_view call, std::string_view subject, int err) {
  std::string msg(call);
  if (!subject.empty()) {
    msg += ' ';
    msg += subject;
  }
  msg += ": ";
  msg += std::strerror(err);
  Error e(ErrorKind::kIo, std::move(msg));
  e.sys_errno_ = err;
  return e;
}

Error Error::Wrap(std::string_view prefix) const& {
  // Copying the whole error keeps kind_ and sys_errno_; only the message is rebuilt.
  Error e = *this;
  e.message_ = std::string(prefix) + ": " + message_;
  return e;
}

Error Error::Wrap(std::string_view prefix) && {
  message_.insert(0, std::string(prefix) + ": ");
  return std::move(*this);
}

}  // namespace zv
