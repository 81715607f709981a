#!/usr/bin/env bash
# Configures and builds VORN, quietly: a progress line while it builds, and the build's own output
# only when it fails.
#   scripts/build.sh [--preset NAME] [cmake --build arguments...]
# NAME is a preset of CMakePresets.json (default "default"); its build folder is build/ for
# "default" and build-NAME/ for the others. The whole output of configuring and building goes to
# build.log in that folder; when a step fails, the output from the first failing step on is
# printed with the log's path.
#
# The preset is configured every time (about a second when nothing changed), so that a change to
# CMakePresets.json or to any CMakeLists.txt is never missed; the build then redoes only what the
# new configuration changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

source "$root/scripts/build-env.sh"

preset=default
if [ "${1:-}" = "--preset" ]; then
  preset=$2
  shift 2
fi
if [ "$preset" = default ]; then build_dir=build; else build_dir="build-$preset"; fi
mkdir -p "$build_dir"
log="$build_dir/build.log"
: >"$log"

# Prints the failed part of the log on standard error: from ninja's first "FAILED:" on, else its end.
show_failure() {
  echo "build ($preset) FAILED while $1; the full log is $root/$log" >&2
  local first_failure
  first_failure=$(grep -n -m1 '^FAILED: ' "$log" | cut -d: -f1 || true)
  if [ -n "$first_failure" ]; then
    local lines
    lines=$(wc -l <"$log")
    tail -n +"$first_failure" "$log" | head -n 400 >&2
    if [ $((lines - first_failure + 1)) -gt 400 ]; then
      echo "[... $((lines - first_failure + 1 - 400)) more lines in $root/$log]" >&2
    fi
  else
    tail -n 80 "$log" >&2
  fi
}

started=$SECONDS
if ! cmake --preset "$preset" >>"$log" 2>&1; then
  show_failure "configuring"
  exit 1
fi

# Ninja announces each step as "[finished/total] description". On a terminal the progress is one
# line rewritten in place; elsewhere (CI, a pipe) a line at each quarter of the steps, and at
# least one a minute, so that a long build still shows signs of life.
if [ -t 1 ]; then terminal=1; else terminal=0; fi
set +e
NINJA_STATUS='[%f/%t] ' cmake --build --preset "$preset" "$@" 2>&1 |
  awk -v logfile="$log" -v label="build ($preset)" -v terminal="$terminal" '
    { print >>logfile; fflush(logfile) }
    /^\[[0-9]+\/[0-9]+\] / {
      split(substr($1, 2, length($1) - 2), count, "/")
      finished = count[1] + 0; total = count[2] + 0
      if (terminal) {
        step = $NF; sub(/.*\//, "", step); sub(/\.o$/, "", step)
        printf "\r\033[K%s: %d/%d %s", label, finished, total, substr(step, 1, 50)
        fflush()
      } else {
        if (!announced && finished > 0) {
          printf "%s: %d steps; full log in %s\n", label, total, logfile
          announced = 1; printed = systime()
        }
        quarter = int(4 * finished / total)
        if (announced && (quarter > reported || systime() - printed >= 60) && finished < total) {
          printf "%s: %d/%d\n", label, finished, total
          reported = quarter; printed = systime()
        }
        fflush()
      }
      shown = 1
    }
    END { if (terminal && shown) printf "\r\033[K" }'
status=${PIPESTATUS[0]}
set -e

if [ "$status" -ne 0 ]; then
  show_failure "building"
  exit "$status"
fi
echo "build ($preset): done in $((SECONDS - started)) s (log: $log)"
