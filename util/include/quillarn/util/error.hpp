#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace quillarn::util {

// An error as users and logs see it: a display text, and optionally the
// lower-level error that caused it (an operating-system error, or another
// error this program made).
class Error {
public:
  explicit Error(std::string message);
  Error(std::string message, std::error_code cause);
  Error(std::string message, Error cause);

  // The display text of this error alone, without its causes.
  [[nodiscard]] const std::string& what() const noexcept { return message_; }
  // The cause, or nullptr.
  [[nodiscard]] const Error* cause() const noexcept { return cause_.get(); }
  // The operating-system error this error or one of its causes carries.
  [[nodiscard]] std::error_code code() const noexcept;

  // The display texts of this error and each of its causes, outermost first.
  [[nodiscard]] std::vector<std::string> chain() const;

private:
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace quillarn::util
