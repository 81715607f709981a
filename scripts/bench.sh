#!/usr/bin/env bash
# Installs what is missing (Google Benchmark, lilv and the two peer limiters' LV2 packages),
# builds the benchmarks and runs them. Arguments go to the benchmark binary, e.g.
#   scripts/bench.sh --benchmark_filter='ProcessBlock/rate:48000/ch:2'
# The figures are wall-clock times: a quiet machine gives the steadiest ones.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh" bench
source "$root/scripts/build-env.sh"
bash "$root/scripts/build.sh" >/dev/null
cmake -S "$root" -B "$root/build" -DVORN_BUILD_BENCHMARKS=ON >/dev/null
bash "$root/scripts/build.sh" --target vorn_bench
# Five interleaved repetitions of every benchmark; the closing table takes their medians. Later
# arguments override these.
"$root/build/bench/vorn_bench" --benchmark_min_time=0.1 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"
