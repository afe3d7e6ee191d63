#!/usr/bin/env bash
# liboxlo.so exports the oxlo_ calls of the public headers and nothing else:
# no internal helper, no copy of a C++ library template. Every call the
# firewall makes into the engine is among them (it links the shared library
# alone, so an unexported one would not have linked).
set -euo pipefail
build=${VESK_BUILD:?}
lib="$build/oxlo/liboxlo.so"
command -v nm >/dev/null || { echo "skipped: nm not installed"; exit 77; }
[ -f "$lib" ] || { echo "skipped: no shared library in this build"; exit 77; }

exported=$(nm -D --defined-only "$lib" | awk '{print $3}')
others=$(printf '%s\n' "$exported" | grep -v '^oxlo_' || true)
if [ -n "$others" ]; then
  echo "exported without the oxlo_ prefix:"; printf '%s\n' "$others" | head -20; exit 1
fi
for call in oxlo_module_new oxlo_classify_packet oxlo_shared_context_new oxlo_recbuf_init; do
  printf '%s\n' "$exported" | grep -qx "$call" || { echo "$call is not exported"; exit 1; }
done
# Internals stay inside (the dissector kit's allocation of per-flow state).
if printf '%s\n' "$exported" | grep -qx 'oxlo_flow_slot_state_make'; then
  echo "an internal call is exported"; exit 1
fi
echo "ok: $(printf '%s\n' "$exported" | wc -l) calls exported, all oxlo_"
