#!/usr/bin/env bash
# A host-name drop rule holds against the tricks a client can play with the
# bytes that carry the name (evasion_client.py lists them): HTTP requests and
# TLS ClientHellos in tiny TCP segments, a hello in many records, segments
# out of order, a stale decoy right after the handshake, overlapping segments
# with other bytes, a trailing dot, Host header spellings the servers accept,
# an absolute-URI request line, a QUIC ClientHello over two Initials, after
# an Initial of a version the server does not speak or 0-RTT datagrams, and
# a second QUIC hello sent after the server's Retry; and, over IPv4 and IPv6,
# the tricks where the server's TCP stack could read other bytes than the
# engine: a decoy on the SYN, a second SYN with another ISN, an urgent byte
# inside the name, 15 segments held ahead of a gap while the server sends
# duplicate ACKs, an extension method, and a TLS hello retried for another
# name after a HelloRetryRequest. Over IPv4 and IPv6 too: a QUIC hello (and
# the 0-RTT and short-header datagrams after it) to a server that answers
# nothing, which must never take the blocked name's hello; a second QUIC
# connection from the ports of an answered one (another connection ID);
# requests to nginx after one or three CRLF, one or two LF, or 1 or 16 KiB of
# CRLF sent alone before the request is written; and a second
# hello after a HelloRetryRequest held ahead of a gap for 11 s (past the
# bound: dropped for the allowed name too) or 7 s.
# Each trick is dropped for blocked.vesk.test and answered for an allowed
# name by real servers: python3's http.server, one openssl s_server per TLS
# case (it serves one connection at a time, and a dropped hello would hold
# it), ngtcp2's gtlsserver for QUIC, and nginx.
TAG=evasion
. "$(dirname "$0")/e2e_lib.sh"
e2e_require
command -v /usr/sbin/gtlsserver > /dev/null || { echo "skipped: ngtcp2-server is not installed"; exit 77; }
command -v nginx > /dev/null || { echo "skipped: nginx is not installed"; exit 77; }
CLIENT_PY="$(realpath "$(dirname "$0")")/evasion_client.py"
e2e_setup

e2e_evasion_setup evasion

tls_cases=$(/usr/bin/python3 "$CLIENT_PY" tls-count) || { fail "evasion_client.py"; exit 1; }
for i in $(seq 0 $((tls_cases - 1))); do
  in_s ip addr add "10.77.0.$((100 + i))/24" dev eth0
  e2e_spawn "$NS_S" openssl s_server -quiet -accept "10.77.0.$((100 + i)):443" \
    -cert "$TMP/cert.pem" -key "$TMP/key.pem" -www
done
# The TCP tricks' servers of a retried hello (the allowed name's, the
# blocked name's) for each family: P-256 only, so a hello with an X25519
# key share alone is answered with a HelloRetryRequest.
HRR4=10.77.0.200,10.77.0.201
HRR6=fd77::200,fd77::201
# And those of the retried hellos held ahead of a gap: one per case (a
# dropped connection's server never hears its end), the allowed name's two
# first.
GAP4=10.77.0.210,10.77.0.211,10.77.0.212,10.77.0.213
GAP6=fd77::210,fd77::211,fd77::212,fd77::213
for address in ${HRR4//,/ } ${HRR6//,/ } ${GAP4//,/ } ${GAP6//,/ }; do
  case $address in *:*) in_s ip -6 addr add "$address/64" dev eth0 nodad; a="[$address]" ;;
                   *) in_s ip addr add "$address/24" dev eth0; a=$address ;; esac
  e2e_spawn "$NS_S" openssl s_server -quiet -accept "$a:443" -groups P-256 \
    -cert "$TMP/cert.pem" -key "$TMP/key.pem" -www
done
tls_servers=$((tls_cases + 12))
e2e_evasion_http 10.77.0.2
e2e_evasion_http fd77::2
e2e_spawn "$NS_S" /usr/sbin/gtlsserver -q -d "$TMP" 10.77.0.2 4433 "$TMP/key.pem" "$TMP/cert.pem"
e2e_spawn "$NS_S" /usr/sbin/gtlsserver -q -d "$TMP" fd77::2 4433 "$TMP/key.pem" "$TMP/cert.pem"
# A server that answers nothing (UDP and TCP), and nginx.
e2e_spawn "$NS_S" $PY "$CLIENT_PY" silent "$TMP/silent.log" 10.77.0.2 fd77::2
# (Its temporary paths go to a directory of their own: nginx hands them to
# its worker's user.)
mkdir "$TMP/nginx"
cat > "$TMP/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $TMP/nginx/nginx.pid; error_log $TMP/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $TMP/nginx; proxy_temp_path $TMP/nginx; fastcgi_temp_path $TMP/nginx;
  uwsgi_temp_path $TMP/nginx; scgi_temp_path $TMP/nginx;
  server { listen 10.77.0.2:8080; listen [fd77::2]:8080; root $TMP; }
}
CONF
e2e_spawn "$NS_S" nginx -c "$TMP/nginx.conf"
# The same server asking every new connection for a Retry (address validation).
e2e_spawn "$NS_S" /usr/sbin/gtlsserver -q -V -d "$TMP" 10.77.0.2 4434 "$TMP/key.pem" "$TMP/cert.pem"
e2e_wait_port tcp 80
e2e_wait_port udp 4433
e2e_wait_port udp 4434
e2e_wait_port udp 4443
e2e_wait_port tcp 8080
listening() { [ "$(in_s ss -Hltn "sport = :$1" | wc -l)" -ge "$2" ]; }
e2e_wait_until 10 listening 443 "$tls_servers" || fail "not every s_server listens"
e2e_wait_until 10 listening 80 2 || fail "not both HTTP servers listen"
udp_listening() { [ "$(in_s ss -Hlun "sport = :$1" | wc -l)" -ge "$2" ]; }
e2e_wait_until 10 udp_listening 4433 2 || fail "not both QUIC servers listen"
e2e_wait_until 10 listening 8080 2 || fail "nginx does not listen on both families"
# Statistics events to a collector (they need the kernel's accounting): the
# tricks' held and stale segments show in their tcp_stream block.
in_s sysctl -qw net.netfilter.nf_conntrack_acct=1
e2e_start_collector events 300
e2e_start_vesk -r "$TMP/rules.json" -z "$EP" -j

in_c timeout 120 /usr/bin/python3 "$CLIENT_PY" run 10.77.0.2 10.77.0.100 4433 fd77::2 "$HRR4" "$HRR6" \
  > "$TMP/results" 2>&1
rc=$?
cat "$TMP/results"
[ $rc -eq 0 ] || FAIL=1
# Flows that wait for the server's answer, a second QUIC connection on the
# ports of an answered one, and requests after empty lines, each over IPv4
# and IPv6.
in_c timeout 120 /usr/bin/python3 "$CLIENT_PY" waits 10.77.0.2,fd77::2 4433 "$TMP/silent.log" \
  "$GAP4" "$GAP6" \
  > "$TMP/waits" 2>&1 || FAIL=1
cat "$TMP/waits"
grep -q "^ok: " "$TMP/waits" || fail "no waiting-flow case ran"
cat "$TMP/waits" >> "$TMP/results"
grep -q "^ok: " "$TMP/results" || fail "no case ran"

# A blocked case without an answer was dropped by the rule (marker 2), not
# lost on the way; an answered allowed case was never given marker 2.
e2e_check_drops "$TMP/results" 'blocked\.vesk\.test'
e2e_check_answered "$TMP/results"
e2e_failing_flows "$TMP/results"

# The engine's stream counters reach the statistics event: the cases held
# segments ahead of a gap and sent stale copies of bytes already read.
stream_counters() {
  $PY - "$OUT" <<'PY2'
import json, sys
keys = ("byte_cap_hits", "segment_cap_hits", "gap_timeouts", "module_cap_hits",
        "idle_packet_cap_hits", "memory_failures", "segments_held", "segments_stale",
        "segments_out_of_window", "overlaps_differing", "bytes_now")
for line in open(sys.argv[1]):
    try:
        m = json.loads(line)
    except ValueError:
        continue
    s = m.get("json", {}).get("tcp_stream") if m.get("topic") == "event" else None
    if s and all(isinstance(s.get(k), int) for k in keys) \
            and s["segments_held"] > 0 and s["segments_stale"] > 0:
        sys.exit(0)
sys.exit(1)
PY2
}
e2e_wait_until 15 stream_counters && ok "statistics event: tcp_stream counts held and stale segments" \
  || fail "no statistics event whose tcp_stream block counts held and stale segments"

# EVASION_LOG=FILE keeps vesk's -v log for a closer look.
[ -n "${EVASION_LOG:-}" ] && cp "$LOG" "$EVASION_LOG"
e2e_stop_vesk
exit $FAIL
