#!/usr/bin/env bash
# The README's "Try it" walk-through runs as a new user pastes it, as one
# block: its commands are taken from the README itself and run unchanged
# but for the namespace names and the rules file, made this run's own
# (tests run side by side), from a directory where ./build/vesk is this
# build's vesk. The walk-through waits for the server and for vesk by
# itself. The plain request is answered (200), the one for the blocked name
# dropped (000), vesk's -v log shows the drop, and the last line leaves
# nothing behind.
TAG=tryit
. "$(dirname "$0")/e2e_lib.sh"
e2e_require
for tool in ss curl python3; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool not installed"; exit 77; }
done

C="vesk-try-c-$$"; S="vesk-try-s-$$"
block=$(sed -n '/^### Try it/,/^`--queue-bypass`/p' "$SRC/README.md" | sed -n 's/^    //p')
[ -n "$block" ] || { echo "FAIL: no Try it commands in the README"; exit 1; }
echo "$block" | grep -q '^ip netns add try-c' || { echo "FAIL: the commands no longer start with the namespaces"; exit 1; }

# Everything the walk-through makes is removed also when this test fails.
tryit_cleanup() {
  ip netns pids "$S" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
  ip netns del "$C" 2>/dev/null
  ip netns del "$S" 2>/dev/null
  e2e_cleanup
}
trap tryit_cleanup EXIT

mkdir -p "$TMP/checkout"
ln -s "$(dirname "$VESK")" "$TMP/checkout/build"
echo "$block" | sed -e "s/try-c/$C/g" -e "s/try-s/$S/g" \
  -e "s|/tmp/try-rules.json|$TMP/try-rules.json|g" > "$TMP/run.sh"
diff <(echo "$block") "$TMP/run.sh" | grep '^>' | grep -v -e "$C" -e "$S" -e "$TMP/try-rules.json" \
  && fail "the walk-through was changed beyond its names"

# As pasted: one shell runs the lines in turn; vesk's log and curl's codes
# share its output, as on a terminal.
(cd "$TMP/checkout" && timeout 120 bash "$TMP/run.sh" > "$TMP/out" 2> "$TMP/err")
codes=$(grep -E '^[0-9]{3}$' "$TMP/out" | tr '\n' ' ')
[ "$codes" = "200 000 " ] && ok "plain request answered, blocked name dropped" \
  || { fail "curl codes [$codes], expected [200 000 ]"; cat "$TMP/err" "$TMP/out"; }
grep -q "Loaded rules from $TMP/try-rules.json" "$TMP/out" && ok "vesk names the rules file it loaded" \
  || fail "no 'Loaded rules from' line for the walk-through's file"
grep -q '\[OXLO OVER\].*\[info: blocked.example\]\[marker: 2\]' "$TMP/out" \
  && ok "vesk's -v log shows the drop" || fail "no [OXLO OVER] line with [marker: 2] for blocked.example"
grep -q '\[OXLO OVER\].*\[marker: 1\]' "$TMP/out" && ok "and the pass of the plain request" \
  || fail "no [OXLO OVER] line with [marker: 1]"
grep -q ' excluded \[' "$TMP/out" && fail "-v shows the engine's tracing"
ip netns list | grep -qE "^($C|$S)( |$)" && fail "the last line left a namespace" || ok "the last line removes the namespaces"
[ -e "$TMP/try-rules.json" ] && fail "the last line left the rules file" || ok "the last line removes the rules file"
exit $FAIL
