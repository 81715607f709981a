#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
#   scripts/test.sh [ctest arguments...]     e.g. scripts/test.sh -L unit
# Without arguments it then runs the sanitizer stages (scripts/test-sanitizers.sh): the suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, both fuzz targets for a minute each, and the
# thread test under ThreadSanitizer. With ctest arguments it runs only the ordinary suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh" test
bash "$root/scripts/build.sh"
cd "$root"
ctest --preset default "$@"

if [ $# -eq 0 ]; then
  bash "$root/scripts/test-sanitizers.sh"
fi
