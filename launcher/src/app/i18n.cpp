#include "app/i18n.hpp"

#include <glib.h>
#include <glib/gi18n.h>

#include <array>
#include <utility>

#include "app/actions.hpp"

// Where an install puts the catalogues, relative to the module's folder
// (lib/quillarn-launcher/../../share/locale).
#ifndef QUILLARN_LOCALE_RELATIVE_DIR
#define QUILLARN_LOCALE_RELATIVE_DIR "../../share/locale"
#endif

namespace quillarn::launcher {
namespace {

std::string printf_text(const char* format, std::string_view argument) {
  const std::string copy(argument);
  g_autofree char* text = g_strdup_printf(format, copy.c_str());
  return text;
}

std::string list_separator() {
  // TRANSLATORS: put between the items of a list: the reasons why an
  // activity can't start, or the devices it needs.
  return C_("list separator", ", ");
}

}  // namespace

void bind_translations(const std::filesystem::path& locale_dir) {
  bindtextdomain(kTextDomain, locale_dir.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  textdomain(kTextDomain);
}

std::filesystem::path locale_dir_for_module(const std::filesystem::path& module_dir) {
  std::error_code ec;
  auto beside = module_dir / "locale";
  if (std::filesystem::is_directory(beside, ec)) return beside;
  return (module_dir / QUILLARN_LOCALE_RELATIVE_DIR).lexically_normal();
}

std::string session_text(std::string_view label) {
  // TRANSLATORS: shown while an activity starts; %s is its name.
  return printf_text(_("Loading: %s"), label);
}

std::string error_page_text(std::string_view message) {
  // A failure keeps the error's own text: it comes from the system or the
  // service, in English, and says what an adult may need to know.
  const std::array<std::pair<const std::string&, const char*>, 2> failures{{
      // TRANSLATORS: %s is the error's own text, which stays in English.
      {kLaunchFailedPrefix, N_("Launch failed: %s")},
      // TRANSLATORS: %s is the error's own text, which stays in English.
      {kStopFailedPrefix, N_("Failed to stop current activity: %s")},
  }};
  for (const auto& [prefix, format] : failures) {
    if (message.starts_with(prefix)) return printf_text(_(format), message.substr(prefix.size()));
  }
  // Anything else is a denial: the reason texts of reason_to_message joined
  // with ", ". Each of them is a message id of its own.
  std::vector<std::string> reasons;
  if (!message.empty()) {
    std::size_t start = 0;
    for (;;) {
      const auto comma = message.find(", ", start);
      const auto length = comma == std::string_view::npos ? std::string_view::npos : comma - start;
      const std::string part(message.substr(start, length));
      // An empty id would fetch the catalogue's header.
      reasons.emplace_back(part.empty() ? part : std::string(_(part.c_str())));
      if (comma == std::string_view::npos) break;
      start = comma + 2;
    }
  }
  return join_list(reasons);
}

std::string join_list(const std::vector<std::string>& items) {
  const std::string separator = list_separator();
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

}  // namespace quillarn::launcher
