/*
 * Picks the daemon socket path: QUILLARN_SOCKET when set, else a quillarnd directory under
 * XDG_RUNTIME_DIR, else a per-user directory under /tmp.
 */
#include "quillarn/util/paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "quillarn/util/utf8.hpp"

namespace quillarn::util {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is not valid UTF-8 is treated as unset, so the next fallback applies.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path default_socket_path() {
  if (auto socket = env_text("QUILLARN_SOCKET")) return std::filesystem::path(*socket);
  return socket_path_without_env();
}

std::filesystem::path socket_path_without_env() {
  if (auto runtime_dir = env_text("XDG_RUNTIME_DIR")) {
    return std::filesystem::path(*runtime_dir) / "quillarnd" / "quillarnd.sock";
  }
  // Without USER, the /tmp directory is named with "unknown".
  std::string user = env_text("USER").value_or("unknown");
  return std::filesystem::path("/tmp/quillarnd-" + user) / "quillarnd.sock";
}

}  // namespace quillarn::util
