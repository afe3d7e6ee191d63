#!/usr/bin/env bash
# A host-name drop rule holds when the client puts a decoy at the stream's
# first byte that the server's kernel discards (evasion_receiver_client.py
# lists them: a bad checksum, no ACK flag, an ACK of bytes never sent, an
# ACK too old, an MD5 option the handshake did not carry, an old timestamp),
# then the real request or hello at the same place: the firewall reads what
# the server reads. The blocked request after an allowed decoy is dropped,
# the allowed one after a blocked decoy is answered; HTTP (python3's
# http.server) and TLS (a python3 TLS server), IPv4 and IPv6, behind the
# README's rules. The statistics event counts each kind of discarded segment.
TAG=evrecv
. "$(dirname "$0")/e2e_lib.sh"
e2e_require
CLIENT_PY="$(realpath "$(dirname "$0")")/evasion_receiver_client.py"
e2e_setup

e2e_evasion_setup receiver
e2e_evasion_http 10.77.0.2
e2e_evasion_http fd77::2
for address in 10.77.0.2 fd77::2; do
  e2e_spawn "$NS_S" $PY "$CLIENT_PY" tls-serve "$address" "$TMP/cert.pem" "$TMP/key.pem"
done
listening() { [ "$(in_s ss -Hltn "sport = :$1" | wc -l)" -ge 2 ]; }
e2e_wait_until 10 listening 80 || fail "not both HTTP servers listen"
e2e_wait_until 10 listening 443 || fail "not both TLS servers listen"

in_s sysctl -qw net.netfilter.nf_conntrack_acct=1
e2e_start_collector events 200
e2e_start_vesk -r "$TMP/rules.json" -z "$EP" -j
in_c timeout 150 $PY "$CLIENT_PY" run 10.77.0.2 fd77::2 > "$TMP/results" 2>&1 || FAIL=1
cat "$TMP/results"
grep -q "^ok: " "$TMP/results" || fail "no case ran"

# A blocked case without an answer was dropped by the rule (marker 2), not
# lost on the way; an answered allowed case never got marker 2.
e2e_check_drops "$TMP/results" 'blocked\.vesk\.test'
e2e_check_answered "$TMP/results"
e2e_failing_flows "$TMP/results"
# The server's kernel discarded the decoys too (its own counters).
grep -q "^FAIL: " "$TMP/results" && in_s nstat -az TcpInCsumErrors TcpExtPAWSEstab TcpExtTCPMD5Unexpected \
  TcpExtTCPACKSkippedChallenge TcpExtTCPChallengeACK

# Every kind of discarded segment reaches the statistics event.
discard_counters() {
  $PY - "$OUT" <<'PY2'
import json, sys
keys = ("segments_bad_checksum", "segments_without_ack", "segments_ack_unsent",
        "segments_ack_too_old", "segments_md5_mismatch", "segments_paws")
for line in open(sys.argv[1]):
    try:
        m = json.loads(line)
    except ValueError:
        continue
    s = m.get("json", {}).get("tcp_stream") if m.get("topic") == "event" else None
    if s and all(isinstance(s.get(k), int) and s[k] > 0 for k in keys):
        sys.exit(0)
sys.exit(1)
PY2
}
e2e_wait_until 15 discard_counters && ok "statistics event: tcp_stream counts each kind of discarded segment" \
  || fail "no statistics event whose tcp_stream block counts every kind of discarded segment"

[ -n "${EVASION_LOG:-}" ] && cp "$LOG" "$EVASION_LOG"
e2e_stop_vesk
exit $FAIL
