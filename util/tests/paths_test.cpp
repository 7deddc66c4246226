/*
 * Checks how the daemon socket path is chosen from QUILLARN_SOCKET, XDG_RUNTIME_DIR and USER. An
 * Env object sets each case's variables and restores the process environment when it is destroyed.
 * This keeps the cases from leaking into one another or into later tests.
 */
#include "quillarn/util/paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillarn::util {
namespace {

// Sets or clears the three variables for one case and puts them back after.
class Env {
public:
  // A nullopt argument unsets that variable. The old values must be saved before any put call, or
  // the destructor would restore the test's own values.
  Env(std::optional<std::string> socket, std::optional<std::string> runtime_dir, std::optional<std::string> user) {
    for (const char* name : kNames) saved_.push_back(get(name));
    put("QUILLARN_SOCKET", socket);
    put("XDG_RUNTIME_DIR", runtime_dir);
    put("USER", user);
  }
  ~Env() {
    // Relies on saved_ being filled in kNames order, and puts a variable that was absent before
    // back to unset.
    for (std::size_t i = 0; i < std::size(kNames); ++i) put(kNames[i], saved_[i]);
  }

private:
  static constexpr const char* kNames[] = {"QUILLARN_SOCKET", "XDG_RUNTIME_DIR", "USER"};
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  std::vector<std::optional<std::string>> saved_;
};

TEST(SocketPath, FollowsTheEnvironment) {
  using S = std::optional<std::string>;
  struct Case {
    S socket, runtime_dir, user;
    std::string with_env, without_env;
  };
  // Expected order: an explicit QUILLARN_SOCKET first, then XDG_RUNTIME_DIR/quillarnd, then
  // /tmp/quillarnd-<USER>, with unknown when USER is absent. socket_path_without_env skips only
  // the first step.
  const Case cases[] = {
      {S{}, S{"/run/user/1000"}, S{"kid"}, "/run/user/1000/quillarnd/quillarnd.sock",
       "/run/user/1000/quillarnd/quillarnd.sock"},
      {S{"/srv/q.sock"}, S{"/run/user/1000"}, S{"kid"}, "/srv/q.sock", "/run/user/1000/quillarnd/quillarnd.sock"},
      {S{}, S{}, S{"kid"}, "/tmp/quillarnd-kid/quillarnd.sock", "/tmp/quillarnd-kid/quillarnd.sock"},
      {S{}, S{}, S{}, "/tmp/quillarnd-unknown/quillarnd.sock", "/tmp/quillarnd-unknown/quillarnd.sock"},
      {S{}, S{""}, S{"kid"}, "quillarnd/quillarnd.sock", "quillarnd/quillarnd.sock"},
      {S{"/bad\xff"}, S{}, S{"\xfe"}, "/tmp/quillarnd-unknown/quillarnd.sock", "/tmp/quillarnd-unknown/quillarnd.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with_env);
    Env env(c.socket, c.runtime_dir, c.user);
    EXPECT_EQ(default_socket_path().string(), c.with_env);
    EXPECT_EQ(socket_path_without_env().string(), c.without_env);
  }
}

}  // namespace
}  // namespace quillarn::util
