#!/usr/bin/env bash
# Draws the five built-in button pictures with ImageMagick: 250 × 250, interlaced. Four are RGB
# with one transparent colour (the corners outside the plate); "2.png" has an alpha channel.
set -euo pipefail
cd "$(dirname "$0")"
im=/usr/bin/convert
font=DejaVu-Sans-Bold
key='#ff00ff'

# plate <out> <top colour> <bottom colour> <glyph> <label> <glyph size>
plate() {
    local out=$1 top=$2 bottom=$3 glyph=$4 label=$5 size=$6
    $im -size 250x250 "xc:$key" \
        \( -size 230x230 gradient:"$top-$bottom" \) -geometry +10+10 \
        +antialias -compose over -composite \
        \( -size 250x250 xc:none -fill none -stroke '#e8c87a' -strokewidth 6 \
           -draw 'roundrectangle 12,12 237,237 28,28' \) -compose over -composite \
        \( -size 250x250 "xc:$key" -fill black -draw 'roundrectangle 10,10 239,239 30,30' \
           -transparent black \) -compose over -composite \
        -antialias -stroke none -strokewidth 1 -font "$font" -fill '#f7e7b4' -gravity center \
        -pointsize "$size" -annotate +0-22 "$glyph" \
        -pointsize 30 -annotate +0+70 "$label" \
        -transparent "$key" -define png:color-type=2 -define png:bit-depth=8 \
        -strip -interlace PNG "$out"
}

plate oyna.png '#2f7d32' '#123d14' '▶' 'OYNA' 110
plate ayar.png '#455a78' '#1b2435' '⚙' 'AYARLAR' 110
plate des.png '#7a4a9c' '#2e1840' '?' 'DESTEK' 110
plate str.png '#1f6f8b' '#0b2a36' 'www' 'SİTE' 64

# The wiki button: a translucent round plate, so the background glows through it.
$im -size 250x250 xc:none \
    -fill 'rgba(16,24,40,0.72)' -stroke '#e8c87a' -strokewidth 6 -draw 'circle 125,125 125,12' \
    -stroke none -font "$font" -fill '#f7e7b4' -gravity center \
    -pointsize 96 -annotate +0-20 'W' -pointsize 30 -annotate +0+62 'WİKİ' \
    -define png:color-type=6 -define png:bit-depth=8 -strip -interlace PNG 2.png
