/*
 * Writes each GLib structured log record to the launcher's logger. The record's GLIB_DOMAIN field
 * becomes the target, defaulting to "glib", and its MESSAGE field becomes the text. GLib's level
 * flags are mapped onto spdlog levels. route_glib_logs installs this writer process-wide.
 */
#include "log/glib_log.hpp"

#include <string>

#include <glib.h>

#include "log/logging.hpp"

namespace quillarn::launcher {
namespace {

GLogWriterOutput write_glib_record(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                   gpointer) noexcept {
  try {
    std::string domain = "glib";
    std::string message;
    for (gsize i = 0; i < n_fields; ++i) {
      const GLogField& f = fields[i];
      if (f.value == nullptr) continue;
      auto text = [&] {
        // A negative length marks a NUL-terminated string; otherwise the value is exactly that
        // many bytes.
        return f.length < 0 ? std::string(static_cast<const char*>(f.value))
                            : std::string(static_cast<const char*>(f.value), static_cast<std::size_t>(f.length));
      };
      if (g_strcmp0(f.key, "GLIB_DOMAIN") == 0) domain = text();
      if (g_strcmp0(f.key, "MESSAGE") == 0) message = text();
    }
    // DEBUG and any unmatched flag stay at debug, while both ERROR and CRITICAL become err.
    spdlog::level::level_enum spd_level = spdlog::level::debug;
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
      spd_level = spdlog::level::err;
    } else if (level & G_LOG_LEVEL_WARNING) {
      spd_level = spdlog::level::warn;
    } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
      spd_level = spdlog::level::info;
    }
    logger(domain)->log(spd_level, "{}", message);
    return G_LOG_WRITER_HANDLED;
  } catch (...) {
    // Catching everything keeps an exception from leaving this noexcept callback, which would
    // terminate the process.
    return G_LOG_WRITER_UNHANDLED;
  }
}

}  // namespace

void route_glib_logs() { g_log_set_writer_func(write_glib_record, nullptr, nullptr); }

}  // namespace quillarn::launcher
