#!/bin/sh
# Draws the launcher dialog's PNG artwork (per-pixel alpha) from simple shapes
# and text with ImageMagick into src/res/art/. The PNGs are committed; run
# this again after changing a picture. Sizes are those the dialog expects.
#
# The artwork's corners and its margin outside the panel are fully
# transparent (alpha 0): the tests read that back from the composition.
set -eu
cd "$(dirname "$0")/../src/res/art"
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
# Fixed file times keep the files the same from run to run.
png() { convert "$@" -define png:exclude-chunks=date,time -strip "PNG32:$out"; }

# 153: the framed panel (1280 x 829), transparent around it, with the logo
# text and the content area (960 x 545 at 208, 228) where the page lies.
out=background.png png -size 1280x829 xc:none \
  -fill '#1d2a44f0' -stroke '#d9b45a' -strokewidth 6 -draw 'roundrectangle 160,140 1250,800 30,30' \
  -stroke none -fill '#0d1424ff' -draw 'rectangle 208,228 1167,772' \
  -fill '#d9b45a' -font "$font" -pointsize 64 -draw "text 200,215 'MORVANE'" \
  -fill '#8fa3c8' -pointsize 22 -draw "text 530,210 '魔梵 · 启动器'"

button() {  # name width height fill label pointsize
  out=$1 png -size "$2x$3" xc:none -fill "$4" -stroke '#d9b45a' -strokewidth 1 \
    -draw "roundrectangle 0,0 $(($2 - 1)),$(($3 - 1)) 5,5" -stroke none \
    -fill white -font "$font" -pointsize "$6" -gravity center -annotate 0 "$5"
}
round() {  # name fill sign
  out=$1 png -size 47x47 xc:none -fill "$2" -stroke '#d9b45a' -strokewidth 2 \
    -draw 'circle 23,23 23,2' -stroke white -strokewidth 4 -draw "$3"
}
button clear_cache.png 85 25 '#2b2b2bd8' '清除缓存' 13          # 154
button clear_cache_hover.png 85 25 '#5a5a5af0' '清除缓存' 13    # 155
round minimise.png '#2b2b2bd8' 'line 13,23 33,23'              # 156
round minimise_hover.png '#5a5a5af0' 'line 13,23 33,23'        # 157
round close.png '#2b2b2bd8' 'line 15,15 31,31 line 31,15 15,31'       # 158
round close_hover.png '#5a5a5af0' 'line 15,15 31,31 line 31,15 15,31' # 159
button entering.png 257 51 '#7a2a1ae8' '正在进入游戏……' 24      # 163
button loading.png 137 45 '#1a3a7ae8' '加载中……' 20             # 164
