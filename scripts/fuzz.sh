#!/usr/bin/env bash
# Runs the libFuzzer targets of the "asan" build (AddressSanitizer, UndefinedBehaviorSanitizer,
# leak checks), all at once, each for a bounded time, starting from the committed seed corpus.
#   scripts/fuzz.sh [seconds per target]       default 60; CI uses the default
# The runs start from a fixed seed (VORN_FUZZ_SEED, default 1), so that a CI run repeats the
# exploration that passed before instead of failing a submission at random; VORN_FUZZ_SEED=0 picks
# a random seed, as a long exploratory run should.
# New inputs go to build-asan/fuzz-corpus/<target>, not into the repository. A crash, leak,
# timeout or broken invariant fails the run and leaves the input as build-asan/fuzz-<target>-crash-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
seed=${VORN_FUZZ_SEED:-1}
build="$root/build-asan"

# The targets as fuzz/CMakeLists.txt lists them.
list="$build/fuzz/fuzz-targets.txt"
[ -f "$list" ] || { echo "fuzz: $list is missing (scripts/build.sh --preset asan)" >&2; exit 1; }
mapfile -t targets <"$list"

pids=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/vorn_fuzz_$target"
  [ -x "$binary" ] || { echo "fuzz: $binary is not built (scripts/build.sh --preset asan)" >&2; exit 1; }
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  (
    cd "$build"
    ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      "$binary" "$work" "$root/fuzz/corpus/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=4096 -seed="$seed" -print_final_stats=1 -artifact_prefix="$build/fuzz-$target-" >"$build/fuzz-$target.log" 2>&1
  ) &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $target: $(grep -E '^(Done|stat::number_of_executed_units)' "$build/fuzz-$target.log" | tr '\n' ' ')"
  else
    status=1
    echo "fuzz $target FAILED; the end of its log ($build/fuzz-$target.log):" >&2
    tail -n 40 "$build/fuzz-$target.log" >&2
  fi
done
exit $status
