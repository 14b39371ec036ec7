#!/usr/bin/env bash
# The size gate of a linked image:
#
#   size_gate.sh <image.elf> <image.map> <budget bytes> [symbols]
#
# Prints text, data and zero-initialised data per library (from the link
# map: what of each library is in the image, not what the library holds),
# the image's totals as arm-none-eabi-size counts them against the budget,
# and the largest symbols. Fails when text + data + bss exceed the budget.
set -euo pipefail
elf=$1
map=$2
budget=$3
nsymbols=${4:-25}
table=$(mktemp)
trap 'rm -f "$table"' EXIT

awk '
  function hex(s,    i, v) {
    v = 0
    s = tolower(substr(s, 3))
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  function owner(file,    m) {
    if (file == "") return "(linker)"
    if (match(file, /lib[^/]*\.a\(/)) {
      m = substr(file, RSTART + 3, RLENGTH - 6)
      if (m == "c_nano" || m == "c") return "C library (newlib)"
      if (m == "stdc++_nano" || m == "stdc++" || m == "supc++_nano" || m == "supc++") return "C++ library"
      if (m == "gcc") return "compiler run-time (libgcc)"
      if (m == "m") return "maths library"
      return m
    }
    return "image objects"
  }
  function add(section, size, file,    kind, o) {
    if (section == ".bss") kind = "bss"
    else if (section == ".data" || section == ".init_array") kind = "data"
    else if (section == ".text") kind = "text"
    else return
    o = (file == "*fill*") ? "(alignment)" : owner(file)
    total[o] += size
    part[o, kind] += size
  }
  /^Linker script and memory map/ { inmap = 1; next }
  !inmap { next }
  # The unwind index is merged by the linker: counted whole, as output.
  /^\.ARM\.ex/ { out = $1; pending = ""; if (NF >= 3) { total["(unwind index)"] += hex($3); part["(unwind index)", "text"] += hex($3) }; next }
  /^\.[A-Za-z_.]+/ { out = $1; pending = ""; next }
  /^ \*fill\*/ { add(out, hex($3), "*fill*"); next }
  /^ [.A-Za-z_]/ {
    if (NF >= 4 && $2 ~ /^0x/ && $3 ~ /^0x/) { add(out, hex($3), $4); pending = "" }
    else if (NF == 1) pending = $1
    next
  }
  pending != "" && /^ +0x/ {
    if (NF >= 3 && $2 ~ /^0x/) add(out, hex($2), $3)
    pending = ""
    next
  }
  END {
    for (o in total) printf "%s\t%d\t%d\t%d\t%d\n", o, part[o, "text"], part[o, "data"], part[o, "bss"], total[o]
  }
' "$map" | sort -t$'\t' -k5,5nr > "$table"
read -r text data bss _ < <(arm-none-eabi-size -B "$elf" | tail -1)
# Strings merged across objects appear once per object in the map: the
# difference to the image's own text is shown as a line of its own.
awk -F'\t' -v text="$text" -v data="$data" -v bss="$bss" '
  BEGIN { printf "%-30s %9s %7s %8s %9s\n", "library", "text", "data", "bss", "total" }
  { printf "%-30s %9d %7d %8d %9d\n", $1, $2, $3, $4, $5; t += $2; d += $3; b += $4 }
  END {
    if (t != text || d != data || b != bss)
      printf "%-30s %9d %7d %8d %9d\n", "(strings merged, sections)", text - t, data - d, bss - b, text + data + bss - t - d - b
    printf "%-30s %9d %7d %8d %9d\n", "image", text, data, bss, text + data + bss
  }' "$table"

used=$((text + data + bss))
echo
printf 'image %s: text %d + data %d + bss %d = %d bytes of %d (%d%%), %d left\n' \
  "$(basename "$elf")" "$text" "$data" "$bss" "$used" "$budget" $((used * 100 / budget)) $((budget - used))
echo
echo "largest symbols (bytes, section type, name):"
arm-none-eabi-nm --size-sort --radix=d -S -C "$elf" | tail -n "$nsymbols" | sort -k2,2nr |
  awk '{ size = $2 + 0; $1 = ""; $2 = ""; sub(/^ +/, ""); printf "%8d  %s\n", size, $0 }'
if [ "$used" -gt "$budget" ]; then
  echo "size gate: $used bytes exceed the budget of $budget bytes" >&2
  exit 1
fi
