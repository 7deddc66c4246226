#pragma once

// Records what the launcher logs on some targets, for tests that assert on
// log lines. Attach it before any thread logs on those targets and let it go
// only after they stopped: it edits the loggers' sink lists.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "log/logging.hpp"

namespace quillarn::launcher::test_logs {

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;  // the message with its fields, as formatted
  std::chrono::system_clock::time_point time;
};

class LogCapture {
public:
  explicit LogCapture(std::vector<std::string> targets) : targets_(std::move(targets)) {
    for (const auto& t : targets_) logger(t)->sinks().push_back(sink_);
  }
  explicit LogCapture(std::string target) : LogCapture(std::vector<std::string>{std::move(target)}) {}
  ~LogCapture() {
    for (const auto& t : targets_) {
      auto& sinks = logger(t)->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<LogLine> lines() const { return sink_->lines(); }
  [[nodiscard]] std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.message);
    return out;
  }
  [[nodiscard]] std::vector<spdlog::level::level_enum> levels() const {
    std::vector<spdlog::level::level_enum> out;
    for (auto& l : lines()) out.push_back(l.level);
    return out;
  }
  void clear() { sink_->clear(); }

private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<LogLine> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.push_back(LogLine{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                               std::string(msg.payload.data(), msg.payload.size()), msg.time});
    }
    void flush_() override {}

  private:
    std::vector<LogLine> lines_;
  };

  std::vector<std::string> targets_;
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace quillarn::launcher::test_logs
