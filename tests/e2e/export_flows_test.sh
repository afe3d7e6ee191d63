#!/usr/bin/env bash
# Flow export to a subscriber (the Python corvane stand-in): the greeting,
# records of dig's DNS flows against dnsmasq with counters equal to what
# tcpdump saw and their engine metadata (key 58065), batches of 16, -f, -j, and CURVE with a key pair made here
# (an exporter given a bad key sends nothing).
TAG=export
. "$(dirname "$0")/e2e_lib.sh"
e2e_require
e2e_setup

cat > "$TMP/pass.json" <<'JSON'
{ "policy": { "id": 0, "name": "pass", "default_marker": "pass", "markers": { "categories": { }, "protocols": { }}}}
JSON
e2e_spawn "$NS_S" dnsmasq --keep-in-foreground --no-resolv --no-hosts --port=53 \
  --listen-address=10.77.0.2 --bind-interfaces --address=/vesk.test/10.77.0.9 \
  --pid-file="$TMP/dnsmasq.pid" --user=root
e2e_wait_port udp 53

# The collector is stopped by PID; its own bound only keeps a test that died
# from leaving it behind, and must not end it first on a slow machine.
start_collector() { local name=$1; shift; e2e_start_collector "$name" 600 "$@"; }
stop_collector() { kill "$COLLECTOR_PID" 2>/dev/null; wait "$COLLECTOR_PID" 2>/dev/null; }
queries() {  # count prefix
  for i in $(seq 1 "$1"); do e2e_dig 10.77.0.2 +short +time=2 +tries=1 "$2$i.vesk.test" A >/dev/null; done
}
evaluate() {  # python-expression-over-msgs [quiet]
  $PY - "$OUT" "$@" <<'PY'
import json, sys
# Only whole lines: the collector may be writing the last one.
msgs = [json.loads(l) for l in open(sys.argv[1]) if l.endswith('\n') and l.strip()]
msgs = [m for m in msgs if 'topic' in m]
flows = [m for m in msgs if m['topic'] == 'flow']
recs = [r for m in flows for r in m.get('records', [])]
ok = eval(sys.argv[2])
if not ok and len(sys.argv) < 4:
    print(json.dumps(msgs, indent=1)[:3000])
    print("%d messages, %d flow batches, %d records: %s" % (
        len(msgs), len(flows), len(recs), sorted(r.get('58011', '?') for r in recs)))
sys.exit(0 if ok else 1)
PY
}
check() {  # description python-expression-over-msgs
  if evaluate "$2"; then ok "$1"; else fail "$1"; fi
}
holds() { evaluate "$1" quiet 2>/dev/null; }
# Packets of the capture to port 53 (tshark reads a file still written).
captured_queries() { tshark -r "$TMP/dns.pcap" -Y 'udp.dstport==53' 2>/dev/null | wc -l; }

# 1. TLV: greeting, 20 flows = one batch of 16, the rest at shutdown; the
#    first query's counters compared with tcpdump.
start_collector tlv
in_s tcpdump -i eth0 -nn -U -w "$TMP/dns.pcap" udp port 53 >/dev/null 2>"$TMP/tcpdump.err" &
TCPDUMP=$!; PIDS+=($TCPDUMP)
e2e_wait_for "$TMP/tcpdump.err" "listening on" 10 || fail "tcpdump did not start"
e2e_start_vesk -r "$TMP/pass.json" -z "$EP"
e2e_wait_until 10 holds "any(m['topic']=='hello' for m in msgs)" || fail "no greeting"
check "greeting: hello, version 2, compressed, 21 bytes with its NUL" \
  "any(m['topic']=='hello' and m['version']==2 and m['compressed'] and m['text']=='Hello, this is vesk!\x00' and m['length']==m['payload_size'] for m in msgs)"
# The exporter also sends what it holds every 5 seconds: when the queries
# take that long (a busy machine), the first batch may leave before it is
# full, and only its form and bound can be judged.
qstart=$(date +%s)
queries 20 q
qtime=$(( $(date +%s) - qstart ))
e2e_wait_until 10 holds "len(flows)>=1" || fail "no flow batch"
if [ "$qtime" -lt 4 ]; then
  check "first batch: version 3, uncompressed, 16 records" \
    "flows[0]['version']==3 and not flows[0]['compressed'] and len(flows[0]['records'])==16 and flows[0]['length']==flows[0]['payload_size']"
else
  check "first batch: version 3, uncompressed, at most 16 records (queries took ${qtime} s)" \
    "flows[0]['version']==3 and not flows[0]['compressed'] and 1<=len(flows[0]['records'])<=16 and flows[0]['length']==flows[0]['payload_size']"
fi
query_count_at_least() { [ "$(captured_queries)" -ge "$1" ]; }
e2e_wait_until 10 query_count_at_least 20 || fail "tcpdump saw $(captured_queries) of 20 queries"
kill "$TCPDUMP"; wait "$TCPDUMP" 2>/dev/null
# tcpdump sees a query before the queue does: vesk is stopped only once it
# has decided all 20 (a query still queued at the stop would never become a
# flow, and its missing record would not be the exporter's loss).
decided_queries() { grep -F "[OXLO OVER]" "$LOG" | grep -c ":53\]" || true; }
decided_at_least() { [ "$(decided_queries)" -ge "$1" ]; }
e2e_wait_until 20 decided_at_least 20 || fail "vesk decided $(decided_queries) of the 20 queries"
e2e_stop_vesk
e2e_wait_until 10 holds "len(recs)>=20"
check "the last 4 flows are sent at shutdown ($(decided_queries) flows decided)" "len(recs)==20"
check "records: UDP to port 53 with host names, DNS protocol as "5", source id" \
  "all(r['4']==17 and r['11']==53 and r['60']==4 and r['8']==0x0A4D0001 and r['12']==0x0A4D0002 and r['58011'].endswith('.vesk.test') and '58061' in r and r['57590']=='5' for r in recs)"
check "key 58065: the flow's metadata as JSON text, one oxlo block naming the DNS query" \
  "all(list(json.loads(r['58065']))==['oxlo'] and json.loads(r['58065'])['oxlo']['proto']=='DNS' and json.loads(r['58065'])['oxlo']['hostname']==r['58011'] and json.loads(r['58065'])['oxlo']['domainame']=='vesk.test' and json.loads(r['58065'])['oxlo']['dns']['query_type']==1 for r in recs)"
# tcpdump's view of the first query (the packet that completed the flow).
read -r qport qlen < <(tshark -r "$TMP/dns.pcap" -Y 'udp.dstport==53' -T fields -e udp.srcport -e ip.len 2>/dev/null | head -1)
check "counters of the first flow equal tcpdump's query ($qport, $qlen bytes)" \
  "any(r['7']==$qport and r['1']==$qlen and r['2']==1 for r in recs)"
stop_collector

# 2. -f: every flow in its own message.
start_collector flush
e2e_start_vesk -r "$TMP/pass.json" -z "$EP" -f
e2e_wait_for "$OUT" '"hello"' 10 || fail "no greeting (-f)"
queries 3 f
# Each flow is its own message: wait (bounded) for all three, a loaded
# machine may take more than a second to send them.
e2e_wait_until 10 holds "len(flows)>=3"
# A fourth message (two records sent apart) would come within a second.
e2e_wait_until 1 holds "len(flows)>3"
check "-f: three messages of one record each" "len(flows)==3 and all(len(m['records'])==1 for m in flows)"
e2e_stop_vesk
stop_collector

# 3. -j: JSON batches, compressed version 2.
start_collector json
e2e_start_vesk -r "$TMP/pass.json" -z "$EP" -j -f
e2e_wait_for "$OUT" '"hello"' 10 || fail "no greeting (-j)"
queries 1 j
e2e_wait_until 15 holds "len(flows)>=1"
check "-j: compressed JSON record with the flow's fields" \
  "len(flows)==1 and flows[0]['version']==2 and flows[0]['compressed'] and flows[0]['json']['11']==53 and flows[0]['json']['58011']=='j1.vesk.test'"
check "-j: key 58065 is a JSON text inside the JSON record" \
  "json.loads(flows[0]['json']['58065'])['oxlo']['hostname']=='j1.vesk.test' and json.loads(flows[0]['json']['58065'])['oxlo']['dns']['query_type']==1"
e2e_stop_vesk
stop_collector

# 4. CURVE: the collector is a CURVE server with a key pair made now.
start_collector curve --curve-key-file "$TMP/curve.pub"
key=$(cat "$TMP/curve.pub")
[ ${#key} -eq 40 ] || fail "no CURVE public key"
e2e_start_vesk -r "$TMP/pass.json" -z "$EP" -y "$key" -f
e2e_wait_for "$OUT" '"hello"' 10 && ok "CURVE: greeting through the encrypted socket" || fail "CURVE: no greeting"
queries 1 c
e2e_wait_for "$OUT" '"flow"' 15 && ok "CURVE: flow record through the encrypted socket" || fail "CURVE: no flow"
e2e_stop_vesk
# A malformed key: vesk refuses to start (exit 1), nothing goes out in
# clear text.
: > "$OUT"
in_s timeout -s KILL 20 "$VESK" -q 0 -s -r "$TMP/pass.json" -z "$EP" -y "not-a-valid-key" -f > "$TMP/badkey.log" 2>&1
rc=$?
[ $rc -eq 1 ] && ok "bad key: vesk exits 1" || fail "bad key: exit status $rc"
grep -q "Invalid ZMQ encryption key format" "$TMP/badkey.log" && grep -q "Unable to create ZMQ exporter" "$TMP/badkey.log" \
  && ok "bad key: exporter refused with a clear error" || fail "bad key not reported"
check "bad key: nothing received" "len(msgs)==0"
stop_collector

exit $FAIL
