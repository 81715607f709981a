#!/usr/bin/env bash
# Installs what building VORN needs and fetches the JUCE 8 framework.
#
#   scripts/deps.sh [build|test|bench|all]   (default: build)
#
# - Debian packages come from the machine's own archive, installed with --no-upgrade and
#   only when something is missing, so a second run does nothing.
# - JUCE 8 is not packaged for Debian 12: it is taken from the next Debian release's source
#   package "juce" through a private apt configuration (the machine's apt setup stays as it
#   is; apt still checks the archive's signed Release file), unpacked with Debian's patches
#   applied, and cached outside the repository, in the folder that scripts/build-env.sh names
#   ($VORN_DEPS_DIR). The path of the unpacked tree is written to "$VORN_DEPS_DIR/juce.path" for
#   CMake.
set -euo pipefail
source "$(dirname "$0")/build-env.sh"

what=${1:-build}

# lv2-dev: the LV2 headers the LV2 plug-in is written against; dpkg-dev and file: CPack's Debian
# package and its dependencies computed by dpkg-shlibdeps (scripts/package.sh).
build_packages=(g++ cmake ninja-build pkg-config dpkg-dev file lv2-dev ccache libflac-dev libebur128-dev libsndfile1-dev
  libfreetype-dev libfontconfig-dev libx11-dev libxext-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxrender-dev libpng-dev libjpeg-dev zlib1g-dev
  fonts-dejavu-core)
# Ardour hosts the bundle in the "daw" test stage (headless, through its Lua session tool).
# The LV2 plug-in's clients: lilv's tools (lv2ls, lv2info, lv2apply), the LV2 validator's sord_validate,
# ffmpeg's lv2 filter and GStreamer's LV2 elements (with the WAV reader and writer); lintian checks the
# package; GNU parallel runs the renderer's shares side by side in its tests.
test_packages=(clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev xvfb xauth ardour
  lilv-utils sordi ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  lintian parallel)
# ffmpeg makes the long files of scripts/bench-render.sh, and GNU time measures its runs; valgrind
# counts the instructions of each block (scripts/bench-instructions.sh).
bench_packages=(libbenchmark-dev liblilv-dev x42-plugins lsp-plugins-lv2 ffmpeg time valgrind)

packages=("${build_packages[@]}")
case "$what" in
  build) ;;
  test) packages+=("${test_packages[@]}") ;;
  bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  all) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 [build|test|bench|all]" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}" >/dev/null
fi

# ---- JUCE 8 from the Debian source package ---------------------------------------------------
deps_dir=$VORN_DEPS_DIR
mkdir -p "$deps_dir"
juce_dir="$deps_dir/juce"
pinned_version="8.0.6+ds-2"

juce_is_usable() {
  [ -f "$1/CMakeLists.txt" ] && [ -f "$1/modules/juce_core/juce_core.h" ] &&
    grep -qE 'project\(JUCE VERSION 8\.' "$1/CMakeLists.txt"
}

if ! juce_is_usable "$juce_dir"; then
  apt_dir="$deps_dir/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/src"
  archive=$(grep -hE '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1 | awk '{print $2}')
  if [ -z "$archive" ]; then
    archive=$(grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null | grep -m1 debian | awk '{print $2}')
  fi
  archive=${archive%/}
  [ -n "$archive" ] || { echo "deps: cannot find the Debian archive in the apt sources" >&2; exit 1; }
  echo "deb-src $archive trixie main" > "$apt_dir/sources.list"
  apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=/nonexistent
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
  echo "deps: fetching the JUCE 8 source package"
  apt-get "${apt_options[@]}" update -qq
  cd "$apt_dir/src"
  rm -rf ./juce_* ./juce-*
  if ! apt-get "${apt_options[@]}" source --download-only "juce=$pinned_version" >/dev/null 2>&1; then
    echo "deps: juce $pinned_version is no longer in the archive; taking the archive's current juce"
    apt-get "${apt_options[@]}" source --download-only juce >/dev/null
  fi
  dsc=$(ls juce_*.dsc | head -n1)
  version=$(sed -n 's/^Version: //p' "$dsc" | head -n1)
  case "$version" in
    8.*) ;;
    *) echo "deps: the archive's juce is version $version; VORN needs JUCE 8.x" >&2; exit 1 ;;
  esac
  rm -rf "$juce_dir.new"
  dpkg-source -x "$dsc" "$juce_dir.new" >/dev/null
  juce_is_usable "$juce_dir.new" || { echo "deps: the unpacked juce $version is not a JUCE 8 tree" >&2; exit 1; }
  rm -rf "$juce_dir"
  mv "$juce_dir.new" "$juce_dir"
  rm -f ./juce_*
  echo "deps: JUCE $version unpacked into $juce_dir"
fi
echo "$juce_dir" > "$deps_dir/juce.path"
