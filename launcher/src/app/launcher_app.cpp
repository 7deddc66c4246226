#include "app/launcher_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <glib/gi18n.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include "app/actions.hpp"
#include "app/error_page.hpp"
#include "app/gamepad_input.hpp"
#include "app/keyboard_input.hpp"
#include "app/pointer_hiding.hpp"
#include "app/render.hpp"
#include "app/style.hpp"
#include "client/command_client.hpp"
#include "client/service_client.hpp"
#include "grid/launcher_grid.hpp"
#include "speech/read_aloud.hpp"
#include "state/shared_state.hpp"

namespace quillarn::launcher {
namespace {

// A broken environment leaves nothing to fall back on: say what broke and
// end the process without running the exit handlers of a half-built GTK.
[[noreturn]] void fatal_stop(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(1);
}

[[noreturn]] void fatal_stop(const util::Error& error) {
  std::string message;
  for (const auto& text : error.chain()) message += (message.empty() ? "" : ": ") + text;
  fatal_stop(message);
}

GtkWidget* centred_vbox(int spacing) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  return box;
}

GtkWidget* labelled(const char* text, const char* css_class) {
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_add_css_class(label, css_class);
  return label;
}

// A spinner that turns only while someone can be watching it: while its
// page is mapped, and on X11 while the window is the active one. A turning
// spinner keeps the frame clock ticking 60 times a second; on a hidden
// stack page that would cost CPU all day behind the grid, and on X11, where
// GTK can't tell that the activity's full-screen window covers the session
// page, for the whole session. The activity takes the focus when it
// appears, and the launcher gets it back when the child returns to it. On
// Wayland the compositor stops sending frames to a covered window, which
// stops the spinner with them, while the window's being active says
// nothing there: a seat without a keyboard (a kiosk driven by a pad) has
// no active window at all, and the child would wait on a spinner that
// stands still.
constexpr const char* kActivityHandler = "quillarn-window-activity-handler";

bool frames_follow_what_is_seen(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
#else
  (void)widget;
  return false;
#endif
}

void update_spinning(GtkWidget* spinner) noexcept {
  GtkRoot* root = gtk_widget_get_root(spinner);
  const bool watched = gtk_widget_get_mapped(spinner) && GTK_IS_WINDOW(root) &&
                       (frames_follow_what_is_seen(spinner) || gtk_window_is_active(GTK_WINDOW(root)));
  gtk_spinner_set_spinning(GTK_SPINNER(spinner), watched);
}

// Only a mapped spinner follows its window, so a page that is not shown
// never wakes up when the focus moves.
void on_spinner_mapped(GtkWidget* spinner, gpointer) noexcept {
  const gulong handler = g_signal_connect_object(gtk_widget_get_root(spinner), "notify::is-active",
                                                 G_CALLBACK(update_spinning), spinner, G_CONNECT_SWAPPED);
  g_object_set_data(G_OBJECT(spinner), kActivityHandler, GSIZE_TO_POINTER(handler));
  update_spinning(spinner);
}

void on_spinner_unmapped(GtkWidget* spinner, gpointer) noexcept {
  const gulong handler = GPOINTER_TO_SIZE(g_object_steal_data(G_OBJECT(spinner), kActivityHandler));
  GtkRoot* root = gtk_widget_get_root(spinner);
  if (root != nullptr && handler != 0 && g_signal_handler_is_connected(root, handler)) {
    g_signal_handler_disconnect(root, handler);
  }
  gtk_spinner_stop(GTK_SPINNER(spinner));
}

GtkWidget* spinning_spinner() {
  // Only there to be seen: the label beside it says what a screen reader
  // should, and the spinner would be read by its type name.
  GtkWidget* spinner =
      GTK_WIDGET(g_object_new(GTK_TYPE_SPINNER, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
  gtk_widget_add_css_class(spinner, "launching-spinner");
  g_signal_connect(spinner, "map", G_CALLBACK(on_spinner_mapped), nullptr);
  g_signal_connect(spinner, "unmap", G_CALLBACK(on_spinner_unmapped), nullptr);
  return spinner;
}

// A picture of what the page's text says, left out of what a screen reader
// reads, where it would be a type name.
GtkWidget* icon(const char* name) {
  GtkWidget* image = GTK_WIDGET(g_object_new(GTK_TYPE_IMAGE, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION,
                                             "icon-name", name, nullptr));
  gtk_image_set_pixel_size(GTK_IMAGE(image), 64);
  return image;
}

// A page of the stack, with a name for screen readers, which would
// otherwise read it by its type name.
void add_page(GtkStack* stack, GtkWidget* child, const char* name, const char* spoken) {
  GtkStackPage* page = gtk_stack_add_named(stack, child, name);
  gtk_accessible_update_property(GTK_ACCESSIBLE(page), GTK_ACCESSIBLE_PROPERTY_LABEL, spoken, -1);
}

struct Pages {
  GtkWidget* loading;
  GtkWidget* error;
  GtkWidget* session;
  GtkWidget* disconnected;
  GtkLabel* error_label;
  GtkLabel* error_sentence;
  GtkLabel* session_label;
  GtkButton* retry;
  GtkButton* error_back;
};

Pages build_pages() {
  Pages p{};
  p.loading = centred_vbox(16);
  gtk_box_append(GTK_BOX(p.loading), spinning_spinner());
  gtk_box_append(GTK_BOX(p.loading), labelled(_("Loading..."), "status-label"));

  p.error = GTK_WIDGET(error_page_new());
  gtk_box_append(GTK_BOX(p.error), icon("dialog-error"));
  GtkWidget* error_label = labelled(_("An error occurred"), "error-label");
  gtk_label_set_wrap(GTK_LABEL(error_label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(error_label), 40);
  gtk_box_append(GTK_BOX(p.error), error_label);
  p.error_label = GTK_LABEL(error_label);
  // What the caption said of the tile that was refused, shown by the render
  // task only for a refusal.
  GtkWidget* error_sentence = labelled("", "error-sentence");
  gtk_label_set_wrap(GTK_LABEL(error_sentence), TRUE);
  gtk_label_set_justify(GTK_LABEL(error_sentence), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(error_sentence), 40);
  gtk_widget_set_visible(error_sentence, FALSE);
  gtk_box_append(GTK_BOX(p.error), error_sentence);
  p.error_sentence = GTK_LABEL(error_sentence);
  GtkWidget* error_back = error_back_button_new();
  gtk_box_append(GTK_BOX(p.error), error_back);
  p.error_back = GTK_BUTTON(error_back);

  p.session = centred_vbox(24);
  gtk_widget_add_css_class(p.session, "session-active-box");
  gtk_box_append(GTK_BOX(p.session), spinning_spinner());
  GtkWidget* session_label = labelled(_("Loading..."), "session-label");
  gtk_box_append(GTK_BOX(p.session), session_label);
  gtk_box_append(GTK_BOX(p.session), labelled(_("Please wait while the application starts"), "session-sublabel"));
  p.session_label = GTK_LABEL(session_label);

  p.disconnected = centred_vbox(24);
  gtk_box_append(GTK_BOX(p.disconnected), icon("network-offline"));
  gtk_box_append(GTK_BOX(p.disconnected), labelled(_("System not ready"), "status-label"));
  GtkWidget* retry = gtk_button_new_with_label(_("Retry"));
  gtk_widget_add_css_class(retry, "launcher-tile");
  gtk_box_append(GTK_BOX(p.disconnected), retry);
  p.retry = GTK_BUTTON(retry);
  return p;
}

void on_retry_clicked(GtkButton*, gpointer data) noexcept { static_cast<const WindowActions*>(data)->retry(); }

void on_error_back(GSimpleAction*, GVariant*, gpointer data) noexcept {
  static_cast<const WindowActions*>(data)->back();
}

void free_actions(gpointer data, GClosure*) noexcept { delete static_cast<WindowActions*>(data); }

// Sway allows one full-screen window per workspace: a second launcher
// window takes the state from the first, and when it closes, the first
// comes back as an ordinary tiled window with a title bar. So when a window
// goes, the one used most recently of those left asks to be full screen
// again. Only then: a window asking whenever it lost the state would take
// it back from the newer one.
void on_window_removed(GtkApplication* app, GtkWindow* removed, gpointer) noexcept {
  for (GList* each = gtk_application_get_windows(app); each != nullptr; each = each->next) {
    if (each->data != removed) {
      gtk_window_fullscreen(GTK_WINDOW(each->data));
      return;
    }
  }
}

struct Activation {
  std::filesystem::path socket_path;
  bool read_aloud = false;
};

void on_activate(GtkApplication* app, gpointer data) noexcept {
  const auto& activation = *static_cast<const Activation*>(data);
  LauncherApp::build_ui(app, activation.socket_path, activation.read_aloud);
}

void free_activation(gpointer data, GClosure*) noexcept { delete static_cast<Activation*>(data); }

}  // namespace

int LauncherApp::run(const std::filesystem::path& socket_path, const char* program_name, bool read_aloud) {
  GtkApplication* app = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect_data(app, "activate", G_CALLBACK(on_activate), new Activation{socket_path, read_aloud},
                        free_activation, GConnectFlags{});
  g_signal_connect_after(app, "window-removed", G_CALLBACK(on_window_removed), nullptr);
  std::string name = program_name != nullptr ? program_name : "quillarn-launcher";
  char* argv[] = {name.data(), nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}

void LauncherApp::build_ui(GtkApplication* app, const std::filesystem::path& socket_path, bool read_aloud) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) fatal_stop("Could not get default display");
  install_style_sheet(display);

  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), _("Quillarn Launcher"));
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  gtk_window_fullscreen(GTK_WINDOW(window));

  GtkWidget* stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
  gtk_stack_set_transition_duration(GTK_STACK(stack), 300);

  LauncherGrid* grid = launcher_grid_new();
  Pages pages = build_pages();

  // TRANSLATORS: what a screen reader calls each page of the window: the
  // grid, the one shown while something loads, the error page, the one
  // shown while an activity runs and the one shown without the service.
  add_page(GTK_STACK(stack), GTK_WIDGET(grid), "grid", _("Home"));
  add_page(GTK_STACK(stack), pages.loading, "loading", _("Please wait"));
  add_page(GTK_STACK(stack), pages.error, "error", _("Something went wrong"));
  add_page(GTK_STACK(stack), pages.session, "session", _("Playing"));
  add_page(GTK_STACK(stack), pages.disconnected, "disconnected", _("Not ready"));
  gtk_window_set_child(GTK_WINDOW(window), stack);
  // Before the state arrives, so that the grid's first tile is read.
  if (read_aloud) read_aloud_attach(GTK_WINDOW(window), GTK_STACK(stack));

  SharedState state;

  auto runtime = UiRuntime::create();
  if (!runtime) fatal_stop(util::Error("Failed to create the asynchronous run time", runtime.error()));

  auto client = std::make_shared<const CommandClient>(socket_path);

  // Keyboard and gamepad input attach here; the pointer's hiding after the
  // keyboard's handler, so that it sees every key before that stops it.
  setup_keyboard_input(GTK_WINDOW(window), grid);
  setup_pointer_hiding(GTK_WINDOW(window));
  setup_gamepad_input(grid, client, *runtime, state);

  launcher_grid_set_on_launch(grid, [actions = WindowActions{state, client, *runtime}](util::EntryId entry_id) {
    actions.launch(std::move(entry_id));
  });
  g_signal_connect_data(pages.retry, "clicked", G_CALLBACK(on_retry_clicked),
                        new WindowActions{state, client, *runtime}, free_actions, GConnectFlags{});
  // The error page's way back, for its button, the keys, the pads and its
  // timeout alike (app/error_page.hpp).
  GAction* error_back = error_page_back_action(QUILLARN_ERROR_PAGE(pages.error));
  g_signal_connect_data(error_back, "activate", G_CALLBACK(on_error_back), new WindowActions{state, client, *runtime},
                        free_actions, GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(window), error_back);

  if (auto started = start_connection_thread(socket_path, state); !started) {
    fatal_stop(started.error());
  }

  auto rendering = start_render_task(state.reader(), RenderWidgets{GTK_STACK(stack), grid, GTK_WINDOW(window),
                                                                   pages.session_label, pages.error_label,
                                                                   pages.error_back, pages.error_sentence});
  if (!rendering) fatal_stop(rendering.error());

  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace quillarn::launcher
