// Holds a wlroots compositor's seat the way a lock screen does: it asks the
// compositor, through the wlr-input-inhibitor protocol, for all input to go
// to it alone, prints "inhibiting" and keeps the seat until its standard
// input ends. While it does, sway runs only the key bindings marked
// --locked, which is what the tests of the sway snippet need headless,
// where no lock screen can start.
//
// The protocol's two interfaces are written out here instead of generated
// from their XML: one request each, and no events.

#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>

namespace {

const wl_message kInhibitorRequests[] = {{"destroy", "", nullptr}};
const wl_interface kInhibitorInterface = {"zwlr_input_inhibitor_v1", 1, 1, kInhibitorRequests, 0, nullptr};

const wl_interface* kGetInhibitorTypes[] = {&kInhibitorInterface};
const wl_message kManagerRequests[] = {{"get_inhibitor", "n", kGetInhibitorTypes}};
const wl_interface kManagerInterface = {"zwlr_input_inhibit_manager_v1", 1, 1, kManagerRequests, 0, nullptr};

struct Globals {
  wl_proxy* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, kManagerInterface.name) == 0) {
    globals->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kManagerInterface, 1));
  }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "input_inhibitor: cannot connect to the Wayland display\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  if (globals.manager == nullptr) {
    std::fprintf(stderr, "input_inhibitor: the compositor offers no %s\n", kManagerInterface.name);
    return 1;
  }
  wl_proxy* inhibitor = wl_proxy_marshal_constructor(globals.manager, 0, &kInhibitorInterface, nullptr);
  // A refused inhibitor ("already_inhibited") is a protocol error, which
  // the round trip reports.
  if (inhibitor == nullptr || wl_display_roundtrip(display) < 0) {
    std::fprintf(stderr, "input_inhibitor: the compositor refused: %s\n", std::strerror(wl_display_get_error(display)));
    return 1;
  }
  std::printf("inhibiting\n");
  std::fflush(stdout);

  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
  while (true) {
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    if (fds[1].revents != 0 && wl_display_dispatch(display) < 0) {
      std::fprintf(stderr, "input_inhibitor: lost the compositor\n");
      return 1;
    }
  }
  wl_proxy_marshal(inhibitor, 0);
  wl_proxy_destroy(inhibitor);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
