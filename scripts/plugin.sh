#!/usr/bin/env bash
# The main job: installs what is missing, builds the VST 3 plug-in "ZEL VORN.vst3", draws its
# window into out/editor.png, and says where both are and how to put the bundle where a DAW finds it.
#   scripts/plugin.sh            build and report
#   scripts/plugin.sh --install  also copy the bundle into ~/.vst3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh" build
bash "$root/scripts/build.sh" --target VornPlugin_VST3 --target vorn_render_editor

bundle="$root/build/VornPlugin_artefacts/Release/VST3/ZEL VORN.vst3"
[ -d "$bundle" ] || { echo "the bundle was not built: $bundle" >&2; exit 1; }

# The window as the plug-in draws it, after a few seconds of a loud test tone (no display needed).
mkdir -p "$root/out"
picture=$("$root/build/vorn_render_editor" "$root/out/editor.png")

echo
echo "Built: $bundle"
echo "Window: $picture"
if [ "${1:-}" = "--install" ]; then
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/ZEL VORN.vst3"
  cp -R "$bundle" "$HOME/.vst3/"
  echo "Installed: $HOME/.vst3/ZEL VORN.vst3 (rescan plug-ins in your DAW)"
else
  echo "To install it for your DAW:  scripts/plugin.sh --install"
  echo "  (copies the bundle into ~/.vst3, where Linux VST 3 hosts look)"
fi
