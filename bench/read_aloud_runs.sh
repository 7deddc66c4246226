#!/usr/bin/env bash
# Read aloud's cost in the window: window_bench's press-to-frame latency with
# read aloud off and then on, and the idle grid with it on, against a real
# speech-dispatcher that read_aloud_bench serves; see bench/README.md.
# Usage: bench/read_aloud_runs.sh [BUILD_DIR]     (default: build)
#   PRESSES=N (default 40)  IDLE_ROUNDS=N (default 3)  IDLE_SECONDS=N (default 60)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
programs=(--launcher "$build/launcher/quillarn-launcher" --sim "$build/tools/quillarnd-sim/quillarnd-sim"
          --plain "$build/bench/plain_gtk_grid")
bench=$build/bench/window_bench
for exe in "$bench" "$build/bench/read_aloud_bench"; do
  [[ -x $exe ]] || { echo "bench/read_aloud_runs.sh: $exe is missing; build it first" >&2; exit 1; }
done

coproc speech { "$build/bench/read_aloud_bench" serve; }
read -r -u "${speech[0]}" speech_env
read -ra speech_words <<<"$speech_env"
echo "speech service: ${speech_words[*]}"

echo "=== press to frame, read aloud off"
dbus-run-session -- "$bench" latency "${programs[@]}" --rounds "${PRESSES:-40}"
echo "=== press to frame, read aloud on"
dbus-run-session -- "$bench" latency "${programs[@]}" --rounds "${PRESSES:-40}" -- QUILLARN_READ_ALOUD=1 \
  "${speech_words[@]}"
echo "=== idle, read aloud on"
dbus-run-session -- "$bench" idle "${programs[@]}" --rounds "${IDLE_ROUNDS:-3}" --seconds "${IDLE_SECONDS:-60}" \
  -- QUILLARN_READ_ALOUD=1 "${speech_words[@]}"

exec {speech[1]}>&-
cat <&"${speech[0]}"
wait
