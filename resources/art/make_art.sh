#!/usr/bin/env bash
# Draws the loader's pictures with ImageMagick. The results are committed, so
# a build never needs this script; run it again only to change the art.
set -euo pipefail
cd "$(dirname "$0")"

# Program icon: a chip with a downward arrow (firmware going in), 32 and 16 px.
for s in 32 16; do
  convert -size ${s}x${s} xc:none \
    -fill '#1f4e79' -draw "roundrectangle $((s/8)),$((s/8)) $((s-1-s/8)),$((s-1-s/8)) $((s/8)),$((s/8))" \
    -fill '#f2c14e' -draw "polygon $((s/2)),$((s*13/16)) $((s*5/16)),$((s/2)) $((s*7/16)),$((s/2)) $((s*7/16)),$((s*3/16)) $((s*9/16)),$((s*3/16)) $((s*9/16)),$((s/2)) $((s*11/16)),$((s/2))" \
    PNG32:icon$s.png
done
convert icon32.png icon16.png tamrin.ico
rm -f icon32.png icon16.png

# MDI client background: the product word on a quiet gradient, 209 x 98.
convert -size 209x98 gradient:'#d7e3ef'-'#9fb6cc' \
  -font DejaVu-Sans-Bold -pointsize 34 -fill '#1f4e79' -gravity center -annotate +0-8 'Tamrin' \
  -font DejaVu-Sans -pointsize 11 -fill '#2b2b2b' -annotate +0+24 'KALUNA firmware loader' \
  -type TrueColor BMP3:background.bmp

# About box picture, 140 x 66, 16 colours.
convert -size 140x66 gradient:'#1f4e79'-'#0f2a44' \
  -font DejaVu-Sans-Bold -pointsize 24 -fill '#f2c14e' -gravity center -annotate +0-8 'Tamrin' \
  -font DejaVu-Sans -pointsize 10 -fill white -annotate +0+18 'for KALUNA instruments' \
  -dither None -colors 16 -type Palette BMP3:about.bmp

# Launcher icon: a flash on an orange disc, 32 and 16 px.
for s in 32 16; do
  convert -size ${s}x${s} xc:none \
    -fill '#d9541e' -draw "circle $((s/2)),$((s/2)) $((s/2)),1" \
    -fill white -draw "polygon $((s*9/16)),$((s*3/16)) $((s*5/16)),$((s*9/16)) $((s/2)),$((s*9/16)) $((s*7/16)),$((s*13/16)) $((s*11/16)),$((s*7/16)) $((s/2)),$((s*7/16))" \
    PNG32:icon$s.png
done
convert icon32.png icon16.png ignis.ico
rm -f icon32.png icon16.png

# Glyphs of the launcher's message dialog buttons: each bitmap holds two images
# side by side, the normal look and the disabled one (the shape in grey over a
# white copy one pixel down and right). Fuchsia is the background the button
# leaves out: it reads the colour of the bottom-left pixel. White details stay
# white in the disabled look. 16 colours.
glyph() {
  local name=$1 size=$2; shift 2
  convert -size "$size" xc:'#FF00FF' +antialias "$@" PNG24:g_normal.png
  convert g_normal.png -fx '(r==1&&g==0&&b==1)||(r==1&&g==1&&b==1) ? u : 0.5' PNG24:g_grey.png
  convert g_normal.png -fill white +opaque '#FF00FF' -roll +1+1 PNG24:g_white.png
  convert g_white.png \( g_grey.png -transparent '#FF00FF' \) -composite PNG24:g_disabled.png
  convert g_normal.png g_disabled.png +append -type Palette -colors 16 BMP3:"$name.bmp"
  rm -f g_normal.png g_grey.png g_white.png g_disabled.png
}
glyph bbok 18x18 -fill '#008000' -draw "polygon 2,9 4,7 7,10 13,2 15,4 7,14"
glyph bbyes 18x18 -fill '#008000' -draw "circle 8,8 8,1" -fill white -draw "polygon 4,8 5,7 7,9 11,4 12,5 7,11"
glyph bball 18x18 -fill '#008000' -draw "polygon 0,7 2,5 4,7 8,1 10,3 4,10" \
  -draw "polygon 6,11 8,9 10,11 14,5 16,7 10,14"
glyph bbretry 18x18 -fill none -stroke '#000080' -strokewidth 2 -draw "arc 3,3 14,14 60,340" \
  -stroke none -fill '#000080' -draw "polygon 10,1 15,5 9,8"
glyph bbabort 18x18 -fill '#FF0000' -draw "polygon 5,1 11,1 15,5 15,11 11,15 5,15 1,11 1,5" \
  -fill white -draw "rectangle 4,7 12,9"
glyph bbno 18x18 -fill none -stroke '#FF0000' -strokewidth 2 -draw "circle 8,8 8,2" -draw "line 4,12 12,4"
glyph bbcancel 18x18 -fill none -stroke '#800000' -strokewidth 3 -draw "line 4,4 13,13" -draw "line 13,4 4,13"
glyph bblogin 32x28 -fill '#FFFF00' -stroke black -strokewidth 1 -draw "circle 9,13 9,7" \
  -draw "rectangle 14,12 29,15" -draw "rectangle 23,15 25,20" -draw "rectangle 27,15 29,19" \
  -fill black -stroke none -draw "circle 7,13 7,11"
glyph bbdooropen 16x16 -fill none -stroke '#800000' -strokewidth 1 -draw "rectangle 3,1 12,14" \
  -stroke none -fill '#808000' -draw "polygon 3,1 9,3 9,15 3,14" -fill yellow -draw "point 8,9"
