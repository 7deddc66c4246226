#!/usr/bin/env bash
# scripts/run as a new user meets it on a machine without a display, from a
# copy of the source holding only its tracked files, with the programs of an
# already-built tree: its exit status, and that nothing it started is still
# running once it has ended, whichever way it ended.
#
#   run_test.sh SOURCE_DIR BUILD_DIR
#
# Every process of a run is found by a marker in its environment, which the
# launcher, its D-Bus session and whatever that session starts all inherit.
set -uo pipefail

source_dir=$1
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The processes, other than zombies, whose environment holds the marker.
marked_processes() {
  local marker=$1 proc
  for proc in /proc/[0-9]*; do
    [[ "$(awk '{ print $3 }' "$proc/stat" 2>/dev/null)" == Z ]] && continue
    if grep -qzxF "QUILLARN_RUN_TEST_MARKER=$marker" "$proc/environ" 2>/dev/null; then
      echo "${proc#/proc/} $(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null)"
    fi
  done
}

# Whatever a failing run leaves, the test does not leave it too.
stop_marked() {
  local pids
  pids=$(marked_processes "$1" | awk '{ print $1 }')
  [[ -n "$pids" ]] && kill -KILL $pids 2>/dev/null
  return 0
}
markers=()
cleanup() {
  for marker in "${markers[@]}"; do stop_marked "$marker"; done
  rm -rf "$work"
}
trap cleanup EXIT

# A checkout owned by another user than the one running the tests (a CI
# container's) is one git would otherwise refuse to read.
git -c safe.directory="$source_dir" -C "$source_dir" ls-files -z | (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$work" ||
  { echo "cannot copy the source's tracked files"; exit 1; }
mkdir "$work/out"

# start NAME [NAME=VALUE...]: starts scripts/run in a process group of its
# own, as a terminal starts a command, without a display or a session bus.
# A command started in the background of a script ignores SIGINT, and a
# shell can't trap a signal ignored when it starts: a terminal's command
# takes it as it comes.
start() {
  local name=$1
  shift
  marker="$name-$$-$RANDOM"
  markers+=("$marker")
  log="$work/out/$name.log"
  setsid env --default-signal=INT -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    QUILLARN_RUN_TEST_MARKER="$marker" QUILLARN_RUN_BUILD="$build_dir" "$@" \
    "$work/scripts/run" </dev/null >"$log" 2>&1 &
  run_pid=$!
}

wait_for_output() {
  for _ in $(seq 300); do
    grep -q "$1" "$log" && return 0
    kill -0 "$run_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# finish NAME EXPECTED_STATUS: waits for the run and checks what it left.
finish() {
  local name=$1 expected=$2 status=0 left
  wait "$run_pid" || status=$?
  if [[ "$status" != "$expected" ]]; then
    fail "$name: exit status $status, expected $expected"
    cat "$log"
  fi
  left=$(marked_processes "$marker")
  if [[ -n "$left" ]]; then
    fail "$name: still running after scripts/run ended:"
    echo "$left"
  fi
}

echo "== a run that works"
start works
finish works 0
grep -q "The launcher window ran under Xvfb" "$log" || { fail "works: no screenshot"; cat "$log"; }

# The window is up and subscribed, so all it brings along runs, and the run
# waits before its screenshot: the signal comes in the middle.
for signal in TERM INT; do
  echo "== SIG$signal while the window runs"
  start "sig$signal"
  if wait_for_output "Subscribed to events"; then
    if [[ $signal == INT ]]; then
      # Ctrl+C: the terminal signals its foreground process group.
      kill -INT -- "-$run_pid"
    else
      kill -TERM "$run_pid"
    fi
  else
    fail "sig$signal: the window never reached the service"
  fi
  finish "sig$signal" $([[ $signal == INT ]] && echo 130 || echo 143)
done

# A launcher that cannot open its display never reaches the service.
echo "== a window that never reaches the service"
start unreached GDK_BACKEND=wayland
finish unreached 1
grep -q "The launcher did not reach the service" "$log" || { fail "unreached: not said"; cat "$log"; }

[[ $failures -eq 0 ]] && echo "all passed"
exit $((failures > 0))
