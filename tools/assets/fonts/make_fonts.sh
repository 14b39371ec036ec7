#!/usr/bin/env bash
# Makes the system's font files (apps_assets/shared/fonts/*.font, the
# converter's binary format) with the font converter from npm. Not part of
# the build; the outputs are committed beside this script:
#   npm install --prefix /some/folder lv_font_conv
#   LV_FONT_CONV=/some/folder/node_modules/.bin/lv_font_conv tools/assets/fonts/make_fonts.sh
# Source: DejaVu Sans and DejaVu Sans Bold of Debian's fonts-dejavu-core
# (free licence: the Bitstream Vera / DejaVu licence, see
# /usr/share/doc/fonts-dejavu-core/copyright). The number in a name is the
# cap height in pixels, as in the compiled-in fonts of the same names; the
# character set is theirs too (tools/font_baker).
set -euo pipefail
cd "$(dirname "$0")"
conv=${LV_FONT_CONV:-lv_font_conv}
dejavu=/usr/share/fonts/truetype/dejavu
range="0x20-0x5F,0x61-0x7E,0xA0,0xA1,0xA3,0xA5,0xA6,0xA7,0xA9,0xAB,0xAE,0xB0,0xB1,0xB2,0xB3,0xB6,0xB7,0xB9,0xBB,0xBF,0xD7,0xF7"
range+=",0x401,0x410-0x44F,0x451,0x2010,0x2013,0x2014,0x2015,0x2018,0x2019,0x201A,0x201C,0x201D,0x201E,0x2020"
range+=",0x2021,0x2022,0x2026,0x2030,0x2032,0x2033,0x2039,0x203A,0x20AC,0x2116,0x2122,0x2190-0x2195,0x21D0,0x21D2"
range+=",0x2212,0x2219,0x221A,0x221E,0x2248,0x2260,0x2261,0x2264,0x2265,0x2302,0x2588,0x25A0,0x25A1,0x25AA,0x25B2"
range+=",0x25B6,0x25BC,0x25C0,0x25C6,0x25CB,0x25CF,0x263A,0x2660,0x2665,0x2666,0x266A"
# DejaVu has no full-width solidus: the plain one stands in, as in the baked fonts.
range+=",0x2F=>0xFF0F"
# name, face, size in pixels (cap height / 0.73)
while read -r name face size; do
  "$conv" --font "$dejavu/$face" -r "$range" --size "$size" --bpp 4 --format bin -o "$name.font"
done <<'FONTS'
lumo_regular_5 DejaVuSans.ttf 7
lumo_regular_7 DejaVuSans.ttf 10
lumo_regular_9 DejaVuSans.ttf 12
lumo_bold_10 DejaVuSans-Bold.ttf 14
lumo_regular_14 DejaVuSans.ttf 19
FONTS
