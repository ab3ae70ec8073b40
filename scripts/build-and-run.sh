#!/usr/bin/env bash
# Builds the plug-in in Release, installs the VST3 and LV2 where hosts look for them
# (~/.vst3 and ~/.lv2) and starts the Standalone application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"

bash "$root/scripts/install-deps.sh"

cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target Quillet_All

artefacts="$build/Quillet_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Quillet.vst3" "$HOME/.lv2/Quillet.lv2"
cp -R "$artefacts/VST3/Quillet.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Quillet.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/Quillet.vst3 and $HOME/.lv2/Quillet.lv2"

exec "$artefacts/Standalone/Quillet"
