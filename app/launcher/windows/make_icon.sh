#!/usr/bin/env bash
# Draws the launcher's Windows icon with ImageMagick: vorn.ico with 256, 64, 48, 32, 24 and 16
# pixel images (a gold "V" on a dark round plate, in the colours of the built-in buttons).
# The program embeds it as its icon resource; an operator may replace vorn.ico before building.
set -euo pipefail
cd "$(dirname "$0")"
im=/usr/bin/convert
$im -size 256x256 xc:none \
    -fill '#101828' -stroke '#e8c87a' -strokewidth 14 -draw 'circle 128,128 128,10' \
    -stroke none -font DejaVu-Sans-Bold -fill '#f7e7b4' -gravity center \
    -pointsize 170 -annotate +0+8 'V' \
    -depth 8 -define icon:auto-resize=256,64,48,32,24,16 vorn.ico
