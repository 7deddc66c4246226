// Typed decoding against a plain nlohmann::json::parse of the same bytes:
// a "service_state" answer with 1,000 entries, and a stream of 10,000 event
// lines. Bytes per second are reported for both.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillarn/protocol/decode.hpp"

namespace {

using namespace quillarn::protocol;

// Seven kinds, picked by entry(i) as kKinds[i % 7], so they repeat every seven entries.
const char* const kKinds[] = {"process", "snap", "steam", "flatpak", "vm", "media", "custom"};

// Gives six shapes of reasons by i % 6: cases 0 and 5 (the default) give an empty list, case 3
// nests one reason inside another, and case 4 gives two reasons.
std::string reasons_for(int i) {
  switch (i % 6) {
    case 0: return "[]";
    case 1: return R"([{"code":"quota_exhausted","used":{"secs":5400,"nanos":0},"quota":{"secs":5400,"nanos":0}}])";
    case 2: return R"([{"code":"outside_time_window","next_window_start":"2026-12-14T08:00:00+01:00"}])";
    case 3:
      return R"([{"code":"group_restricted","group":"games","label":"Games","reason":)"
             R"({"code":"required_input_unavailable","devices":["gamepad","keyboard"]}}])";
    case 4: return R"([{"code":"cooldown_active","available_at":"2026-12-13T10:15:00Z"},{"code":"disabled","reason":"Bedtime"}])";
    default: return "[]";
  }
}

// Doubled braces are literal JSON braces for fmt; {0} to {5} are positional, so i fills both id
// and label. For entry 9: kind kKinds[2] "steam", enabled false since 9 % 9 == 0, group "group-4",
// reasons case 3, balance 609 secs.
std::string entry(int i) {
  return fmt::format(
      R"({{"entry_id":"entry-{0}","label":"Activity number {0}","icon_ref":"applications-games","kind_tag":"{1}",)"
      R"("enabled":{2},"group":"group-{3}","reasons":{4},)"
      R"("tokens":{{"balance":{{"secs":{5},"nanos":0}},"minimum":{{"secs":300,"nanos":0}},"unlocked":true,"carry_over":false}},)"
      R"("max_run_if_started_now":{{"secs":1800,"nanos":500000000}}}})",
      i, kKinds[i % 7], i % 9 != 0 ? "true" : "false", i % 5, reasons_for(i), 600 + i);
}

// Returns the members of a state object without its outer braces, so callers can wrap them:
// snapshot_response puts them under "ok", event_lines after a "type" member. A comma goes only
// between entries.
std::string snapshot_body(int entries) {
  std::string list;
  for (int i = 0; i < entries; ++i) {
    if (i != 0) list += ',';
    list += entry(i);
  }
  return fmt::format(
      R"("api_version":1,"policy_loaded":true,"current_session":{{"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
      R"("entry_id":"entry-1","label":"Activity number 1","state":"running","started_at":"2026-12-13T09:00:00Z",)"
      R"("deadline":"2026-12-13T09:30:00Z","time_remaining":{{"secs":1200,"nanos":0}},"warnings_issued":[600]}},)"
      R"("entry_count":{0},"entries":[{1}],"internet_status":[{{"target":"dns","available":true}}])",
      entries, list);
}

// One response line of 1,000 entries, the input of both snapshot benchmarks.
std::string snapshot_response() {
  return R"({"request_id":1,"api_version":1,"result":{"ok":{)" + snapshot_body(1000) + "}}}";
}

// The eight payloads are cycled by i % 8, so each appears 1,250 times in the 10,000 lines.
std::vector<std::string> event_lines() {
  const std::string sid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string payloads[] = {
      R"({"type":"volume_changed","percent":40,"muted":false})",
      fmt::format(R"({{"type":"warning_issued","session_id":"{}","threshold_seconds":300,"time_remaining":{{"secs":299,"nanos":120}},"severity":"warn","message":"Five minutes left"}})", sid),
      fmt::format(R"({{"type":"session_started","session_id":"{}","entry_id":"entry-3","label":"Activity number 3","deadline":"2026-12-13T10:00:00+01:00"}})", sid),
      fmt::format(R"({{"type":"session_ended","session_id":"{}","entry_id":"entry-3","reason":{{"type":"process_exited","exit_code":0}},"duration":{{"secs":1500,"nanos":0}}}})", sid),
      R"({"type":"state_changed",)" + snapshot_body(6) + "}",
      R"({"type":"entry_availability_changed","entry_id":"entry-7","enabled":true})",
      R"({"type":"audit_entry","event_type":"policy_edit","details":{"by":"parent","changes":[{"entry":"entry-2","enabled":false}]}})",
      R"({"type":"internet_status_changed","target":"dns","available":false})",
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; ++i) {
    // Minutes come from (i / 60) % 60, seconds from i % 60 and milliseconds from i % 1000; for i =
    // 3725 that is 09:02:05.725.
    lines.push_back(fmt::format(R"({{"api_version":1,"timestamp":"2026-12-13T09:{:02}:{:02}.{:03}Z","payload":{}}})",
                                (i / 60) % 60, i % 60, i % 1000, payloads[i % std::size(payloads)]));
  }
  return lines;
}

// Sums the line lengths only, with no newline bytes, as the byte count both event benchmarks
// report.
std::size_t total_size(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.size();
  return n;
}

// Builds only a generic JSON tree; DoNotOptimize keeps the parse from being dropped as unused.
void BM_SnapshotPlainParse(benchmark::State& state) {
  const std::string text = snapshot_response();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Decodes the line's envelope, then the ok value as a snapshot. The byte count is the whole line,
// as in the plain parse, so the two rates compare directly.
void BM_SnapshotTypedDecode(benchmark::State& state) {
  const std::string text = snapshot_response();
  for (auto _ : state) {
    auto response = decode_response_line(text);
    auto snapshot = decode<ServiceStateSnapshot>(std::get<ResponseOk>(response->result).value);
    // SkipWithError marks this benchmark as failed with the decoder's message instead of reporting
    // a rate for bad input.
    if (!snapshot) state.SkipWithError(snapshot.error().what().c_str());
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EventsPlainParse(benchmark::State& state) {
  const auto lines = event_lines();
  for (auto _ : state) {
    // Each iteration parses all 10,000 lines, so the reported bytes are iterations times
    // total_size.
    for (const auto& line : lines) benchmark::DoNotOptimize(nlohmann::json::parse(line));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(lines)));
}

void BM_EventsTypedDecode(benchmark::State& state) {
  const auto lines = event_lines();
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto event = decode_event_line(line);
      // A line that does not decode marks the benchmark as failed with the decoder's message.
      if (!event) state.SkipWithError(event.error().what().c_str());
      benchmark::DoNotOptimize(event);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(lines)));
}

// Millisecond units suit these loops, each covering a whole snapshot or all 10,000 lines.
BENCHMARK(BM_SnapshotPlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotTypedDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventsPlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventsTypedDecode)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the four benchmarks registered above.
BENCHMARK_MAIN();
