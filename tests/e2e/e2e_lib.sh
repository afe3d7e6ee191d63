# Shared helpers of the end-to-end tests (sourced, not run). Each test gets
# two namespaces of its own joined by a veth pair:
#   client  10.77.0.1/24  fd77::1/64   (namespace $NS_C)
#   server  10.77.0.2/24  fd77::2/64   (namespace $NS_S, where vesk runs)
# Traffic never leaves them. Everything is removed on exit, also on failure.
set -u
VESK="$(realpath "${VESK_BUILD:-build}/vesk")"
SRC="$(realpath "${VESK_SOURCE:-.}")"
COLLECTOR="$SRC/tests/tools/vesk_collector.py"
PY=/usr/bin/python3
TAG="${TAG:-e2e}"
NS_C="vesk-$TAG-c-$$"
NS_S="vesk-$TAG-s-$$"
TMP=$(mktemp -d "/tmp/vesk-$TAG.XXXXXX")
chmod 755 "$TMP"
PIDS=()
VESK_PID=""
FAIL=0

e2e_cleanup() {
  for p in "${PIDS[@]}" $VESK_PID; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  ip netns del "$NS_C" 2>/dev/null
  ip netns del "$NS_S" 2>/dev/null
  rm -rf "$TMP"
}
trap e2e_cleanup EXIT

ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; FAIL=1; }
in_c() { ip netns exec "$NS_C" "$@"; }
in_s() { ip netns exec "$NS_S" "$@"; }

e2e_require() {
  [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
  [ -x "$VESK" ] || { echo "FAIL: $VESK not built"; exit 1; }
  if [ ! -e /proc/net/netfilter/nfnetlink_queue ]; then
    modprobe nfnetlink_queue 2>/dev/null
    [ -e /proc/net/netfilter/nfnetlink_queue ] || { echo "skipped: kernel without NFQUEUE support"; exit 77; }
  fi
}

# The recipe's lines that keep queueing the QUIC long headers of a decided
# UDP pair (a new connection on the same ports starts with one).
e2e_quic_rules() {  # iptables or ip6tables
  local chain io
  for chain in PREROUTING OUTPUT; do
    [ $chain = PREROUTING ] && io="-i eth0" || io="-o eth0"
    if [ "$1" = iptables ]; then
      in_s iptables -t mangle -A $chain $io -p udp -m mark ! --mark 0 \
        -m u32 --u32 "0>>22&0x3C@4>>16=0x4B8:0xFFFF&&0>>22&0x3C@8>>24&0x80=0x80" -j NFQUEUE --queue-num 0 --queue-bypass
    else
      in_s ip6tables -t mangle -A $chain $io -p udp -m mark ! --mark 0 \
        -m u32 --u32 "4>>8&0xFF=17&&44>>16=0x4B8:0xFFFF&&48>>24&0x80=0x80" -j NFQUEUE --queue-num 0 --queue-bypass
      in_s ip6tables -t mangle -A $chain $io -p udp -m mark ! --mark 0 \
        -m u32 ! --u32 "4>>8&0xFF=17" -j NFQUEUE --queue-num 0 --queue-bypass
    fi
  done
}

# Two namespaces, a veth pair, addresses, and the queueing rules in the
# server namespace: the CONNMARK set of the README, plus counting rules per
# mark in the filter table (they run after the verdict set the mark).
e2e_setup() {
  ip netns add "$NS_C" && ip netns add "$NS_S" || { echo "FAIL: namespaces"; exit 1; }
  ip link add "vc$$" netns "$NS_C" type veth peer name "vs$$" netns "$NS_S" || exit 1
  in_c ip link set lo up; in_s ip link set lo up
  in_c ip link set "vc$$" name eth0; in_s ip link set "vs$$" name eth0
  in_c ip addr add 10.77.0.1/24 dev eth0; in_s ip addr add 10.77.0.2/24 dev eth0
  in_c ip -6 addr add fd77::1/64 dev eth0 nodad; in_s ip -6 addr add fd77::2/64 dev eth0 nodad
  in_c ip link set eth0 up; in_s ip link set eth0 up
  for ipt in iptables ip6tables; do
    in_s $ipt -t mangle -A PREROUTING -i eth0 -j CONNMARK --restore-mark
    in_s $ipt -t mangle -A OUTPUT -o eth0 -j CONNMARK --restore-mark
    in_s $ipt -t mangle -A PREROUTING -i eth0 -m mark --mark 0 -j NFQUEUE --queue-num 0 --queue-bypass
    in_s $ipt -t mangle -A OUTPUT -o eth0 -m mark --mark 0 -j NFQUEUE --queue-num 0 --queue-bypass
    e2e_quic_rules "$ipt"
    in_s $ipt -t mangle -A INPUT -i eth0 -m mark ! --mark 0 -j CONNMARK --save-mark
    in_s $ipt -t mangle -A POSTROUTING -o eth0 -m mark ! --mark 0 -j CONNMARK --save-mark
  done
  for _ in $(seq 1 50); do in_c ping -c1 -W1 10.77.0.2 >/dev/null 2>&1 && break; sleep 0.1; done
}

# Counts TCP and UDP packets carrying a given mark in both directions
# (filter INPUT and OUTPUT run after the queue's verdict). Other packets
# (ICMP, IPv6 neighbour discovery) get the default marker of their policy
# too, but are not what the tests count.
e2e_count_mark() {  # mark
  for ipt in iptables ip6tables; do
    for proto in tcp udp; do
      in_s $ipt -A INPUT -i eth0 -p $proto -m mark --mark "$1" -j ACCEPT
      in_s $ipt -A OUTPUT -o eth0 -p $proto -m mark --mark "$1" -j ACCEPT
    done
  done
}
e2e_marked_packets() {  # mark -> packets counted by both families' rules
  local total=0 n
  for ipt in iptables ip6tables; do
    n=$(in_s $ipt -L -v -n -x | awk -v m="0x$(printf '%x' "$1")" '/mark match/ && $NF == m {s += $1} END {print s+0}')
    total=$((total + n))
  done
  echo "$total"
}

# Waits (bounded) until a file holds a pattern.
e2e_wait_for() {  # file pattern seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits (bounded) until a file holds a pattern on more than `count` lines:
# for a log line that comes once per event, counted before the event.
e2e_wait_more() {  # file pattern count seconds
  for _ in $(seq 1 $(( $4 * 10 ))); do
    [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -gt "$3" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits (bounded) until a command succeeds. A check that something does
# NOT happen waits on the failure the same way: the bound is the window
# in which it would show, and the wait ends as soon as it does.
e2e_wait_until() {  # seconds command...
  local tenths=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Starts the test's collector in the server namespace: it listens on EP
# (ipc://$TMP/NAME.sock) and writes what it receives to OUT ($TMP/NAME.jsonl).
# Not through in_s: $! must be the collector itself, so that stopping it by
# PID stops it rather than leaving it until its time runs out.
COLLECTOR_PID=""
e2e_start_collector() {  # name seconds [collector arguments...]
  local name=$1 seconds=$2; shift 2
  OUT="$TMP/$name.jsonl"; EP="ipc://$TMP/$name.sock"
  ip netns exec "$NS_S" $PY "$COLLECTOR" listen "$EP" "$OUT" --seconds "$seconds" "$@" &
  COLLECTOR_PID=$!; PIDS+=($COLLECTOR_PID)
  e2e_wait_for "$OUT" listening 10 || fail "collector $name did not start"
}

# e2e_user_copy BINARY DIR: copies BINARY, and each library it loads from
# outside the system's directories (the build's liboxlo), into DIR, readable
# by every user, and prints the copy's path; run it with LD_LIBRARY_PATH=DIR.
# A program a test runs as another user must not depend on where the
# checkout sits: under /root (mode 700) that user cannot reach the build.
e2e_user_copy() {
  local bin=$1 dir=$2 lib
  mkdir -p "$dir" && cp "$bin" "$dir/" || return 1
  for lib in $(ldd "$bin" | awk '$3 ~ /^\// {print $3}'); do
    case "$lib" in /lib/*|/usr/*) ;; *) cp "$lib" "$dir/" || return 1 ;; esac
  done
  chmod -R a+rX "$dir"
  echo "$dir/$(basename "$bin")"
}

# Starts vesk on queue 0 in the server namespace with -v and waits until it runs.
e2e_start_vesk() {  # extra vesk arguments...
  LOG="$TMP/vesk.log"
  # Emptied here, not only by the redirect below: that one runs in the
  # background job, and a wait that reads the log before it would find the
  # last run's "Running" and signal a vesk still starting.
  : > "$LOG"
  # Not through a shell function: $! must be vesk itself (ip netns exec
  # execs it in place), so that signals reach it.
  ip netns exec "$NS_S" "$VESK" -q 0 -s -v "$@" > "$LOG" 2>&1 &
  VESK_PID=$!
  if ! e2e_wait_for "$LOG" "Running \[UUID:" 15; then
    fail "vesk did not start"; cat "$LOG"; exit 1
  fi
}

e2e_stop_vesk() {
  [ -n "$VESK_PID" ] || return
  kill -TERM "$VESK_PID"
  for _ in $(seq 1 100); do kill -0 "$VESK_PID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$VESK_PID" 2>/dev/null; then fail "vesk still running 10 s after SIGTERM"; return; fi
  wait "$VESK_PID"; local rc=$?
  VESK_PID=""
  [ $rc -eq 0 ] && ok "vesk stopped with status 0" || fail "vesk exit status $rc"
}

# A DNS query from the client with dig, from a source port no earlier query
# of the test used. Two queries on the same addresses and ports within
# conntrack's UDP timeout are one connection to the kernel: the second
# takes the first's mark and is never queued, so a random port that comes
# round again makes a flow vanish, or pass under a policy since changed.
e2e_dig() {  # server dig-arguments...
  local server=$1 from=10.77.0.1 port; shift
  case "$server" in *:*) from=fd77::1 ;; esac
  # A file, not a variable: callers run this in command substitutions.
  port=$(( $(cat "$TMP/dig_port" 2>/dev/null || echo 20000) + 1 ))
  echo "$port" > "$TMP/dig_port"
  in_c dig -b "$from#$port" @"$server" "$@"
}

# Starts a background process in a namespace and remembers it for cleanup.
e2e_spawn() {  # namespace command...
  local ns=$1; shift
  ip netns exec "$ns" "$@" > "$TMP/spawn.$#.$RANDOM.log" 2>&1 &
  PIDS+=($!)
}

e2e_wait_port() {  # tcp|udp port
  for _ in $(seq 1 100); do
    in_s ss -Hln"${1:0:1}" "sport = :$2" | grep -q . && return 0
    sleep 0.1
  done
  fail "nothing listens on $1 port $2"; return 1
}

# "[OXLO OVER]" lines for flows towards a server port.
e2e_over_lines() {  # port
  grep -F "[OXLO OVER]" "$LOG" | grep -E " <-> [^] ]*:$1\]\[" || true
}

# python3's http.server for the evasion tests, whose raw clients connect a
# dozen at a time: its accept queue of five overflows while the server is
# slow to accept on a loaded machine, and the kernel then drops the
# handshake's last ACK and what follows until it repeats its SYN-ACK (after
# 1, 3, 7 s) or the client sends them again. The same server with a longer
# queue.
e2e_evasion_http() {  # address
  e2e_spawn "$NS_S" $PY -c 'import runpy, socketserver
socketserver.TCPServer.request_queue_size = 128
runpy.run_module("http.server", run_name="__main__", alter_sys=True)' \
    80 --bind "$1" --directory "$TMP"
}

# The evasion clients print a line a case, "ok: NAME HOST (port P): answered"
# or "...: no answer" (FAIL: for a case that went wrong). The client ports of
# a results file's ok lines with that outcome, for the host `host` when given.
e2e_result_ports() {  # results-file outcome [host pattern]
  sed -n "s/^ok: .* ${3:+$3 }(port \([0-9]*\)): $2\$/\1/p" "$1"
}

# vesk dropped the flow from that client port (a flow line with marker 2).
e2e_dropped_line() {  # client port
  grep -E "(10\.77\.0\.1|fd77::1):$1 " "$LOG" | grep -F "[OXLO OVER]" | grep -q "\[marker: 2\]$"
}

# A case without an answer (for the host `host` when given) was dropped by
# vesk, not lost on the way.
e2e_check_drops() {  # results-file [host pattern]
  local port
  while read -r port; do
    e2e_wait_until 5 e2e_dropped_line "$port" \
      || fail "client port $port: no answer, but no flow line with marker 2"
  done < <(e2e_result_ports "$1" "no answer" "${2:-}")
}

# An answered case was never given marker 2.
e2e_check_answered() {  # results-file
  local port
  while read -r port; do
    if e2e_dropped_line "$port"; then
      fail "client port $port: answered, yet a flow line with marker 2"
    fi
  done < <(e2e_result_ports "$1" answered)
}

# What the engine made of each failing case: its flow lines.
e2e_failing_flows() {  # results-file
  grep "^FAIL: " "$1" | sed -n 's/.*(port \([0-9]*\)).*/\1/p' | while read -r port; do
    echo "-- client port $port:"
    grep -E "(10\.77\.0\.1|fd77::1):$port " "$LOG" | grep -F "[OXLO" || echo "   (no flow line)"
  done
}

# The evasion tests' common ground: a rules file whose policy NAME passes
# with marker 9 and drops blocked.vesk.test, a file to serve, a certificate
# for the TLS servers, and the client namespace made ready for raw
# connections. Those use source ports 40000-40999, which the client's kernel
# knows nothing of: it would reset them, so its resets from those ports are
# dropped, except the raw client's own (socket mark 0x77).
e2e_evasion_setup() {
  cat > "$TMP/rules.json" <<JSON
{"policy":{"id":0,"name":"$1","default_marker":9,"markers":{"hostnames":{"blocked.vesk.test":"drop"}}}}
JSON
  echo hello > "$TMP/index.txt"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=vesk.test" -keyout "$TMP/key.pem" -out "$TMP/cert.pem" 2> /dev/null
  in_c sysctl -qw net.ipv4.ip_local_port_range="50000 60999"
  local ipt
  for ipt in iptables ip6tables; do
    in_c $ipt -A OUTPUT -o eth0 -p tcp --sport 40000:40999 --tcp-flags RST RST \
      -m mark ! --mark 0x77 -j DROP
  done
}
