#!/usr/bin/env bash
# The sanitizer stages, after the ordinary suite (scripts/test.sh calls this):
#   1. the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan);
#   2. both libFuzzer targets for a bounded time each (scripts/fuzz.sh, same build);
#   3. the three-thread test under ThreadSanitizer (build-tsan).
# Any sanitizer report fails its test (halt_on_error, -fno-sanitize-recover). The builds use clang
# and ccache, and are quiet like the ordinary one (scripts/build.sh: progress, and the log when a
# build fails). Prints the wall time of each stage.
#
# The asan test preset leaves out one test, StateGuard.AcceptsEveryWrittenTreeAndRefusesEveryTruncation:
# its own comparison of trees (juce::ValueTree::isEquivalentTo) makes the framework call memcmp with
# a null pointer and a length of 0 for an empty binary property (juce::MemoryBlock::matches), which
# UndefinedBehaviorSanitizer reports. The call is the test's, not the plug-in's; the guard it tests
# runs in the ordinary suite and under the state fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

stage_start=$SECONDS
stage_done() { echo "== $1: $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

bash scripts/build.sh --preset asan
ctest --preset asan
stage_done "AddressSanitizer + UndefinedBehaviorSanitizer suite"

bash scripts/fuzz.sh "${VORN_FUZZ_SECONDS:-60}"
stage_done "fuzzing"

bash scripts/build.sh --preset tsan
ctest --preset tsan
stage_done "ThreadSanitizer thread test"
