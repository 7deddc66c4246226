#pragma once

// The window's texts in the user's language, with gettext as GLib programs
// use it. Only the GUI module loads catalogues: the executable, and with it
// every one-shot command, stays English and never opens one. The English
// texts are the message ids, so the C locale, and a language without a
// catalogue, show them exactly as they are written in the code.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillarn::launcher {

// The gettext domain, also the catalogues' file name (DOMAIN.mo).
inline constexpr const char* kTextDomain = GETTEXT_PACKAGE;

// Binds the domain to the catalogues in `locale_dir`
// (LANG/LC_MESSAGES/DOMAIN.mo) with UTF-8 output, and makes it the process's
// default domain. The language itself comes from the environment when GTK
// sets the locale.
void bind_translations(const std::filesystem::path& locale_dir);

// Where the catalogues are for a GUI module in `module_dir`: the build
// tree's "locale" folder beside the module when there is one, else the
// install's share/locale relative to the module's folder, so that an
// install unpacked anywhere finds its own.
std::filesystem::path locale_dir_for_module(const std::filesystem::path& module_dir);

// The session page's text for the session's label: "Loading: LABEL".
std::string session_text(std::string_view label);

// The error page's text for the message the window's actions published: a
// denial's reasons (joined with ", ") or a failed launch or stop with the
// error's own text, which stays as it is.
std::string error_page_text(std::string_view message);

// `items` joined with the language's list separator (", " in English).
std::string join_list(const std::vector<std::string>& items);

}  // namespace quillarn::launcher
