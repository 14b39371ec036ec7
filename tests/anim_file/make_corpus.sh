#!/usr/bin/env bash
# Makes the fuzz target's seeds with vantrel-anim: the two spinners as the
# system has them, and frames of them encoded again in every colour format
# with each mask and pixel encoding forced, some with sections. Each seed is
# the target's two option bytes followed by the file.
#   tests/anim_file/make_corpus.sh build/host/tools/anim_encoder/vantrel-anim
set -euo pipefail
tool=$(realpath "$1")
cd "$(dirname "$0")"
out=corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out" && mkdir -p "$out"

seed() { # name option-bytes(octal escapes) file
  { printf "$2"; cat "$3"; } > "$out/$1"
}

"$tool" system "$work/system" > /dev/null
"$tool" info "$work/system/spinner_front_8x8.anim" --dump "$work/front" > /dev/null
"$tool" info "$work/system/spinner_back_16x16.anim" --dump "$work/back" > /dev/null
seed spinner_front '\000\040' "$work/system/spinner_front_8x8.anim"
seed spinner_back_intermediate '\003\040' "$work/system/spinner_back_16x16.anim"

frames=("$work"/front/frame_00[0-5].png)
n=0
for format in bgr888 gray4 bgra8888; do
  for masks in fully-black,fully-white rle-first-black rle-first-white bitmap; do
    for pixels in raw rle qoi; do
      n=$((n + 1))
      f="$work/$format-$masks-$pixels.anim"
      "$tool" encode --out "$f" --format "$format" --masks "$masks" --pixels "$pixels" \
        --section a=1-3 --section loop=4-5 "${frames[@]}" "${frames[2]}" > /dev/null
      # Alternate the options: direct or intermediate, section requests.
      case $((n % 3)) in
        0) opts='\000\020' ;;
        1) opts='\371\030' ;;
        *) opts='\125\014' ;;
      esac
      seed "$format-${masks%%,*}-$pixels" "$opts" "$f"
    done
  done
done
echo "$(ls "$out" | wc -l) seeds in $(pwd)/$out"
