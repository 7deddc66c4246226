#pragma once

#include <filesystem>

namespace quillarn::util {

// QUILLARN_SOCKET when it is set and valid UTF-8, else socket_path_without_env().
std::filesystem::path default_socket_path();

// $XDG_RUNTIME_DIR/quillarnd/quillarnd.sock, or /tmp/quillarnd-$USER/quillarnd.sock
// ("unknown" standing in for a missing user name) when XDG_RUNTIME_DIR is unset.
std::filesystem::path socket_path_without_env();

}  // namespace quillarn::util
