// Reads one program's windows over the accessibility bus the way a screen
// reader does, for the accessibility tests. A process of its own: the
// window it reads serves the bus from its main loop, which a reader in the
// same thread would block with every synchronous call.
//
//   atspi_reader PID
//
// Standard input takes one command a line:
//   tree   prints every object of the program, one a line,
//          "node<TAB>DEPTH<TAB>ROLE<TAB>NAME<TAB>DESCRIPTION", then
//          "end tree". GTK 4.8 lists the stack's hidden pages too, and
//          marks no object below the window as showing.
// and, from the start, every object of the program that takes the
// keyboard focus is printed as it does:
//   "focus<TAB>ROLE<TAB>NAME<TAB>DESCRIPTION"
// "ready" is printed once the focus events are listened to.

#include <atspi/atspi.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

pid_t target = 0;

// Tabs and line breaks would break the line format; a text never needs them
// to be read.
std::string one_line(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string describe(AtspiAccessible* accessible) {
  g_autofree char* role = atspi_accessible_get_role_name(accessible, nullptr);
  g_autofree char* name = atspi_accessible_get_name(accessible, nullptr);
  g_autofree char* description = atspi_accessible_get_description(accessible, nullptr);
  return one_line(role) + "\t" + one_line(name) + "\t" + one_line(description);
}

void print_tree(AtspiAccessible* accessible, int depth) {
  std::printf("node\t%d\t%s\n", depth, describe(accessible).c_str());
  const int count = atspi_accessible_get_child_count(accessible, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, nullptr);
    if (child == nullptr) continue;
    print_tree(child, depth + 1);
    g_object_unref(child);
  }
}

AtspiAccessible* find_application() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  const int count = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < count && found == nullptr; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == target) {
      found = app;
    } else {
      g_object_unref(app);
    }
  }
  g_object_unref(desktop);
  return found;
}

// The event is ours to free.
void on_event(AtspiEvent* event, void*) noexcept {
  if (g_strcmp0(event->type, "object:state-changed:focused") == 0 && event->detail1 == 1 && event->source != nullptr &&
      static_cast<pid_t>(atspi_accessible_get_process_id(event->source, nullptr)) == target) {
    std::printf("focus\t%s\n", describe(event->source).c_str());
    std::fflush(stdout);
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

gboolean on_command(gint fd, GIOCondition, gpointer) noexcept {
  char buffer[256];
  const ssize_t got = read(fd, buffer, sizeof buffer - 1);
  if (got <= 0) {
    atspi_event_quit();
    return G_SOURCE_REMOVE;
  }
  buffer[got] = '\0';
  if (std::string(buffer).find("tree") != std::string::npos) {
    if (AtspiAccessible* app = find_application()) {
      // Asked afresh each time: what libatspi kept of GTK 4.8's objects
      // goes stale (a label's old text, a page's children twice), which no
      // screen reader would read from the window itself.
      atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
      print_tree(app, 0);
      g_object_unref(app);
    }
    std::printf("end tree\n");
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: atspi_reader PID\n");
    return 2;
  }
  target = static_cast<pid_t>(std::atol(argv[1]));
  if (atspi_init() < 0) {
    std::fprintf(stderr, "atspi_reader: no accessibility bus\n");
    return 1;
  }
  AtspiEventListener* listener = atspi_event_listener_new(on_event, nullptr, nullptr);
  for (const char* event : {"object:state-changed:focused"}) {
    g_autoptr(GError) error = nullptr;
    if (!atspi_event_listener_register(listener, event, &error)) {
      std::fprintf(stderr, "atspi_reader: %s\n", error->message);
      return 1;
    }
  }
  g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_command, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  atspi_event_main();
  g_object_unref(listener);
  return atspi_exit();
}
