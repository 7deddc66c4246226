/*
 * Implements the shared task helpers: a case-insensitive search for the service's no-session
 * refusal, a switch of the calling thread to one process-wide C locale, and the logging of an
 * exception that escaped a spawned task.
 */
#include "client/task_support.hpp"

#include <locale.h>

#include "log/logging.hpp"

namespace quillarn::launcher {

bool is_no_active_session(const util::Error& error) {
  static constexpr std::string_view kNeedle = "no active session";
  std::string lowered = error.what();
  for (char& c : lowered) {
    // ASCII-only lowering, so "No Active Session" still matches.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lowered.find(kNeedle) != std::string::npos;
}

void use_english_system_messages_on_this_thread() noexcept {
  // One C locale for the process, never freed: threads keep using it until
  // the process ends.
  static const locale_t english = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // If newlocale failed, the thread keeps its locale.
  if (english != static_cast<locale_t>(nullptr)) uselocale(english);
}

void LogEscapedException::operator()(std::exception_ptr escaped) const noexcept {
  if (!escaped) return;
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    logger(target_)->error("{} stopped error={}", task_, e.what());
  } catch (...) {
    logger(target_)->error("{} stopped error={}", task_, "unknown exception");
  }
}

}  // namespace quillarn::launcher
