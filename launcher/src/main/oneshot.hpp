#pragma once

// The one-shot commands: one connection, one request, an exit status. They
// serve compositor key bindings and idle managers, so they start nothing
// the window needs.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <asio/awaitable.hpp>

#include "quillarn/util/result.hpp"

namespace quillarn::launcher {

enum class MediaAction { VolumeUp, VolumeDown, ToggleMute, BrightnessUp, BrightnessDown };

// Asks the service to stop the running session. The service's refusal
// because nothing runs counts as success.
asio::awaitable<util::Result<void>> stop_current_command(std::filesystem::path socket_path);

// Whether a session is running; any failure counts as no.
asio::awaitable<bool> idle_query(std::filesystem::path socket_path);

// Sends one volume, mute or brightness request. A change the service
// refuses is logged and counts as success. `step` is ignored for
// ToggleMute.
asio::awaitable<util::Result<void>> send_media_call(std::filesystem::path socket_path, std::string label,
                                                    MediaAction action, std::uint8_t step);

// "Error: " and the error's text, then its causes on further lines.
std::string error_report(const util::Error& error);

}  // namespace quillarn::launcher
