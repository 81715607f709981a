#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server, started here and stopped on exit.
#   tests/run-under-xvfb.sh command [arguments...]
# The server takes the first free display number from 90 on, never :0: a program that finds no
# DISPLAY falls back to :0 (the renderer's hosted plug-in does), and a test running beside this one
# must not find this short-lived server there. Parallel runs skip each other's numbers.
set -euo pipefail

folder=$(mktemp -d)
server=
trap '[ -n "$server" ] && { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }; rm -rf "$folder"' EXIT

display=
for number in $(seq 90 189); do
  [ -e "/tmp/.X$number-lock" ] && continue
  Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >"$folder/log" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    [ -S "/tmp/.X11-unix/X$number" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ -S "/tmp/.X11-unix/X$number" ] && kill -0 "$server" 2>/dev/null; then
    display=$number
    break
  fi
  # Another run took this number first (or the server failed): try the next one.
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
done
[ -n "$display" ] || { cat "$folder/log" >&2; echo "Xvfb did not start" >&2; exit 1; }

export DISPLAY=":$display"
"$@"
