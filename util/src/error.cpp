/*
 * Error holds a message, an optional std::error_code and an optional shared cause, forming a chain
 * that code() and chain() walk outermost first.
 */
#include "quillarn/util/error.hpp"

namespace quillarn::util {

Error::Error(std::string message) : message_(std::move(message)) {}

// The cause holds only the code's message text; the code itself stays on this error.
Error::Error(std::string message, std::error_code cause)
    : message_(std::move(message)),
      code_(cause),
      cause_(std::make_shared<const Error>(cause.message())) {}

Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

std::error_code Error::code() const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->code_) return e->code_;
  }
  return {};
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> texts;
  for (const Error* e = this; e != nullptr; e = e->cause()) texts.push_back(e->message_);
  return texts;
}

}  // namespace quillarn::util
