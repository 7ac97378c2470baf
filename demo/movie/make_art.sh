#!/usr/bin/env bash
# Draws the movie's artwork with ImageMagick: panel.png, a rounded panel with
# the title and a soft shadow on a transparent ground, so the launcher's
# window takes the panel's shape. The movie draws everything that changes.
set -euo pipefail
cd "$(dirname "$0")"
W=480 H=300
PX=12 PY=10 PW=450 PH=270 R=18
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The panel: a vertical gradient cut to a rounded rectangle.
convert -size ${PW}x${PH} gradient:'#2d3c5a-#121a28' "$tmp/fill.png"
convert -size ${PW}x${PH} xc:none -fill white -draw "roundrectangle 0,0 $((PW-1)),$((PH-1)) $R,$R" "$tmp/mask.png"
convert "$tmp/fill.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/panel.png"

convert -size ${W}x${H} xc:none \
  \( -size ${W}x${H} xc:none -fill 'rgba(0,0,0,0.6)' \
     -draw "roundrectangle $((PX+4)),$((PY+6)) $((PX+PW+2)),$((PY+PH+6)) $R,$R" -blur 0x5 \) -composite \
  "$tmp/panel.png" -geometry +${PX}+${PY} -composite \
  -fill none -stroke 'rgba(255,255,255,0.22)' -strokewidth 1 \
  -draw "roundrectangle $((PX)),$((PY)) $((PX+PW-1)),$((PY+PH-1)) $R,$R" \
  -stroke none -fill '#e8c170' -font DejaVu-Sans-Bold -pointsize 30 -annotate +36+58 'Morvane' \
  -fill 'rgba(255,255,255,0.55)' -font DejaVu-Sans -pointsize 12 -annotate +38+80 'Game launcher' \
  -fill 'rgba(255,255,255,0.10)' -draw "rectangle 36,96 $((PX+PW-24)),96" \
  -depth 8 -strip -define png:compression-level=9 PNG32:panel.png
