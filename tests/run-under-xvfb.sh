#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server, started here and stopped on exit.
# Xvfb picks a free display number itself (-displayfd), so parallel runs do not collide.
#   tests/run-under-xvfb.sh command [arguments...]
set -euo pipefail

folder=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$folder/display" >"$folder/log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$folder"' EXIT

for _ in $(seq 100); do
  [ -s "$folder/display" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$folder/log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$folder/display" ] || { echo "Xvfb gave no display number" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$folder/display")"
"$@"
