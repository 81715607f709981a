#!/usr/bin/env bash
# The main job: installs what is missing, builds the VST 3 plug-in "ZEL VORN.vst3", and shows it
# at work without a DAW: it synthesises a short demo mix, renders it through the built bundle
# (hosted exactly as a DAW hosts it) with the "Loud Master" preset, prints the level and loudness
# summary, and draws the plug-in's window. Everything it writes goes into one output folder.
#   scripts/plugin.sh            build, render the demo, draw the window, report
#   scripts/plugin.sh --install  also copy the bundle into ~/.vst3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh" build
bash "$root/scripts/build.sh" --target VornPlugin_VST3 vorn-render vorn-demo-track vorn_render_editor

# The build writes where the framework put the bundle.
bundle=$(cat "$root/build/bundle-path.txt")
[ -d "$bundle" ] || { echo "the bundle was not built: $bundle" >&2; exit 1; }

out="$root/out"
mkdir -p "$out"
"$root/build/tools/vorn-demo-track" "$out/demo.wav"
echo
"$root/build/tools/vorn-render" "$out/demo.wav" "$out/demo-loud-master.wav" --preset "Loud Master" \
  --json "$out/summary.json" --plot "$out/levels.png"

# The window as the plug-in draws it, after a few seconds of a loud test tone (no display needed).
picture=$("$root/build/vorn_render_editor" "$out/editor.png")

echo
echo "Plug-in: $bundle"
echo "Output folder: $out"
echo "  demo.wav (the synthesised mix), demo-loud-master.wav (rendered), levels.png, summary.json"
echo "  window: $picture"
if [ "${1:-}" = "--install" ]; then
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/ZEL VORN.vst3"
  cp -R "$bundle" "$HOME/.vst3/"
  echo "Installed: $HOME/.vst3/ZEL VORN.vst3 (rescan plug-ins in your DAW)"
else
  echo "To install it for your DAW:  scripts/plugin.sh --install"
  echo "  (copies the bundle into ~/.vst3, where Linux VST 3 hosts look)"
fi
