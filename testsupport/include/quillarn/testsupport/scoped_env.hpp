#pragma once

// Sets or removes an environment variable for one scope, putting back what
// was there before. Tests that use it must not run threads that read the
// environment meanwhile.
//
//   ScopedEnv socket("QUILLARN_SOCKET", "/tmp/x.sock");
//   ScopedEnv no_runtime_dir("XDG_RUNTIME_DIR", std::nullopt);

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace quillarn::testsupport {

class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  void apply(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quillarn::testsupport
