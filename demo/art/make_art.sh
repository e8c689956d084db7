#!/usr/bin/env bash
# Draws the demo's pictures with ImageMagick: the still background main.png and the animated
# background tema.gif of the demo game folder. Run from anywhere; writes into demo/game/.
set -euo pipefail
out="$(cd "$(dirname "$0")/../game" && pwd)"
im=/usr/bin/convert
font=DejaVu-Sans-Bold
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A night sky over dark hills with the game's name.
$im -size 700x500 gradient:'#1d2b4a-#05070d' \
    -fill '#0b1220' -draw 'polygon 0,380 120,330 260,370 400,310 560,360 700,320 700,500 0,500' \
    -fill '#101a2e' -draw 'polygon 0,430 150,400 330,440 520,395 700,430 700,500 0,500' \
    -font "$font" -pointsize 54 -fill '#e8c87a' -gravity north -annotate +0+60 'VORN' \
    -pointsize 18 -fill '#9fb3d9' -annotate +0+130 'Demo sunucusu' \
    "$tmp/base.png"
cp "$tmp/base.png" "$out/main.png"

# The same scene with a moon drifting across the sky and twinkling stars: 12 frames.
frames=()
for i in $(seq 0 11); do
    x=$((80 + i * 45))
    y=$((250 - i * (11 - i)))
    star=$(( (i % 3) * 2 + 1 ))
    $im "$tmp/base.png" \
        -fill '#f4f1d0' -draw "circle $x,$y $((x + 22)),$y" \
        -fill '#fffbe0' -draw "circle 90,60 90,$((60 + star))" \
        -draw "circle 610,90 610,$((90 + 4 - star / 2))" -draw "circle 470,40 470,$((40 + star))" \
        "$tmp/f$i.png"
    frames+=("$tmp/f$i.png")
done
$im -delay 12 -loop 0 "${frames[@]}" +dither -colors 48 -layers OptimizeTransparency "$out/tema.gif"
