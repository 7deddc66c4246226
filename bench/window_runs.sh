#!/usr/bin/env bash
# All the window benchmarks, one after another, with GTK's default renderer
# and then with GSK_RENDERER=cairo; see bench/README.md.
# Usage: bench/window_runs.sh [BUILD_DIR]     (default: build)
#   COLD_ROUNDS=N (default 10)  IDLE_ROUNDS=N (default 3)  IDLE_SECONDS=N (default 60)
#   COVERED_SECONDS=N (default 20)  PRESSES=N (default 40)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
programs=(--launcher "$build/launcher/quillarn-launcher" --sim "$build/tools/quillarnd-sim/quillarnd-sim"
          --plain "$build/bench/plain_gtk_grid")
bench=$build/bench/window_bench
[[ -x $bench ]] || { echo "bench/window_runs.sh: $bench is missing; build it first" >&2; exit 1; }

for renderer in default cairo; do
  env_args=()
  [[ $renderer == cairo ]] && env_args=(-- GSK_RENDERER=cairo)
  echo "=== cold start, renderer: $renderer"
  dbus-run-session -- "$bench" cold "${programs[@]}" --rounds "${COLD_ROUNDS:-10}" "${env_args[@]}"
  echo "=== idle, renderer: $renderer"
  dbus-run-session -- "$bench" idle "${programs[@]}" --rounds "${IDLE_ROUNDS:-3}" --seconds "${IDLE_SECONDS:-60}" \
    "${env_args[@]}"
  echo "=== session page shown and covered, renderer: $renderer"
  dbus-run-session -- "$bench" covered "${programs[@]}" --rounds "${IDLE_ROUNDS:-3}" \
    --seconds "${COVERED_SECONDS:-20}" "${env_args[@]}"
  echo "=== press to frame, renderer: $renderer"
  dbus-run-session -- "$bench" latency "${programs[@]}" --rounds "${PRESSES:-40}" "${env_args[@]}"
  echo "=== a pad attached, renderer: $renderer"
  dbus-run-session -- "$bench" pad "${programs[@]}" --seconds "${COVERED_SECONDS:-20}" "${env_args[@]}"
done
