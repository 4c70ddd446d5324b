// The error record of the span proposer: a message with a chain of causes.
//
// Loaders wrap the errors of the readers they call in a context of their own
// ("decrypting model.pack" over "pack config section truncated" over ...), and
// status lines show the whole chain, outermost first, joined by ": ".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace vanterol_qorin {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // `context` over `cause`: the context becomes the message, the cause's whole
  // chain follows it.
  static Error wrap(std::string context, Error cause) {
    Error e(std::move(context));
    e.chain_.insert(e.chain_.end(), std::make_move_iterator(cause.chain_.begin()),
                    std::make_move_iterator(cause.chain_.end()));
    return e;
  }

  // Returns this error wrapped in `context`.
  Error context(std::string context) && { return wrap(std::move(context), std::move(*this)); }
  Error context(std::string context) const& { return wrap(std::move(context), *this); }

  // The outermost message alone.
  const std::string& message() const { return chain_.front(); }
  bool has_cause() const { return chain_.size() > 1; }
  // The inner error without this level's message; nothing for an innermost error.
  std::optional<Error> cause() const;
  // Every message, outermost first.
  std::span<const std::string> chain() const { return chain_; }
  // "context: cause: inner cause".
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error() = default;
  std::vector<std::string> chain_;
};

template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}

// Wraps the error of `r`, if any, in `context`; a value passes through.
template <typename T>
Result<T> with_context(Result<T> r, std::string context) {
  if (r) return r;
  return tl::unexpected<Error>(std::move(r.error()).context(std::move(context)));
}

}  // namespace vanterol_qorin
