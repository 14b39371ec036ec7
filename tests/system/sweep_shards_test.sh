#!/usr/bin/env bash
# A small sweep in two shards, each writing its table, merged into one: the
# merge holds every case once (a table given twice counts once) and passes;
# one shard alone is reported incomplete, and a table of another reference
# run is refused.
set -euo pipefail
sweep=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

args=(--kinds flash --sample 1 --jobs 2)
"$sweep" "${args[@]}" --shard 1/2 --table "$work/1.tsv" >"$work/1.out"
"$sweep" "${args[@]}" --shard 2/2 --table "$work/2.tsv" >"$work/2.out"
n1=$(grep -c '^case' "$work/1.tsv")
n2=$(grep -c '^case' "$work/2.tsv")
selected=$(awk -F'\t' '$1 == "selection" { print $3 }' "$work/1.tsv")
[[ $((n1 + n2)) -eq $selected && $n1 -gt 0 && $n2 -gt 0 ]] || fail "shards of $n1 and $n2 cases for $selected selected"

"$sweep" --merge "$work/1.tsv" "$work/2.tsv" "$work/1.tsv" >"$work/merged.out" || fail "merge: $(cat "$work/merged.out")"
grep -q "^$selected passed, 0 failed$" "$work/merged.out" || fail "merged: $(cat "$work/merged.out")"
grep -q "^| flash | $selected | $selected | 0 | 0 |$" "$work/merged.out" || fail "totals: $(cat "$work/merged.out")"

if "$sweep" --merge "$work/1.tsv" >"$work/alone.out"; then fail "one shard alone passed"; fi
grep -q "cases are in no table" "$work/alone.out" || fail "alone: $(cat "$work/alone.out")"

sed 's/^reference\tflash\t\([0-9]*\)\t[0-9]*/reference\tflash\t\1\t1/; s/^\(stage\tflash\t3\t[^\t]*\t[0-9]*\t[0-9]*\t[0-9]*\t\)[0-9]*/\11/' \
    "$work/2.tsv" >"$work/other.tsv"
set +e
"$sweep" --merge "$work/1.tsv" "$work/other.tsv" >"$work/other.out" 2>&1
rc=$?
set -e
[[ $rc -eq 2 ]] && grep -q "another reference run" "$work/other.out" || fail "another reference (exit $rc): $(cat "$work/other.out")"
echo "shards of $n1 and $n2 cases merged"
