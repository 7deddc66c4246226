#pragma once

// Watching the window's main loop from inside the process, for the tests
// and benchmarks of the window under a misbehaving service:
//
//   MainLoopProbe probe(10ms);   // a timeout on the main loop, every 10 ms
//   RefillLog refills;           // the render task's "Grid refilled" lines
//   ... run the main loop ...
//   auto stalls = stall_report(probe, refills);
//
// A tick that comes late says the main loop was busy with something else
// for that long; the refills the render task logs say how much of that was
// rebuilding the grid. The process's memory comes from /proc.

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "log/logging.hpp"

namespace quillarn::launcher::test_support {

// Microseconds on GLib's monotonic clock, which is the steady clock's.
inline std::int64_t monotonic_us() { return g_get_monotonic_time(); }

class MainLoopProbe {
public:
  struct Tick {
    std::int64_t at_us;    // when it ran
    std::int64_t late_us;  // how long after its due time
  };

  explicit MainLoopProbe(std::chrono::milliseconds period) : period_us_(period.count() * 1000) {
    last_us_ = monotonic_us();
    id_ = g_timeout_add(static_cast<guint>(period.count()), &MainLoopProbe::on_tick, this);
  }
  ~MainLoopProbe() { g_source_remove(id_); }
  MainLoopProbe(const MainLoopProbe&) = delete;
  MainLoopProbe& operator=(const MainLoopProbe&) = delete;

  [[nodiscard]] const std::vector<Tick>& ticks() const { return ticks_; }
  // How late the tick that has not run yet is by now: a main loop that is
  // still held up when the figures are taken counts too.
  [[nodiscard]] std::int64_t pending_late_us() const {
    return std::max<std::int64_t>(0, monotonic_us() - last_us_ - period_us_);
  }
  void clear() { ticks_.clear(); }

private:
  static gboolean on_tick(gpointer data) noexcept {
    auto& self = *static_cast<MainLoopProbe*>(data);
    const std::int64_t now = monotonic_us();
    // GLib sets the next due time from this run, so each tick is measured
    // from the one before it.
    self.ticks_.push_back({now, std::max<std::int64_t>(0, now - self.last_us_ - self.period_us_)});
    self.last_us_ = now;
    return G_SOURCE_CONTINUE;
  }

  std::int64_t period_us_;
  std::int64_t last_us_;
  guint id_ = 0;
  std::vector<Tick> ticks_;
};

// The grid refills the render task logs (at debug level on the app
// target), each as the span it took on the main loop.
class RefillLog {
public:
  struct Refill {
    std::int64_t start_us;
    std::int64_t end_us;
    std::size_t entries;
  };

  // Turns the app target's debug lines on for this log alone: the sinks
  // already there (the process's standard output) keep to info.
  RefillLog() {
    auto log = logger(kAppTarget);
    for (auto& sink : log->sinks()) sink->set_level(std::max(sink->level(), spdlog::level::info));
    log->set_level(spdlog::level::debug);
    log->sinks().push_back(sink_);
  }
  ~RefillLog() {
    auto& sinks = logger(kAppTarget)->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  RefillLog(const RefillLog&) = delete;
  RefillLog& operator=(const RefillLog&) = delete;

  [[nodiscard]] std::vector<Refill> refills() const { return sink_->refills(); }
  void clear() { sink_->clear(); }

private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<Refill> refills() {
      std::lock_guard lock(mutex_);
      return refills_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      refills_.clear();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const std::int64_t now = monotonic_us();
      const std::string text(msg.payload.data(), msg.payload.size());
      if (!text.starts_with("Grid refilled")) return;
      const auto entries = field(text, "entries=");
      const auto elapsed = field(text, "elapsed_us=");
      refills_.push_back({now - elapsed, now, static_cast<std::size_t>(entries)});
    }
    void flush_() override {}

  private:
    static std::int64_t field(const std::string& text, const std::string& name) {
      std::int64_t value = 0;
      auto at = text.find(name);
      if (at != std::string::npos) {
        at += name.size();
        std::from_chars(text.data() + at, text.data() + text.size(), value);
      }
      return value;
    }
    std::vector<Refill> refills_;
  };

  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

struct StallReport {
  std::size_t ticks = 0;
  std::int64_t worst_late_us = 0;     // the latest tick, whatever delayed it
  std::int64_t worst_outside_us = 0;  // the latest tick, less the refills that fell in its wait
  std::size_t refills = 0;
  std::int64_t worst_refill_us = 0;
  std::int64_t refill_total_us = 0;
};

inline StallReport stall_report(const MainLoopProbe& probe, const std::vector<RefillLog::Refill>& refills) {
  StallReport r;
  r.ticks = probe.ticks().size();
  r.refills = refills.size();
  for (const auto& f : refills) {
    r.worst_refill_us = std::max(r.worst_refill_us, f.end_us - f.start_us);
    r.refill_total_us += f.end_us - f.start_us;
  }
  for (const auto& t : probe.ticks()) {
    r.worst_late_us = std::max(r.worst_late_us, t.late_us);
    std::int64_t overlap = 0;
    const std::int64_t from = t.at_us - t.late_us;
    for (const auto& f : refills) {
      overlap += std::max<std::int64_t>(0, std::min(f.end_us, t.at_us) - std::max(f.start_us, from));
    }
    r.worst_outside_us = std::max(r.worst_outside_us, t.late_us - overlap);
  }
  const std::int64_t pending = probe.pending_late_us();
  if (pending > r.worst_late_us) {
    // The tick that should have run by now: when the report is taken
    // inside the main loop, the wait so far.
    const std::int64_t now = monotonic_us();
    std::int64_t overlap = 0;
    for (const auto& f : refills) {
      overlap += std::max<std::int64_t>(0, std::min(f.end_us, now) - std::max(f.start_us, now - pending));
    }
    r.worst_late_us = pending;
    r.worst_outside_us = std::max(r.worst_outside_us, pending - overlap);
  }
  return r;
}

// A "Vm...:" figure of this process's /proc/self/status, in KiB.
inline long proc_status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}
inline long rss_kib() { return proc_status_kib("VmRSS"); }
// The highest resident size since the last reset_peak_rss().
inline long peak_rss_kib() { return proc_status_kib("VmHWM"); }
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quillarn::launcher::test_support
