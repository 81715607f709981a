#!/usr/bin/env bash
# Installs what is missing (Google Benchmark, lilv and the two peer limiters' LV2 packages),
# builds the benchmarks and runs them. Arguments go to the benchmark binary, e.g.
#   scripts/bench.sh --benchmark_filter='ProcessBlock/rate:48000/ch:2'
#   scripts/bench.sh --instructions=baseline     # VORN on the baseline instructions, not AVX2
# The figures are wall-clock times: a quiet machine gives the steadiest ones. Instructions per
# block, which the machine's load does not move, come from scripts/bench-instructions.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh" bench
# The benchmarks have a build of their own (preset "bench", build-bench/), so that the ordinary
# build stays as it is.
bash "$root/scripts/build.sh" --preset bench --target vorn_bench
# Five interleaved repetitions of every benchmark; the closing table takes their medians. Later
# arguments override these.
"$root/build-bench/bench/vorn_bench" --benchmark_min_time=0.1 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"
