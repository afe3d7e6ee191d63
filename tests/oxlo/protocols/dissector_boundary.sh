#!/bin/bash
# The dissectors' include path holds the public headers and the kit, not the
# engine's own: what a dissector may include compiles with it, an engine
# header does not. Usage: dissector_boundary.sh COMPILER -I... (the
# include flags of the dissectors' build).
set -u
cxx=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
probe() {
    printf '#include "%s"\nint main() { return 0; }\n' "$1" >"$dir/probe.cpp"
    shift
    "$cxx" -std=gnu++20 -fsyntax-only "$@" "$dir/probe.cpp" 2>"$dir/err"
}
failed=0
for header in oxlo_dissector.h oxlo_dissector_engine.h oxlo_dissector_slots.h oxlo_config.h \
              oxlo_protocol_ids.h protocols/framing.h protocols/tls/tls_private.h; do
    if ! probe "$header" "$@"; then
        echo "a dissector cannot include $header:" && cat "$dir/err"
        failed=1
    fi
done
for header in oxlo_private.h oxlo_module.h oxlo_flow_state.h oxlo_packet.h oxlo_dissector_kit.h \
              core/oxlo_private.h oxlo_utils_internal.h; do
    if probe "$header" "$@"; then
        echo "a dissector can include the engine's $header"
        failed=1
    elif ! grep -q 'No such file' "$dir/err"; then
        echo "$header failed for another reason than being out of reach:" && cat "$dir/err"
        failed=1
    fi
done
exit $failed
