#pragma once

// Read aloud: the window says, through the desktop's speech service, what a
// child who can't read yet needs to hear: the tile the selection lands on
// (its name, then what the caption says of it), the error page's heading and
// sentence, and once the "System not ready" title; a launch silences it.
// Off unless asked for (--read-aloud, QUILLARN_READ_ALOUD=1): a screen
// reader would talk over it.

#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace quillarn::launcher {

// Makes `window`, whose content is `stack` with the launcher's pages, read
// aloud from now on, with a voice of its own that lives as long as the
// window. Works without a speech service and picks one up when it comes;
// only a process that can start no thread reads nothing (logged once).
void read_aloud_attach(GtkWindow* window, GtkStack* stack);

// Two texts as one utterance, with a pause between them: a period, unless
// the first already ends a sentence. Either may be empty.
std::string spoken_sentences(std::string_view first, std::string_view second);

// The speech service's code for the language whose translations the window
// shows: the "Language" of the message catalogue in use, lower case with a
// hyphen ("de", "pt-br"), or "en" for the untranslated English texts.
std::string window_language();

}  // namespace quillarn::launcher
