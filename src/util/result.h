// The one error style of the program: a value, or an error of some kind with one short
// Russian (or system) sentence. Code decides on the kind; the sentence goes to the page.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

// What went wrong, for the code that must tell failures apart. The page gets it too, as the
// stable name of kind_name beside the sentence, and decides on that name, never on the text.
enum class ErrorKind {
  Failed,     // anything else
  Cancelled,  // the player cancelled the task
  Busy,       // another task holds the launcher
  Refused,    // a check refused the request (wrong state, not allowed)
  Network,    // a request did not get an answer, or got a bad one
  Io,         // a file or directory operation failed
  BadInput,   // a value from outside does not have the expected form
};

// "failed", "cancelled", "busy", "refused", "network", "io" or "bad_input"; these names are
// part of the page's contract and never change.
constexpr const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Failed: return "failed";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::Refused: return "refused";
    case ErrorKind::Network: return "network";
    case ErrorKind::Io: return "io";
    case ErrorKind::BadInput: return "bad_input";
  }
  return "failed";
}

// A failure: its kind and one short sentence, passed unchanged to the page.
struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;
};

inline Error error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

inline constexpr const char* kCancelledText = "Отменено";
inline Error cancelled() { return Error{ErrorKind::Cancelled, kCancelledText}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  ErrorKind kind() const { return std::get<1>(state_).kind; }
  const Error& failure() const { return std::get<1>(state_); }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_->message; }
  ErrorKind kind() const { return error_->kind; }
  const Error& failure() const { return *error_; }
  Error take_error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace util
