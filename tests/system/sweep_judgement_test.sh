#!/usr/bin/env bash
# The sweep's judgement of a second boot, against a simulator that spoils
# what the real one leaves after it: a flash byte flipped, a co-processor
# slot gone, a stray file on the card, a second boot whose checks fail.
# Each must fail the sweep with its own outcome; the real simulator alone
# passes the same cases.
set -euo pipefail
sweep=$1 sim=$2 card_tool=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The wrapper runs the real simulator, then spoils the second boot's output.
cat >"$work/sim.sh" <<EOF
#!/usr/bin/env bash
out= card= second=
args=("\$@")
for ((i = 0; i < \${#args[@]}; i++)); do
    case \${args[i]} in
        --out) out=\${args[i + 1]} ;;
        --card) card=\${args[i + 1]} ;;
        keep) second=1 ;;
    esac
done
$(printf '%q' "$sim") "\$@"
rc=\$?
[[ -n \$second ]] || exit \$rc
case \$SPOIL in
    flash) printf '\x5a' | dd of="\$out/flash.bin" bs=1 seek=4096 conv=notrunc status=none ;;
    coproc) rm -f "\$(ls "\$out"/coproc/* | head -n1)" ;;
    card) echo stray >"\$out/stray.txt" && $(printf '%q' "$card_tool") put "\$card" "\$out/stray.txt" /ext/stray.txt >/dev/null ;;
    checks) exit 5 ;;
esac
exit \$rc
EOF
chmod +x "$work/sim.sh"

args=(--kinds flash --sample 1 --jobs 2 --sim "$work/sim.sh")
SPOIL=none "$sweep" "${args[@]}" >"$work/none.out" || fail "unspoilt: $(cat "$work/none.out")"

while read -r spoil outcome; do
    set +e
    SPOIL=$spoil "$sweep" "${args[@]}" >"$work/$spoil.out"
    rc=$?
    set -e
    [[ $rc -eq 1 ]] || fail "$spoil: exit $rc: $(cat "$work/$spoil.out")"
    grep -q "(stage *[0-9]*): $outcome" "$work/$spoil.out" || fail "$spoil: $(cat "$work/$spoil.out")"
done <<'EOF'
flash wrong final state: flash.bin differs
coproc wrong final state: coproc/.* missing
card wrong final state: card: /ext/stray.txt should not be there
checks false success
EOF
echo "every spoilt second boot failed the sweep"
