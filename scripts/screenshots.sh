#!/usr/bin/env bash
# Retakes the README's pictures from real runs: both windows in the middle of a recording, taken by
# the main-road tests (Linux: the Qt window; Windows: the Win32 window under Wine, from the
# Windows build this machine can run), and the rooms window ("直播间列表") of each, taken by the
# rooms tests (Linux: a room recording on the stand-in platform; Windows: rooms added with
# qiongzhi-cli.exe). Run after scripts/test.sh has built the presets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/test-env.sh
mkdir -p docs
QZ_E2E_SCREENSHOT="$root/docs/screenshot-linux.png" build/linux/tests/e2e/qz_main_road_tests
QZ_E2E_SCREENSHOT="$root/docs/screenshot-rooms-linux.png" build/linux/tests/e2e/qz_rooms_window_e2e_tests
picture=$(mktemp --suffix=.bmp)
trap 'rm -f "$picture"' EXIT
# The test preset names that build's Wine prefix, loader and Windows ffmpeg.
windows_picture() {  # <test> <png>
  QZ_E2E_SCREENSHOT="$picture" ctest --preset "$(windows_test_preset)" -R "^$1\$" --output-on-failure
  convert "$picture" "$2"
}
windows_picture qz_wine_road docs/screenshot-windows.png
windows_picture qz_wine_rooms_tests docs/screenshot-rooms-windows.png
echo "pictures in docs/"
