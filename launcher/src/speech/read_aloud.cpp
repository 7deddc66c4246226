#include "speech/read_aloud.hpp"

#include <libintl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <system_error>

#include "app/i18n.hpp"
#include "gobject/refs.hpp"
#include "log/logging.hpp"
#include "speech/speaker.hpp"
#include "tile/launcher_tile.hpp"

namespace quillarn::launcher {
namespace {

constexpr const char* kReadAloudKey = "quillarn-read-aloud";

// What one window's reading keeps. Lives as long as the window, which frees
// it with its data.
struct ReadAloud {
  ReadAloud(std::string language, GtkStack* pages) : speaker(std::move(language)), stack(pages) {}
  ~ReadAloud() {
    g_clear_handle_id(&error_page_idle, g_source_remove);
    g_clear_handle_id(&tile_idle, g_source_remove);
    if (auto pages = stack.get()) g_signal_handlers_disconnect_by_data(pages.get(), this);
  }

  Speaker speaker;
  WeakRef<GtkStack> stack;
  // The page shown before the one shown now.
  std::string page;
  // The tile said last and its words, so that a refill that puts the
  // selection back where it was says nothing: only moves are read.
  std::optional<util::EntryId> tile_entry;
  std::string tile_words;
  // "System not ready" is said once until the grid is back, not again at
  // every try to reach the service.
  bool not_ready_said = false;
  guint error_page_idle = 0;
  // The focus may pass several tiles in one go (a refill focuses the first
  // tile, then the way back from the error page the chosen one): the tile
  // is read once the main loop is idle, where the focus has come to rest.
  guint tile_idle = 0;
  WeakRef<GtkWindow> window;
};

std::string label_text(GtkWidget* root, const char* css_class) {
  if (root == nullptr) return {};
  if (GTK_IS_LABEL(root) && gtk_widget_has_css_class(root, css_class) && gtk_widget_get_visible(root)) {
    return gtk_label_get_text(GTK_LABEL(root));
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (auto text = label_text(child, css_class); !text.empty()) return text;
  }
  return {};
}

// Read once the page's texts are all set: whoever shows the error page may
// fill its labels after switching to it.
gboolean say_error_page(gpointer data) noexcept {
  auto& self = *static_cast<ReadAloud*>(data);
  self.error_page_idle = 0;
  auto stack = self.stack.get();
  if (!stack) return G_SOURCE_REMOVE;
  GtkWidget* page = gtk_stack_get_child_by_name(stack.get(), "error");
  if (page != nullptr && g_strcmp0(gtk_stack_get_visible_child_name(stack.get()), "error") == 0) {
    self.speaker.say(spoken_sentences(label_text(page, "error-label"), label_text(page, "error-sentence")));
  }
  return G_SOURCE_REMOVE;
}

void on_page_changed(GtkStack* stack, GParamSpec*, gpointer data) noexcept {
  auto& self = *static_cast<ReadAloud*>(data);
  const char* name = gtk_stack_get_visible_child_name(stack);
  const std::string page = name != nullptr ? name : "";
  const std::string before = std::exchange(self.page, page);
  if (page == before) return;
  if (page != "grid") {
    self.tile_entry.reset();
    self.tile_words.clear();
  }
  if (page == "grid") {
    // The tile that takes the focus is read when it does.
    self.not_ready_said = false;
  } else if (page == "error") {
    g_clear_handle_id(&self.error_page_idle, g_source_remove);
    self.error_page_idle = g_idle_add(say_error_page, &self);
  } else if (page == "disconnected") {
    if (!self.not_ready_said) {
      self.speaker.say(label_text(gtk_stack_get_child_by_name(stack, "disconnected"), "status-label"));
      self.not_ready_said = true;
    }
  } else if (page == "session" || (page == "loading" && before != "disconnected")) {
    // A launch: the activity is coming, nothing more to say. The loading
    // page between two tries to reach the service lets "System not ready"
    // finish.
    self.speaker.silence();
  }
}

gboolean say_focused_tile(gpointer data) noexcept {
  auto& self = *static_cast<ReadAloud*>(data);
  self.tile_idle = 0;
  auto window = self.window.get();
  if (!window) return G_SOURCE_REMOVE;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window.get()));
  if (focus == nullptr || !QUILLARN_IS_LAUNCHER_TILE(focus)) return G_SOURCE_REMOVE;
  auto stack = self.stack.get();
  if (!stack || g_strcmp0(gtk_stack_get_visible_child_name(stack.get()), "grid") != 0) return G_SOURCE_REMOVE;
  auto* tile = QUILLARN_LAUNCHER_TILE(focus);
  auto entry = launcher_tile_entry_id(tile);
  auto words = spoken_sentences(launcher_tile_name(tile), launcher_tile_note(tile));
  if (entry == self.tile_entry && words == self.tile_words) return G_SOURCE_REMOVE;
  self.tile_entry = std::move(entry);
  self.tile_words = words;
  self.speaker.say(std::move(words));
  return G_SOURCE_REMOVE;
}

void on_focus_changed(GtkWindow* window, GParamSpec*, gpointer data) noexcept {
  auto& self = *static_cast<ReadAloud*>(data);
  // A move away and back within one go still comes back to a tile worth
  // saying; only a refill that leaves the selection where it was is not.
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  if (focus != nullptr && QUILLARN_IS_LAUNCHER_TILE(focus) &&
      launcher_tile_entry_id(QUILLARN_LAUNCHER_TILE(focus)) != self.tile_entry) {
    self.tile_entry.reset();
  }
  // Before anything else that waits for an idle main loop, a frame too: a
  // move is read as soon as it shows.
  if (self.tile_idle == 0) self.tile_idle = g_idle_add_full(G_PRIORITY_HIGH_IDLE, say_focused_tile, &self, nullptr);
}

void free_read_aloud(gpointer data) noexcept { delete static_cast<ReadAloud*>(data); }

bool ends_sentence(std::string_view text) {
  static constexpr std::string_view kEnds[] = {".", "!", "?", "\xE2\x80\xA6", "\xE3\x80\x82", "\xD8\x9F"};
  return std::any_of(std::begin(kEnds), std::end(kEnds), [&](auto end) { return text.ends_with(end); });
}

}  // namespace

void read_aloud_attach(GtkWindow* window, GtkStack* stack) {
  ReadAloud* self = nullptr;
  try {
    self = new ReadAloud(window_language(), stack);
  } catch (const std::system_error& e) {
    logger(kSpeechTarget)->warn("Reading aloud unavailable error={}", e.what());
    return;
  }
  const char* page = gtk_stack_get_visible_child_name(stack);
  self->page = page != nullptr ? page : "";
  self->window = WeakRef<GtkWindow>(window);
  g_object_set_data_full(G_OBJECT(window), kReadAloudKey, self, free_read_aloud);
  g_signal_connect(window, "notify::focus-widget", G_CALLBACK(on_focus_changed), self);
  g_signal_connect(stack, "notify::visible-child-name", G_CALLBACK(on_page_changed), self);
}

std::string spoken_sentences(std::string_view first, std::string_view second) {
  const std::string a = words_only(first);
  const std::string b = words_only(second);
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + (ends_sentence(a) ? " " : ". ") + b;
}

std::string window_language() {
  // The catalogue's header is its translation of the empty text; without a
  // catalogue the window shows the English texts as written.
  const std::string_view header = dgettext(kTextDomain, "");
  static constexpr std::string_view kField = "Language:";
  std::string language;
  for (std::size_t start = 0; start < header.size();) {
    auto end = header.find('\n', start);
    if (end == std::string_view::npos) end = header.size();
    auto line = header.substr(start, end - start);
    if (line.starts_with(kField)) {
      for (char c : line.substr(kField.size())) {
        if (c == ' ' || c == '\t') continue;
        if (c == '@' || c == '.') break;  // sr@latin, de_DE.UTF-8
        language += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      break;
    }
    start = end + 1;
  }
  return language.empty() ? "en" : language;
}

}  // namespace quillarn::launcher
