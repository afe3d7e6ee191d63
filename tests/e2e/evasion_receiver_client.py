#!/usr/bin/python3
"""The client side of evasion_receiver_test.sh, run in the client namespace
(and its TLS server, run in the server namespace).

Each case opens a raw TCP connection, sends a decoy request or hello at the
stream's first byte that the server's kernel discards, then the real one at
the same place: the firewall must read what the server reads. The decoys: a
bad checksum, bytes without the ACK flag, an ACK of bytes the server never
sent, an ACK older than the client's window allows, a TCP MD5 signature
option on a connection without one, and a timestamp older than the last
one (PAWS; that connection agrees timestamps in its handshake). The decoy
carries the other name: an allowed one before the blocked request, the
blocked one before the allowed request; so a decoy read either way fails
the case. HTTP and TLS, IPv4 and IPv6.

    evasion_receiver_client.py run SERVER4 SERVER6
    evasion_receiver_client.py tls-serve ADDRESS CERT KEY

prints one line per case: "ok:" or "FAIL:", the case, the client port, and
what the server did ("answered" or "no answer").
"""
import os
import socket
import socketserver
import ssl
import time
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evasion_client as ev  # noqa: E402  (the raw TCP connections and hellos)

MASK = 0xFFFFFFFF
DECOYS = ("bad checksum", "no ACK", "ACK of bytes never sent", "ACK too old", "MD5 option",
          "old timestamp (PAWS)")


def tcp_bytes(src, dst, sport, dport, seq, ack, flags, payload, options, spoil):
    """A TCP segment in its IP packet with any options; spoil: its checksum
    made wrong."""
    header = struct.pack("!HHIIBBHHH", sport, dport, seq & MASK, ack & MASK,
                         ((20 + len(options)) // 4) << 4, flags, 65535, 0, 0) + options
    if ":" in src:
        packet = bytearray(ev.tcp_packet6(src, dst, header, payload))
        at = 40
    else:
        pseudo = socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack("!BBH", 0, 6, len(header) + len(payload))
        header = header[:16] + struct.pack("!H", ev.checksum(pseudo + header + payload)) + header[18:]
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(header) + len(payload), 0, 0x4000, 64, 6, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
        ip = ip[:10] + struct.pack("!H", ev.checksum(ip)) + ip[12:]
        packet = bytearray(ip + header + payload)
        at = 20
    if spoil:
        packet[at + 16] ^= 0x5A
    return bytes(packet)


def timestamp_option(tsval, tsecr):
    return struct.pack("!BBBBII", 1, 1, 8, 10, tsval & MASK, tsecr & MASK)


class Wire(ev.Wire):
    """The shared wire, also noting the server's last timestamp per port (a
    connection with timestamps echoes it)."""

    def __init__(self, client):
        self.peer_ts = {}
        super().__init__(client)

    def receive(self):
        while self.running:
            try:
                data, _ = self.rx.recvfrom(65535)
            except socket.timeout:
                continue
            ihl = (data[0] & 15) * 4 if self.ip_header else 0
            if len(data) < ihl + 20:
                continue
            sport, dport, seq, ack, off, flags = struct.unpack("!HHIIBB", data[ihl:ihl + 14])
            end = ihl + (off >> 4) * 4
            i = ihl + 20
            while i < end and data[i] != 0:
                if data[i] == 1:
                    i += 1
                    continue
                if i + 1 >= end or data[i + 1] < 2:
                    break
                if data[i] == 8 and data[i + 1] == 10 and i + 10 <= end:
                    self.peer_ts[dport] = struct.unpack("!I", data[i + 2:i + 6])[0]
                i += data[i + 1]
            with self.lock:
                q = self.queues.get(dport)
            if q is not None:
                q.put((flags, seq, ack, data[end:]))


class Connection(ev.Connection):
    """A raw connection that can agree timestamps and send decoys."""

    def __init__(self, wire, sport, server, dport, timestamps):
        super().__init__(wire, sport, server, dport)
        self.timestamps = timestamps
        self.ts = 1000

    def options(self, mss):
        options = struct.pack("!BBH", 2, 4, 1460) if mss else b""
        if self.timestamps:
            self.ts += 1
            options += timestamp_option(self.ts, self.wire.peer_ts.get(self.sport, 0))
        return options

    def packet(self, seq, flags, payload=b"", mss=False, urgent=0):
        return tcp_bytes(self.wire.client, self.server, self.sport, self.dport, seq, self.rcv, flags,
                         payload, self.options(mss), False)

    def decoy(self, kind, data):
        """The decoy at the stream's first byte, the way the server's kernel
        discards it."""
        seq, ack, flags, spoil = self.isn + 1, self.rcv, ev.PSH | ev.ACK, False
        options = self.options(False)
        if kind == "bad checksum":
            spoil = True
        elif kind == "no ACK":
            flags = ev.PSH
        elif kind == "ACK of bytes never sent":
            ack = self.rcv + 100000
        elif kind == "ACK too old":
            ack = self.rcv - 200000  # the client's window is 65,535
        elif kind == "MD5 option":
            options += struct.pack("!BB", 19, 18) + os.urandom(16) + b"\x01\x01"
        elif kind == "old timestamp (PAWS)":
            options = timestamp_option(self.ts - 1000, self.wire.peer_ts.get(self.sport, 0))
        self.wire.send(tcp_bytes(self.wire.client, self.server, self.sport, self.dport, seq, ack, flags, data,
                                 options, spoil), self.server)


def decoy_case(wire, sport, server, dport, kind, decoy, real, wanted, wait):
    c = Connection(wire, sport, server, dport, kind == "old timestamp (PAWS)")
    try:
        if not c.connect():
            return None
        c.decoy(kind, decoy)
        time.sleep(0.005)
        c.segment(0, real)
        return c.answer(wanted, wait)
    finally:
        c.close()


def is_http(d):
    return d.startswith(b"HTTP/")


def is_server_hello(d):
    return d[:1] == b"\x16" and d[5:6] == b"\x02"


def run(server4, server6):
    jobs, port = [], ev.FIRST_PORT
    for server in (server4, server6):
        wire = Wire(ev.CLIENT6 if ":" in server else ev.CLIENT)
        family = "IPv6" if ":" in server else "IPv4"
        for host in (ev.OPEN, ev.BLOCKED):
            other = ev.syn_decoy_for(host)
            protocols = (("http", ev.HTTP_PORT, ev.http_request(["Host: " + other]),
                          ev.http_request(["Host: " + host]), is_http),
                         ("tls", ev.TLS_PORT, ev.client_hello(other), ev.client_hello(host), is_server_hello))
            for proto, dport, decoy, real, wanted in protocols:
                for kind in DECOYS:
                    jobs.append(("%s after a decoy with %s %s" % (proto, kind, family), host, port,
                                 host != ev.BLOCKED,
                                 lambda w=wire, p=port, s=server, dp=dport, k=kind, d=decoy, r=real, x=wanted,
                                 h=host: decoy_case(w, p, s, dp, k, d, r, x, ev.wait_for(h))))
                    port += 1
    failed = ev.run_jobs(jobs, 12)
    return 1 if failed else 0


class TLSServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    """Answers each hello with its ServerHello, many connections at a time
    (the raw clients never finish the handshake)."""
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


def tls_serve(address, cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.settimeout(10)
            try:
                with context.wrap_socket(self.request, server_side=True) as s:
                    s.recv(1)
            except (OSError, ssl.SSLError):
                pass

    if ":" in address:
        TLSServer.address_family = socket.AF_INET6
    with TLSServer((address, ev.TLS_PORT), Handler) as server:
        print("serving", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "tls-serve":
        tls_serve(*sys.argv[2:5])
    else:
        sys.exit(run(sys.argv[2], sys.argv[3]))
