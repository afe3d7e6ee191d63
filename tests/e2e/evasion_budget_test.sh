#!/usr/bin/env bash
# A host-name drop rule holds when other flows have filled the bytes all
# flows of a queue may hold together (64 MiB). Some two thousand
# connections each hold their most (32 KiB) ahead of a gap, each segment
# acknowledged by the server, then requests come tail first, so that the
# engine must hold the tail to read the name as the server does. With one
# byte too few left the tail cannot be held: the flow gets the strictest
# verdict its policy could give, drop here (the policy drops a host name),
# for the allowed name too; counted in the statistics event and logged.
# With room for the tails the names are read: the allowed one is answered,
# the blocked one dropped. A statistics event shows the fill to the byte.
# Each run has a vesk of its own, so that the first one's fill is gone.
TAG=evbudget
. "$(dirname "$0")/e2e_lib.sh"
e2e_require
CLIENT_PY="$(realpath "$(dirname "$0")")/evasion_bounds_client.py"
e2e_setup

e2e_evasion_setup budget
# A filling connection holds its 32 KiB in one segment: jumbo frames on the
# veth pair keep the fill to a few packets per connection.
in_c ip link set eth0 mtu 65000
in_s ip link set eth0 mtu 65000
# The filling connections' ports (the raw client's too): the client's
# kernel must not reset them either.
in_c iptables -A OUTPUT -o eth0 -p tcp --sport 42000:44999 --tcp-flags RST RST \
  -m mark ! --mark 0x77 -j DROP

e2e_spawn "$NS_S" $PY -m http.server 80 --bind 10.77.0.2 --directory "$TMP"
e2e_spawn "$NS_S" $PY -m http.server 80 --bind fd77::2 --directory "$TMP"
# The filling connections' server: it accepts none of them, and its backlog
# has room for all of one run's. A port per run: the first run's
# connections may still stand while the second one fills.
e2e_spawn "$NS_S" $PY -c '
import socket, time
held = []
for port in (8001, 8002):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("10.77.0.2", port))
    s.listen(4096)
    held.append(s)
time.sleep(600)
'
listening() { [ "$(in_s ss -Hltn "( sport = :80 or sport = :8001 or sport = :8002 )" | wc -l)" -ge 4 ]; }
e2e_wait_until 10 listening || fail "not every server listens"

results() {  # name: the client's lines, and whether each case went as it should
  cat "$TMP/$1"
  grep -q "^ok: .*(port " "$TMP/$1" || fail "$1: no request ran"
}
# A statistics event that counts the module bound hit and the exception
# verdict of a stream not all read.
budget_counted() {
  $PY - "$OUT" <<'PY2'
import json, sys
for line in open(sys.argv[1]):
    try:
        m = json.loads(line)
    except ValueError:
        continue
    j = m.get("json", {}) if m.get("topic") == "event" else {}
    if j.get("tcp_stream", {}).get("module_cap_hits", 0) > 0 \
            and j.get("drops", {}).get("stream_unread", 0) > 0:
        sys.exit(0)
sys.exit(1)
PY2
}

# Statistics events to a collector (they need the kernel's accounting).
in_s sysctl -qw net.netfilter.nf_conntrack_acct=1
fill_port=8001
for phase in past below; do
  e2e_start_collector "events-$phase" 120
  # -v twice: the engine's own tracing, where each bound hit is named.
  e2e_start_vesk -v -r "$TMP/rules.json" -z "$EP" -j
  in_c timeout 100 $PY "$CLIENT_PY" budget 10.77.0.2 fd77::2 $fill_port "$OUT" $phase \
    > "$TMP/$phase" 2>&1 || FAIL=1
  results "$phase"
  # A request without an answer was dropped by vesk (a flow line with
  # marker 2), not lost on the way.
  e2e_check_drops "$TMP/$phase"
  if [ $phase = past ]; then
    # Each request's tail met the full budget (vesk's -v log names the bound).
    while read -r port; do
      grep -q "TCP stream bound hit (module bytes): direction 0 of $port <-> 80 " "$LOG" \
        || fail "client port $port: no log line of the queue's budget hit"
    done < <(e2e_result_ports "$TMP/$phase" "no answer")
    e2e_wait_until 15 budget_counted \
      && ok "statistics event: the queue's budget hit, the exception verdict counted" \
      || fail "no statistics event counting module_cap_hits and stream_unread"
    grep -q "Flow decided before its stream could all be read" "$LOG" \
      && ok "the exception verdict for a stream not all read is logged" \
      || fail "no log line for the exception verdict of a stream not all read"
  else
    # With room for the tails the budget is never hit, and each blocked
    # request is dropped by its name, read whole (an exception verdict
    # names no host). The filling connections' own gaps may time out
    # meanwhile on a busy machine (10 s after the fill): their exception
    # verdicts are theirs, not the requests'.
    if grep -q "TCP stream bound hit (module bytes)" "$LOG"; then
      fail "below the budget: the queue's budget was hit"
    else
      ok "below the budget: the queue's budget was not hit"
    fi
    while read -r port; do
      grep -E "(10\.77\.0\.1|fd77::1):$port " "$LOG" | grep -F "[OXLO OVER]" \
        | grep -qF "[info: blocked.vesk.test][marker: 2]" \
        && ok "below the budget: client port $port dropped by its host name" \
        || fail "below the budget: client port $port not dropped by its host name"
    done < <(e2e_result_ports "$TMP/$phase" "no answer")
  fi
  e2e_stop_vesk
  kill "$COLLECTOR_PID" 2>/dev/null
  fill_port=$((fill_port + 1))
done
exit $FAIL
