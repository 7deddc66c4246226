#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace quillarn::testsupport {

// A fresh directory under /tmp, removed with everything in it when the
// object goes. Kept short on purpose: a socket inside it must fit in the
// 108 bytes of a Unix socket address.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // path() / name
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Polls `condition` every 10 ms until it holds or `timeout` has passed;
// returns its last answer. For waiting on another thread or process
// without a fixed sleep.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quillarn::testsupport
