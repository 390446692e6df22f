#pragma once
// Base of every exception the system raises; Message() is the text shown to the user.
#include <stdexcept>
#include <string>

namespace toolkit {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  void SetMessage(std::string m) { message_ = std::move(m); }
  const char* what() const noexcept override { return message_.c_str(); }
 private:
  std::string message_;
};

// Raised by text-to-number and text-to-date conversions.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Raised by string lists (and the controls' item lists) for a bad index or a refused change.
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace toolkit
