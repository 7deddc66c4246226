/*
 * A test service that misbehaves on purpose, built on a FakeService whose handler runs for each
 * connection. Every handler first waits on the started_ gate, then reads behaving_ under the mutex
 * and either serves properly or acts out the chosen Misbehaviour. start(), behave() and the
 * destructor open the started_, restarted_ and ending_ gates, and every wait is bounded by
 * kHoldAtMost. Along the way it counts the requests read, the bytes and events written, and
 * whether the whole flood went out.
 */
#include "quillarn/testsupport/hostile_service.hpp"

#include <algorithm>
#include <random>
#include <thread>
#include <utility>

#include "quillarn/testsupport/wire_text.hpp"

namespace quillarn::testsupport {
namespace {

using namespace std::chrono_literals;

// Sent in 64 KiB blocks, 100,000,000 bytes take 1526 writes after the opening block.
constexpr std::size_t kEndlessLineBytes = 100'000'000;
constexpr std::size_t kGarbageBytes = 64 * 1024;
// The brackets make 200,000 bytes of nested arrays inside one event.
constexpr std::size_t kNestingLevels = 100'000;
constexpr std::size_t kBigSnapshotEntries = 5'000;
// Long enough for any test; the destructor ends every hold at once anyway.
constexpr auto kHoldAtMost = 10min;

}  // namespace

std::string_view name_of(Misbehaviour misbehaviour) {
  switch (misbehaviour) {
    case Misbehaviour::Silent: return "silent";
    case Misbehaviour::EndlessLine: return "endless-line";
    case Misbehaviour::Garbage: return "garbage";
    case Misbehaviour::DeepNesting: return "deep-nesting";
    case Misbehaviour::AcceptThenClose: return "accept-then-close";
    case Misbehaviour::EventFlood: return "event-flood";
    case Misbehaviour::BigSnapshot: return "big-snapshot";
  }
  // Reached only for a value outside the named enumerators.
  return "?";
}

// With an empty socket path, FakeService puts its socket in its own directory.
HostileService::HostileService(Misbehaviour misbehaviour, Start start)
    : HostileService(misbehaviour, Flood{}, {}, start) {}

HostileService::HostileService(Misbehaviour misbehaviour, Flood flood, std::filesystem::path socket_path,
                               Start start)
    : misbehaviour_(misbehaviour), flood_(flood), fake_([this](FakeConnection& conn) {
        // behaving_ is read after the gate opens, so a behave() before start() decides how the
        // first connection is served.
        started_.wait(kHoldAtMost);
        bool behaving;
        {
          std::lock_guard lock(mutex_);
          behaving = behaving_;
        }
        if (behaving) {
          serve_well(conn);
        } else {
          misbehave(conn);
        }
      }, std::move(socket_path)) {
  if (start == Start::AtOnce) started_.open();
}

// The body runs before the members are destroyed, so every held handler is released before fake_'s
// destructor joins their threads.
HostileService::~HostileService() {
  started_.open();
  restarted_.open();
  ending_.open();
}

void HostileService::start() { started_.open(); }

// restarted_ stays open afterwards, so a later hold() returns at once and an endless line in
// progress stops at its next block.
void HostileService::behave(std::string snapshot) {
  {
    std::lock_guard lock(mutex_);
    behaving_ = true;
    good_snapshot_ = std::move(snapshot);
  }
  restarted_.open();
  started_.open();
}

// Round k puts the entry "round-k" first, so each flood event differs from the one before it.
std::string HostileService::flood_snapshot(std::size_t k) {
  return wire::snapshot({"round-" + std::to_string(k), "paint", "music"});
}

void HostileService::serve_well(FakeConnection& conn) {
  std::string snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot = good_snapshot_;
  }
  if (!wire::serve_until_subscribed(conn, snapshot)) return;
  // A well-served connection stays open until the destructor opens ending_.
  ending_.wait(kHoldAtMost);
}

void HostileService::hold() { restarted_.wait(kHoldAtMost); }

void HostileService::misbehave(FakeConnection& conn) {
  const auto sent = [&](std::string_view bytes) {
    if (!conn.write(bytes)) return false;
    // Bytes count only once their whole write succeeded.
    bytes_sent_ += bytes.size();
    return true;
  };
  switch (misbehaviour_) {
    // Reads one request and never answers it.
    case Misbehaviour::Silent:
      if (!conn.read_line()) return;
      ++requests_read_;
      hold();
      return;

    case Misbehaviour::EndlessLine: {
      if (!conn.read_line()) return;
      ++requests_read_;
      // The start of a believable answer, then one string that never ends.
      std::string block = R"({"request_id":1,"api_version":1,"result":{"ok":{"api_version":1,"padding":")";
      if (!sent(block)) return;
      block.assign(64 * 1024, 'x');
      for (std::size_t n = 0; n < kEndlessLineBytes; n += block.size()) {
        // A client that gives up closes the connection and the write fails;
        // a restart stops the flow too.
        if (restarted_.is_open() || !sent(block)) return;
      }
      hold();
      return;
    }

    case Misbehaviour::Garbage: {
      if (!conn.read_line()) return;
      ++requests_read_;
      // Seeded from the connection index, so each connection's bytes are repeatable and differ
      // from the next connection's.
      std::mt19937 random(static_cast<unsigned>(conn.index()) + 1);
      std::string bytes(kGarbageBytes, '\0');
      std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(random() & 0xff); });
      // Afterwards the handler returns and the connection closes.
      sent(bytes);
      return;
    }

    case Misbehaviour::DeepNesting: {
      if (!wire::serve_until_subscribed(conn, wire::snapshot({"paint", "music"}))) return;
      std::string details = std::string(kNestingLevels, '[') + std::string(kNestingLevels, ']');
      if (sent(wire::event_line(R"({"type":"audit_entry","event_type":"deep","details":)" + details + "}"))) {
        ++events_sent_;
      }
      hold();
      return;
    }

    // The client sees end of stream without ever being read.
    case Misbehaviour::AcceptThenClose: return;

    case Misbehaviour::EventFlood: {
      if (!wire::serve_until_subscribed(conn, wire::snapshot({"paint", "music"}))) return;
      // Paced in 1 ms steps, each step writing the events due by then in
      // one write.
      const auto start = std::chrono::steady_clock::now();
      std::size_t k = 0;
      while (k < flood_.events) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // due is floor(elapsed seconds × per_second) + 1, capped at the total. At 1000 per second
        // and 2.5 ms elapsed, that is 2 + 1 = 3, so the first event goes out at once.
        const auto due = std::min<std::size_t>(
            flood_.events,
            static_cast<std::size_t>(std::chrono::duration<double>(elapsed).count() * static_cast<double>(flood_.per_second)) + 1);
        std::string batch;
        // substr(1) drops the snapshot's opening brace, so the type field is spliced in at the
        // front of the object.
        for (; k < due; ++k) batch += wire::event_line(R"({"type":"state_changed",)" + flood_snapshot(k).substr(1));
        if (!batch.empty()) {
          if (!sent(batch)) return;
          // Only advanced after the whole batch was written.
          events_sent_ = k;
        }
        std::this_thread::sleep_for(1ms);
      }
      // Set only when every event was written.
      flood_done_ = true;
      hold();
      return;
    }

    case Misbehaviour::BigSnapshot: {
      std::vector<std::string> ids;
      ids.reserve(kBigSnapshotEntries);
      for (std::size_t i = 0; i < kBigSnapshotEntries; ++i) ids.push_back("entry-" + std::to_string(i));
      // The state answer offers 5000 entries, "entry-0" to "entry-4999".
      if (!wire::serve_until_subscribed(conn, wire::snapshot(ids))) return;
      hold();
      return;
    }
  }
}

}  // namespace quillarn::testsupport
