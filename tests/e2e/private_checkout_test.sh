#!/usr/bin/env bash
# `make test` from a checkout in a directory only root may enter (a clone
# into /root, mode 700 on Debian): the tests that run a program as another
# user must not depend on where the build sits. The repository is cloned
# into a fresh directory of mode 700 (with this checkout's changes), and
# in a mount namespace of this test's own that clone takes the checkout's
# place, the build bound inside it at its usual path: the build's binaries
# find their library by that path, which uid 65534 now cannot reach (checked
# first). The process-attribution test, which runs the socket monitor as
# uid 65534, then runs from the clone and must pass (or skip, as it would
# elsewhere, with its reason).
TAG=private
. "$(dirname "$0")/e2e_lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
for tool in git unshare setpriv; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool not installed"; exit 77; }
done
git -C "$SRC" rev-parse --git-dir > /dev/null 2>&1 || { echo "skipped: $SRC is not a git checkout"; exit 77; }
BUILD="$(realpath "${VESK_BUILD:-build}")"
[ -x "$BUILD/vesk-sockmon" ] || { echo "FAIL: $BUILD/vesk-sockmon not built"; exit 1; }
# The build's directory becomes the clone: never the root of the file system.
PARENT=$(dirname "$BUILD"); NAME=$(basename "$BUILD")
[ "$PARENT" != / ] || { echo "skipped: the build sits at /$NAME"; exit 77; }

CLONE=$(mktemp -d /tmp/vesk-private.XXXXXX)
private_cleanup() {
  rm -rf "$CLONE"
  e2e_cleanup
}
trap private_cleanup EXIT
git clone -q "$SRC" "$CLONE" || { echo "FAIL: git clone"; exit 1; }
git -C "$SRC" ls-files -z -m -o --exclude-standard | (cd "$SRC" && xargs -0 -r cp --parents -t "$CLONE")
chmod 700 "$CLONE"
mkdir -p "$CLONE/$NAME"
[ "$(stat -c '%a %U' "$CLONE")" = "700 root" ] && ok "clone in a directory of mode 700 owned by root" \
  || fail "clone directory is $(stat -c '%a %U' "$CLONE")"

# Inside the namespace: the library is out of uid 65534's reach, then the test.
cat > "$TMP/inside.sh" <<INSIDE
mount --bind "$BUILD" "$CLONE/$NAME" && mount --rbind "$CLONE" "$PARENT" || exit 90
cd "$PARENT" || exit 90
lib=\$(ldd "$BUILD/vesk-sockmon" | awk '\$1 ~ /^liboxlo/ {print \$3}')
[ -n "\$lib" ] || exit 91
setpriv --reuid=65534 --regid=65534 --clear-groups cat "\$lib" > /dev/null 2>&1 && exit 92
VESK_BUILD="$BUILD" VESK_SOURCE="$PARENT" bash "$PARENT/tests/e2e/procattr_test.sh"
INSIDE
unshare -m --propagation private bash "$TMP/inside.sh" > "$TMP/procattr.out" 2>&1; rc=$?
case $rc in
  0) ok "the process-attribution test passes from the clone" ;;
  77) ok "the process-attribution test ran from the clone"
      grep '^skipped:' "$TMP/procattr.out" | tail -n 1
      [ $FAIL = 0 ] && exit 77 ;;
  90) fail "the clone could not take the checkout's place" ;;
  91) fail "no liboxlo in ldd's answer for $BUILD/vesk-sockmon" ;;
  92) fail "uid 65534 still reaches the build's library: the case is not made" ;;
  *) fail "the process-attribution test from the clone (status $rc)"
     grep -v '^ok:' "$TMP/procattr.out" | tail -n 20 ;;
esac
exit $FAIL
