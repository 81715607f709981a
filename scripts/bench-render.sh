#!/usr/bin/env bash
# Wall time and peak resident memory of vorn-render on long files: a plain render and deliveries
# of a 10-minute and a 2-hour stereo file at 48 kHz (24-bit FLAC of pink noise at about -12.5 LUFS,
# a loud master), and an album of four 20-minute files. Each run is timed by /usr/bin/time -v.
#
#   scripts/bench-render.sh [--render PATH] [--only-short] [--work FOLDER]
#
# A delivery that is out of reach (exit status 3, as an older build gives for a target below the
# input's loudness) is listed as such; any other failure stops the script.
#
#   --render PATH   the vorn-render to measure (default: this tree's build, built first); another
#                   build's program measures that build, e.g. an older one to compare with
#   --only-short    the 10-minute file only (no 2-hour file, no album)
#   --work FOLDER   where the material and the outputs go (default /tmp/vorn-bench-render); the
#                   material is made once and kept there (about 3 GB with the 2-hour file)
#
# The wall-clock times depend on whatever else the machine is doing: a quiet machine gives the
# steadiest ones; the CPU time (user and system) beside them depends on it less. The outputs are
# removed after each run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

render=""
only_short=0
work=/tmp/vorn-bench-render
while [ $# -gt 0 ]; do
  case "$1" in
    --render) render=$2; shift 2 ;;
    --only-short) only_short=1; shift ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--render PATH] [--only-short] [--work FOLDER]" >&2; exit 2 ;;
  esac
done

bash "$root/scripts/deps.sh" bench
if [ -z "$render" ]; then
  bash "$root/scripts/build.sh" --target vorn-render
  render="$root/build/tools/vorn-render"
fi
mkdir -p "$work/out"

# Pink noise, a different seed per channel, written by ffmpeg as it is made (never whole in memory).
make_material() { # FILE SECONDS SEED
  [ -s "$1" ] && return
  ffmpeg -v error -y \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=48000:amplitude=0.9:seed=$3" \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=48000:amplitude=0.9:seed=$(($3 + 1))" \
    -filter_complex "[0][1]amerge=inputs=2" -t "$2" -c:a flac -sample_fmt s32 "$1.part.flac"
  mv "$1.part.flac" "$1"
}

echo "bench-render: making the material in $work (once)"
make_material "$work/10min.flac" 600 1
if [ "$only_short" -eq 0 ]; then
  make_material "$work/2h.flac" 7200 3
  mkdir -p "$work/album"
  for track in 1 2 3 4; do
    make_material "$work/album/track$track.flac" 1200 $((10 + 2 * track))
  done
fi

# One run: its label, then vorn-render's arguments. Prints the wall time, the peak resident memory
# and the renders the delivery took.
printf '\n%-44s %9s %8s %14s  %s\n' "run" "wall (s)" "CPU (s)" "peak RSS (MB)" "renders"
measure() {
  local label=$1
  shift
  local stats="$work/time.txt" log="$work/run.txt"
  rm -rf "$work/out" && mkdir -p "$work/out"
  local status=0
  /usr/bin/time -v -o "$stats" "$render" "$@" --quiet >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
    echo "bench-render: $label failed:" >&2
    cat "$log" >&2
    exit 1
  fi
  local wall cpu rss renders
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.1f", s }' "$stats")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$stats")
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.1f", s }' "$stats")
  renders=$(grep -oE 'in [0-9]+ renders' "$log" | head -n1 | grep -oE '[0-9]+' || true)
  # A target out of reach (exit status 3) is a result too: an older build may refuse it.
  [ "$status" -eq 3 ] && renders="target out of reach"
  printf '%-44s %9s %8s %14s  %s\n' "$label" "$wall" "$cpu" "$rss" "${renders:-1}"
  rm -rf "$work/out"
}

measure "10 min: plain render" "$work/10min.flac" "$work/out/plain.wav"
measure "10 min: to -14 LUFS, -1 dBTP (trim)" "$work/10min.flac" "$work/out/d14.wav" --target-lufs -14 --true-peak-max -1
measure "10 min: to -23 LUFS (trim)" "$work/10min.flac" "$work/out/d23.wav" --target-lufs -23
measure "10 min: to -9 LUFS, -1 dBTP (gain, limited)" "$work/10min.flac" "$work/out/d9.wav" --target-lufs -9 --true-peak-max -1
if [ "$only_short" -eq 0 ]; then
  measure "2 h: plain render" "$work/2h.flac" "$work/out/plain.wav"
  measure "2 h: to -14 LUFS, -1 dBTP (trim)" "$work/2h.flac" "$work/out/d14.wav" --target-lufs -14 --true-peak-max -1
  measure "album 4 x 20 min: plain batch" "$work/album" --out-dir "$work/out" --jobs 1
  measure "album 4 x 20 min: --album to -16 LUFS" "$work/album" --out-dir "$work/out" --album --target-lufs -16 --true-peak-max -1 --jobs 1
fi
