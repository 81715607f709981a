#!/usr/bin/env bash
# Instructions per block, counted under valgrind's callgrind for VORN and the peer limiters:
# median, 99.9th percentile and worst block over 20 000 blocks (48 kHz stereo) of each case, at 64
# and 512 frames (VORN also at 32). Instruction counts do not move with the machine's load, so the worst block can be
# judged here where block times (scripts/bench.sh) cannot. Cases: static settings, automation of all
# three continuous parameters before every block, a program change every 100 blocks, and bypassed
# (the peers have no programs or bypass of their own: static and automation only). From VORN's
# medians it also prints the work per frame of short blocks against 512-frame blocks, and the cost of
# automation and of program changes against static settings: the session targets of scripts/bench.sh,
# in instructions.
#   scripts/bench-instructions.sh                       # every case
#   scripts/bench-instructions.sh --blocks=2000         # fewer blocks, for a quick look
#   scripts/bench-instructions.sh --instructions=baseline
#   scripts/bench-instructions.sh --vorn-only           # VORN's cases alone, without the peers
# Other arguments go to every run of the harness (bench/InstructionCounts.cpp). Runs one case at a
# time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

peers=(x42-sample-peak x42-true-peak lsp-alr-on lsp-alr-off)
arguments=()
for argument in "$@"; do
  if [ "$argument" = --vorn-only ]; then peers=(); else arguments+=("$argument"); fi
done
set -- ${arguments[@]+"${arguments[@]}"}

bash "$root/scripts/deps.sh" bench
bash "$root/scripts/build.sh" --preset bench --target vorn_bench_instructions
harness="$root/build-bench/bench/vorn_bench_instructions"

dumps=$(mktemp -d)
trap 'rm -rf "$dumps"' EXIT
results="$dumps/results"
: >"$results"

count() { # limiter case block [harness arguments...]
  local limiter=$1 kase=$2 block=$3
  shift 3
  if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$dumps/counts" \
    "$harness" --dumps="$dumps/counts" --limiter="$limiter" --case="$kase" --block="$block" "$@" \
    >"$dumps/out" 2>"$dumps/err"; then
    echo "bench-instructions: $limiter $kase $block failed:" >&2
    grep -v '^==' "$dumps/err" >&2 || true
    return
  fi
  grep '^counted ' "$dumps/out" >>"$results"
  rm -f "$dumps"/counts*
}

grep -m1 'model name' /proc/cpuinfo | sed 's/.*: /processor: /'
for block in 32 64 512; do
  for kase in static automation program bypassed; do
    count vorn "$kase" "$block" "$@"
  done
  [ "$block" = 32 ] && continue
  for peer in ${peers[@]+"${peers[@]}"}; do
    for kase in static automation; do
      count "$peer" "$kase" "$block" "$@"
    done
  done
done

# Lines: counted LIMITER CASE BLOCK BLOCKS MEDIAN P999 MAX costliest:...
awk '
  BEGIN {
    printf "\nInstructions per block under callgrind, 48 kHz stereo (worst/median: the maximum against the median)\n"
    printf "  %-16s %-11s %6s %7s %10s %10s %10s %9s %9s\n", "limiter", "case", "block", "blocks", "median", "99.9%", "max", "99.9%/med", "max/med"
  }
  {
    printf "  %-16s %-11s %6d %7d %10d %10d %10d %8.2fx %8.2fx\n", $2, $3, $4, $5, $6, $7, $8, $7 / $6, $8 / $6
    ratio[$2, $3, $4] = $8 / $6
    if ($2 != "vorn") {
      key = $3 SUBSEP $4
      if (!(key in best) || $8 / $6 < best[key]) { best[key] = $8 / $6; bestName[key] = $2 }
    } else {
      vorn[++n] = $3 SUBSEP $4; costliest[$3, $4] = $9; median[$3, $4] = $6
    }
  }
  END {
    if (("static", 512) in median) {
      perFrame = median["static", 512] / 512
      printf "\nVORN, work per frame against 512-frame blocks (static settings, median blocks)\n"
      if (("static", 64) in median)
        printf "  64 frames: %.2fx (target <= 1.15x: %s)\n", median["static", 64] / 64 / perFrame, median["static", 64] / 64 / perFrame <= 1.15 ? "met" : "NOT met"
      if (("static", 32) in median)
        printf "  32 frames: %.2fx (target <= 1.35x: %s)\n", median["static", 32] / 32 / perFrame, median["static", 32] / 32 / perFrame <= 1.35 ? "met" : "NOT met"
    }
    printf "\nVORN, median block against static settings (target <= 1.10x)\n"
    printf "  %-11s %9s %9s %9s\n", "case", "32", "64", "512"
    split("automation program bypassed", sessionCases, " ")
    for (c = 1; c <= 3; ++c) {
      line = sprintf("  %-11s", sessionCases[c])
      for (b = 1; b <= 3; ++b) {
        size = b == 1 ? 32 : (b == 2 ? 64 : 512)
        line = line (((sessionCases[c], size) in median && ("static", size) in median) ? sprintf(" %8.3fx", median[sessionCases[c], size] / median["static", size]) : sprintf(" %9s", "-"))
      }
      print line
    }

    printf "\nVORN worst block against its median (target <= 1.50x, and no worse than the best peer in the same case)\n"
    for (i = 1; i <= n; ++i) {
      split(vorn[i], k, SUBSEP)
      r = ratio["vorn", k[1], k[2]]
      line = sprintf("  %-11s %4d: %.2fx (%s)", k[1], k[2], r, r <= 1.5 ? "met" : "NOT met")
      peerKey = ((k[1], k[2]) in best) ? k[1] SUBSEP k[2] : "static" SUBSEP k[2]
      if (peerKey in best)
        line = line sprintf("; best peer %s %s %.2fx (%s)", bestName[peerKey], (k[1] == "program" || k[1] == "bypassed") ? "static" : k[1], best[peerKey], r <= best[peerKey] ? "met" : "NOT met")
      print line "; " costliest[k[1], k[2]]
    }
  }' "$results"
