#!/usr/bin/env bash
# Configures and builds VORN (the VST 3 bundle, and the tests unless told otherwise).
#   scripts/build.sh [cmake --build arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

source "$root/scripts/build-env.sh"

if [ ! -f build/CMakeCache.txt ] || [ CMakeLists.txt -nt build/CMakeCache.txt ]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default "$@"
