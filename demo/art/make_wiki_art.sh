#!/usr/bin/env bash
# Draws the demo wiki's pictures with ImageMagick into demo/server/resimler/. Run from anywhere.
set -euo pipefail
out="$(cd "$(dirname "$0")/../server" && pwd)/resimler"
mkdir -p "$out"
im=/usr/bin/convert
font=DejaVu-Sans-Bold

# A parchment map: coast, river, roads and three places.
$im -size 800x560 gradient:'#efe0b9-#d9c28f' \
    -fill '#8fb8d8' -draw 'polygon 0,0 260,0 230,90 150,140 90,260 0,300' \
    -stroke '#6f9cc4' -strokewidth 6 -fill none -draw 'path "M 150,140 C 300,220 420,180 520,320 S 700,420 800,400"' \
    -stroke '#7a5a32' -strokewidth 3 -draw 'path "M 330,430 L 420,330 L 600,160"' \
    -draw 'line 420,330 250,300' -stroke none \
    -fill '#5b3a1a' -draw 'circle 600,160 612,160' -draw 'circle 330,430 342,430' \
    -draw 'circle 250,300 262,300' \
    -font "$font" -pointsize 24 -fill '#3b2410' \
    -annotate +620+150 'Kale' -annotate +345+460 'Liman' -annotate +170+335 'Orman' \
    -pointsize 34 -gravity south -annotate +0+20 'Vorn Haritası' \
    -quality 90 "$out/harita.jpg"

# The castle at dusk.
$im -size 640x480 gradient:'#f3a65c-#3a2a5a' \
    -fill '#1e1a26' \
    -draw 'rectangle 180,220 460,480' -draw 'rectangle 140,150 230,480' \
    -draw 'rectangle 410,150 500,480' -draw 'rectangle 280,120 360,230' \
    -draw 'polygon 140,150 185,80 230,150' -draw 'polygon 410,150 455,80 500,150' \
    -draw 'polygon 280,120 320,50 360,120' \
    -fill '#f5d17a' -draw 'rectangle 305,320 335,380' -draw 'rectangle 175,200 195,225' \
    -draw 'rectangle 445,200 465,225' \
    -font "$font" -pointsize 28 -fill '#fbe9c9' -gravity north -annotate +0+16 'Kuzey Kalesi' \
    -quality 90 "$out/kale.jpg"

# A name with a blank, as operators write them.
$im -size 600x600 radial-gradient:'#4d7a3a-#12210f' \
    -fill '#c9442e' -draw 'ellipse 300,330 150,90 0,360' \
    -fill '#e8d27a' -draw 'polygon 300,140 340,250 260,250' \
    -font "$font" -pointsize 30 -fill '#f4efe0' -gravity south -annotate +0+30 'Yeni Harita: Ejderha İni' \
    -quality 90 "$out/Yeni Harita.jpg"
