#!/usr/bin/env bash
# Makes the program's icons for the desktop's menu (desktop/icons/<size>.png, installed into
# the hicolor theme) from the page's logo, a picture drawn on a 16 × 16 grid: each size is a
# whole multiple of it, scaled pixel by pixel. Run again after the logo changes and commit the
# result; the install suite checks that the icons still show the logo.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p desktop/icons
for size in 16 32 48 64 128 256 512; do
  convert web/public/logo.png -filter point -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "PNG32:desktop/icons/${size}.png"
done
