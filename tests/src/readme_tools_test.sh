#!/usr/bin/env bash
# Every program the README's "Try it" walk-through runs is brought by
# `make run`'s install step (install-deps.sh --runtime) or is part of every
# Debian system: a new user who installed only git and make runs the
# walk-through right after `make run`.
set -u
SRC="${VESK_SOURCE:-.}"
command -v dpkg-query > /dev/null || { echo "skipped: not a Debian system (no dpkg-query)"; exit 77; }
fail=0

block=$(sed -n '/^### Try it/,/^`--queue-bypass`/p' "$SRC/README.md" | sed -n 's/^    //p')
[ -n "$block" ] || { echo "FAIL: no Try it commands in the README"; exit 1; }
runtime=$(sed -n '/^runtime=(/,/^)/p' "$SRC/scripts/install-deps.sh" | tr -s ' \n' '\n\n' | grep -v '[()=]')
[ -n "$runtime" ] || { echo "FAIL: no runtime list in install-deps.sh"; exit 1; }

# The package of each program the walk-through names, where no package of
# an essential system is.
declare -A package=([ip]=iproute2 [ss]=iproute2 [iptables]=iptables [python3]=python3 [curl]=curl)

essential() {  # path: whether the package that holds it is essential
  local p pkg
  for p in "$1" "/usr$1" "${1#/usr}"; do
    pkg=$(dpkg-query -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$pkg" ] && break
  done
  [ -n "$pkg" ] && [ "$(dpkg-query -W -f='${Essential}' "$pkg" 2>/dev/null)" = yes ]
}

# Each word of the walk-through that names a program: it is in the table,
# or comes with every Debian system.
for word in $(echo "$block" | grep -o '[[:alnum:]_.-]*' | grep '^[a-z]' | sort -u); do
  [ "$(type -t "$word" 2>/dev/null)" = file ] || continue
  [ -n "${package[$word]:-}" ] && continue
  essential "$(command -v "$word")" && continue
  echo "FAIL: the walk-through runs $word, which neither the runtime list nor an essential package brings"
  fail=1
done
for word in "${!package[@]}"; do
  echo "$block" | grep -qw -- "$word" || continue
  if echo "$runtime" | grep -qx "${package[$word]}"; then
    echo "ok: $word (${package[$word]}) is installed by make run"
  else
    echo "FAIL: $word is used by the walk-through, but ${package[$word]} is not in install-deps.sh's runtime list"
    fail=1
  fi
done
exit $fail
