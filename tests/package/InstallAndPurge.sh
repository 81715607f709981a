#!/usr/bin/env bash
# Installs the built Debian package on this machine, uses every part of it the way a user would,
# from where the package put it (no LV2_PATH, no VST 3 path, nothing of the checkout on any path),
# and purges it again, checking that no file is left behind. The package is removed again however
# the test ends, and it stays installed only for the seconds the checks take.
#   InstallAndPurge.sh PACKAGE.deb DEMO_TRACK_PROGRAM
# The demo track program only makes the input file; it runs before anything is installed.
# Exit status 77 (a skip for CTest) when not run as root or when the package is installed already
# (from elsewhere: the test leaves such an installation alone).
set -euo pipefail

deb=$(realpath "$1")
demo_track=$2
package=zel-vorn

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing a package needs root"
  exit 77
fi

# One package test at a time on this machine (other clones may run theirs).
exec 9>/var/lock/zel-vorn-package-test.lock
flock 9

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIPPED: $package is installed already; this test does not touch an installation it did not make"
  exit 77
fi

work=$(mktemp -d /tmp/zel-vorn-package-test.XXXXXX)
installed_files="$work/installed-files"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

remove_package() {
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed\|config-files'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >"$work/purge.log" 2>&1 || dpkg --purge "$package" >>"$work/purge.log" 2>&1 || true
  fi
}
cleanup() {
  remove_package
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A clean environment: the system's paths only, a private home, no plug-in paths.
clean() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_CONFIG_HOME="$work/home/.config" LANG=C.UTF-8 "$@"
}
mkdir -p "$work/home"
cd "$work"

# The input: the demo mix, and a 32-bit float stereo file for the comparison.
"$demo_track" "$work/demo.wav" >/dev/null
clean ffmpeg -nostdin -hide_banner -loglevel error -i demo.wav -t 4 -c:a pcm_f32le input.wav

echo "installing $deb"
clean env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "the package does not install"; exit 1; }
dpkg -L "$package" >"$installed_files"

# Where each format lands.
for path in "/usr/lib/vst3/ZEL VORN.vst3/Contents/x86_64-linux/ZEL VORN.so" "/usr/lib/lv2/ZEL VORN.lv2/manifest.ttl" \
  /usr/bin/vorn-render /usr/share/man/man1/vorn-render.1.gz /usr/share/doc/zel-vorn/copyright; do
  [ -f "$path" ] || fail "$path is not installed"
done

# lilv lists both LV2 plug-ins from /usr/lib/lv2.
plugins=$(clean lv2ls)
for uri in urn:zel-audio:vorn urn:zel-audio:vorn-mono; do
  grep -qx "$uri" <<<"$plugins" || fail "lv2ls does not list $uri: $plugins"
done

# Ardour's VST 3 scanner finds the plug-in in /usr/lib/vst3.
scan=$(clean env LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_FPU_FLAGS=95 /usr/lib/ardour7/ardour-vst3-scanner -f -v \
  "/usr/lib/vst3/ZEL VORN.vst3" 2>&1 || true)
grep -q "Found Plugin: ZEL VORN" <<<"$scan" || fail "Ardour's scanner does not find the VST 3 in /usr/lib/vst3: $scan"

# ffmpeg renders through the installed LV2, and the installed vorn-render through the installed VST 3,
# the same file with the same settings: the same samples (both start fresh and keep the latency).
clean ffmpeg -nostdin -hide_banner -loglevel error -i input.wav \
  -af 'lv2=p=urn\\:zel-audio\\:vorn:c=gain=6|ceiling=-1|release=80' -c:a pcm_f32le ffmpeg.wav ||
  fail "ffmpeg does not render through the installed LV2"
clean vorn-render input.wav vorn-render.wav --gain 6 --ceiling -1 --release 80 --bits 32 --quiet --no-pre-roll \
  --no-latency-compensation >/dev/null || fail "the installed vorn-render does not render"
clean ffmpeg -nostdin -hide_banner -loglevel error -i ffmpeg.wav -f f32le ffmpeg.raw
clean ffmpeg -nostdin -hide_banner -loglevel error -i vorn-render.wav -f f32le vorn-render.raw
clean ffmpeg -nostdin -hide_banner -loglevel error -i input.wav -f f32le input.raw
cmp -s ffmpeg.raw vorn-render.raw || fail "ffmpeg's output through the LV2 differs from vorn-render's"
if cmp -s ffmpeg.raw input.raw; then fail "ffmpeg's output is its input: the plug-in did nothing"; fi

# vorn-render on the PATH renders the demo with a preset, from the VST 3 in /usr/lib/vst3.
report=$(clean vorn-render demo.wav demo-loud-master.wav --preset "Loud Master" --quiet) ||
  fail "vorn-render does not render the demo: $report"
grep -q 'preset "Loud Master", gain 8.0 dB, ceiling -0.3 dBTP, release 60 ms' <<<"$report" || fail "vorn-render's report does not name the preset: $report"
[ -s demo-loud-master.wav ] || fail "vorn-render wrote no demo-loud-master.wav"

echo "purging"
remove_package
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install\|config-files'; then
  fail "$package is still known to dpkg after the purge"
fi
# Nothing the package installed is left, except folders that other packages own too.
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  [ -e "$path" ] || continue
  if [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
  fail "left behind after the purge: $path"
done <"$installed_files"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed, used and purged: every check passed"
