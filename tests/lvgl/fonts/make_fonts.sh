#!/usr/bin/env bash
# Makes the test fonts with the font converter from npm (not part of the
# build; the outputs are committed):
#   npm install --prefix /some/folder lv_font_conv
#   LV_FONT_CONV=/some/folder/node_modules/.bin/lv_font_conv tests/lvgl/fonts/make_fonts.sh
# DejaVu Sans comes from Debian's fonts-dejavu-core.
set -euo pipefail
cd "$(dirname "$0")"
conv=${LV_FONT_CONV:-lv_font_conv}
ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
range="0x20-0x7E,0xB0,0xE4,0x2192"
for bpp in 1 2 3 4 8; do
  "$conv" --font "$ttf" -r "$range" --size 12 --bpp "$bpp" --format bin -o "dejavu_12_bpp$bpp.font"
done
"$conv" --font "$ttf" -r "$range" --size 12 --bpp 4 --no-compress --format bin -o dejavu_12_bpp4_plain.font
"$conv" --font "$ttf" -r "$range" --size 12 --bpp 4 --no-prefilter --format bin -o dejavu_12_bpp4_noprefilter.font
# Glyphs larger than the render thread's 32 x 32 scratch: compiled in with
# compressed bitmaps (drawn through the scratch), and a file (plain).
"$conv" --font "$ttf" -r 0x40,0x4D,0x57 --size 40 --bpp 4 --format lvgl --lv-include lvgl.h \
  --lv-font-name test_font_dejavu_40_bpp4 -o test_font_dejavu_40_bpp4.c
"$conv" --font "$ttf" -r 0x40,0x4D,0x57 --size 40 --bpp 4 --no-compress --format bin -o dejavu_40_bpp4_plain.font
# The same font as compiled-in C (compressed bitmaps).
"$conv" --font "$ttf" -r "$range" --size 12 --bpp 4 --format lvgl --lv-include lvgl.h \
  --lv-font-name test_font_dejavu_12_bpp4 -o test_font_dejavu_12_bpp4.c
