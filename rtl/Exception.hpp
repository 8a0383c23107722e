#pragma once
// The exception classes that Raise() throws in programs built with
// exceptions. Catch se::Exception for every runtime error; Kind() tells which.
#include <stdexcept>
#include <string>

#include "rtl/Errors.hpp"

namespace se {

class Exception : public std::runtime_error {
public:
  Exception(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] ErrorKind Kind() const noexcept { return kind_; }

private:
  ErrorKind kind_;
};

} // namespace se
