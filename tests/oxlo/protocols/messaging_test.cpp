// Messaging and message-queue dissectors on their first messages, each with
// a near miss that must not match. IRC, Jabber, NATS, ZeroMQ, STOMP,
// OpenWire and SMPP are also replayed from real peers in
// tests/captures/messaging.
#include "dissector_kit.h"
#include "oxlo_protocol_ids.h"

namespace {

// Fixture with no members of its own; every test reaches the engine through the inherited `m` and
// builds its flows as kit::conversation objects on it.
struct Messaging : kit::engine {};

// Encodes v big-endian, most significant byte first; each char() cast keeps only the low 8 bits of
// its shift, so be32(36) gives the bytes 00 00 00 24.
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// Builds an SMPP PDU: length, command id, status and sequence number 1 as four big-endian words,
// then `body` zero bytes.
std::string smpp(uint32_t id, uint32_t status, size_t body)
{
    // The length word counts the 16-byte header plus the body, so it always equals the string's
    // size: smpp(9, 0, 20) declares and holds 36 bytes, smpp(21, 0, 0) is a bare 16-byte header,
    // and the near miss smpp(9, 0, 2) is 18 bytes.
    return be32(uint32_t(16 + body)) + be32(id) + be32(status) + be32(1) + std::string(body, '\0');
}

// One scripted flow: a label for failure output, the port, the transport, the packets in the order
// they are sent, and the verdict to check.
struct exchange {
    const char *what;
    uint16_t port;
    uint8_t l4;
    // In each pair the bool is true for a client-to-server packet and false for a server-to-client
    // one; the test replays them in vector order.
    std::vector<std::pair<bool, std::string>> packets;
    uint16_t expected; // 0: must not be named `protocol`
    // Read only when `expected` is 0: the row then passes if the flow ends up named anything other
    // than this protocol, including nothing.
    uint16_t protocol;
};

// The table is rebuilt and returned by value on each call, so the test iterates its own copy.
std::vector<exchange> cases()
{
    // Rows come in groups per protocol: positives with `expected` set, then near misses with
    // `expected` 0 and `protocol` naming what they must not become.
    return {
        {"IRC: NICK, USER, then the server's numerics and a NOTICE", 6697, OXLO_L4_TCP,
         {{true, "NICK alice\r\n"}, {true, "USER alice 0 * :Alice\r\n"},
          {false, ":irc.vesk.test 001 alice :Welcome to the network\r\n"}, {false, ":irc.vesk.test NOTICE alice :hi\r\n"}},
         OXLO_PROTOCOL_IRC, 0},
        {"IRC: a line without its LF", 6667, OXLO_L4_TCP, {{true, "NICK alice"}}, 0, OXLO_PROTOCOL_IRC},
        {"IRC: capabilities negotiated before NICK and USER", 6667, OXLO_L4_TCP,
         {{true, "CAP LS 302\r\n"}, {false, ":irc.vesk.test CAP * LS :multi-prefix\r\n"},
          {true, "NICK alice\r\nUSER alice 0 * :Alice\r\n"}, {true, "CAP REQ :multi-prefix\r\n"},
          {false, ":irc.vesk.test CAP alice ACK :multi-prefix\r\n"}, {true, "CAP END\r\n"},
          {false, ":irc.vesk.test 001 alice :Welcome to the network\r\n"}, {true, "JOIN #vesk\r\n"}},
         OXLO_PROTOCOL_IRC, 0},
        {"IRC: a negotiation alone registers nobody", 6667, OXLO_L4_TCP,
         {{true, "CAP LS 302\r\n"}, {false, ":irc.vesk.test CAP * LS :multi-prefix\r\n"}, {true, "CAP END\r\n"},
          {true, "a1 LOGIN alice secret\r\n"}},
         0, OXLO_PROTOCOL_IRC},
        {"IRC: CAP with another subcommand", 6667, OXLO_L4_TCP,
         {{true, "CAP LIST\r\n"}, {true, "NICK alice\r\nUSER alice 0 * :Alice\r\nJOIN #vesk\r\n"}}, 0,
         OXLO_PROTOCOL_IRC},
        {"Jabber: stream header split before the namespace", 5222, OXLO_L4_TCP,
         {{true, "<?xml version='1.0'?><stream:stream to='vesk.test' "},
          {true, "<?xml version='1.0'?><stream:stream to='vesk.test' xmlns='jabber:client' "
                 "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>"}},
         OXLO_PROTOCOL_JABBER, 0},
        {"Jabber: TruPhone's domain", 5222, OXLO_L4_TCP,
         {{true, "<stream:stream to='truphone.com' xmlns:stream=\"http://etherx.jabber.org/streams\">"}},
         OXLO_PROTOCOL_TRUPHONE, 0},
        {"Telegram call: twelve 0xFF", 533, OXLO_L4_UDP, {{true, std::string(8, 'a') + std::string(12, '\xFF') + std::string(30, 'b')}},
         OXLO_PROTOCOL_TELEGRAM, 0},
        {"Telegram: eleven 0xFF", 533, OXLO_L4_UDP, {{true, std::string(8, 'a') + std::string(11, '\xFF') + std::string(30, 'b')}},
         0, OXLO_PROTOCOL_TELEGRAM},
        {"Telegram: thirteen 0xFF", 533, OXLO_L4_UDP, {{true, std::string(8, 'a') + std::string(13, '\xFF') + std::string(30, 'b')}},
         0, OXLO_PROTOCOL_TELEGRAM},
        {"Threema: the three handshake sizes, then a length-prefixed message", 5222, OXLO_L4_TCP,
         {{true, std::string(48, '\x91')}, {false, std::string(80, '\x92')}, {true, std::string(191, '\x93')},
          {false, std::string(40, '\x94')}, {true, std::string("\x05\x00", 2) + std::string(5, '\x95')}},
         OXLO_PROTOCOL_THREEMA, 0},
        {"Threema: a second handshake packet of 81 bytes", 5222, OXLO_L4_TCP,
         {{true, std::string(48, '\x91')}, {false, std::string(81, '\x92')}, {true, std::string(191, '\x93')},
          {false, std::string(40, '\x94')}, {true, std::string("\x05\x00", 2) + std::string(5, '\x95')}},
         0, OXLO_PROTOCOL_THREEMA},
        {"Paltalk: the 20-byte message", 5001, OXLO_L4_TCP,
         {{true, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x00\x02\x00\x01\x0C\x0D\x0E\x0F\x5A\xFD\x12\x13", 20)}},
         OXLO_PROTOCOL_PALTALK, 0},
        {"Paltalk: the 22-byte message", 5001, OXLO_L4_TCP,
         {{true, std::string("\x00\x14\x24\xC2\xE8\x0B\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x5B\x73\x2B\x00\x15", 22)}},
         OXLO_PROTOCOL_PALTALK, 0},
        {"Paltalk: 5A FE where 5A FD belongs", 5001, OXLO_L4_TCP,
         {{true, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x00\x02\x00\x01\x0C\x0D\x0E\x0F\x5A\xFE\x12\x13", 20)}},
         0, OXLO_PROTOCOL_PALTALK},
        {"SMPP bind_transceiver", 2775, OXLO_L4_TCP, {{true, smpp(9, 0, 20)}}, OXLO_PROTOCOL_SMPP, 0},
        {"SMPP enquire_link of 16 bytes", 2775, OXLO_L4_TCP, {{true, smpp(21, 0, 0)}}, OXLO_PROTOCOL_SMPP, 0},
        {"SMPP: a bind too short", 2775, OXLO_L4_TCP, {{true, smpp(9, 0, 2)}}, 0, OXLO_PROTOCOL_SMPP},
        {"OICQ", 8000, OXLO_L4_UDP, {{true, std::string("\x02\x3B\x0B\x00\x22\x00\x01\x02", 8)}}, OXLO_PROTOCOL_OICQ, 0},
        {"OICQ: command 500", 8000, OXLO_L4_UDP, {{true, std::string("\x02\x3B\x0B\x01\xF4\x00\x01\x02", 8)}}, 0, OXLO_PROTOCOL_OICQ},
        {"QQ by length", 8000, OXLO_L4_UDP, {{true, std::string("\x02\x00\x38\x00", 4) + std::string(52, 'q')}}, OXLO_PROTOCOL_QQ, 0},
        {"STOMP CONNECT frame", 61613, OXLO_L4_TCP, {{true, "STOMP\naccept-version:1.2\nhost:vesk.test\n\n\0"}}, OXLO_PROTOCOL_STOMP, 0},
        {"STOMP 1.0 client's CONNECT frame", 7613, OXLO_L4_TCP,
         {{true, std::string("CONNECT\naccept-version:1.0\nlogin:guest\npasscode:guest\n\n\0", 56)},
          {false, "CONNECTED\nserver:RabbitMQ/3.10.8\nsession:session-z94Y_0d2pq0Pp54orfEYRw\nheart-beat:0,0\nversion:1.0\n\n"}},
         OXLO_PROTOCOL_STOMP, 0},
        {"STOMP CONNECT frame cut in its command and its headers", 61613, OXLO_L4_TCP,
         {{true, "STO"}, {true, "MP\naccept-vers"}, {true, "ion:1.2\nhost:vesk.test\n\n"}, {true, std::string(1, '\0')}},
         OXLO_PROTOCOL_STOMP, 0},
        {"STOMP: an HTTP CONNECT request", 61613, OXLO_L4_TCP,
         {{true, "CONNECT vesk.test:443 HTTP/1.1\r\nHost: vesk.test:443\r\n\r\n"}}, 0, OXLO_PROTOCOL_STOMP},
        {"NATS INFO", 4222, OXLO_L4_TCP, {{false, "INFO {\"server_id\":\"x\",\"version\":\"2.9\"}\r\n"}}, OXLO_PROTOCOL_NATS, 0},
        {"NATS: no line end", 4222, OXLO_L4_TCP, {{false, "INFO {\"server_id\":\"x\"}"}}, 0, OXLO_PROTOCOL_NATS},
        {"OpenWire WireFormatInfo", 61616, OXLO_L4_TCP,
         {{false, be32(20) + "\x01" "ActiveMQ" + std::string(11, '\0')}}, OXLO_PROTOCOL_OPENWIRE, 0},
        {"OpenWire WireFormatInfo, its length in 1-byte segments", 61616, OXLO_L4_TCP,
         {{false, std::string(1, '\0')}, {false, std::string(1, '\0')}, {false, std::string(1, '\0')},
          {false, std::string(1, '\x14')}, {false, "\x01" "ActiveMQ" + std::string(11, '\0')}},
         OXLO_PROTOCOL_OPENWIRE, 0},
        {"ZeroMQ greeting", 5555, OXLO_L4_TCP, {{true, std::string("\xFF\0\0\0\0\0\0\0\x01\x7F\x03\x00", 12)}}, OXLO_PROTOCOL_ZEROMQ, 0},
        {"ZeroMQ greeting cut inside its signature", 5555, OXLO_L4_TCP,
         {{true, std::string("\xFF\0\0\0", 4)}, {true, std::string("\0\0\0\0\x01", 5)}, {true, std::string("\x7F\x03\x00", 3)}},
         OXLO_PROTOCOL_ZEROMQ, 0},
        {"ZeroMQ: wrong signature end", 5555, OXLO_L4_TCP, {{true, std::string("\xFF\0\0\0\0\0\0\0\x01\x7E\x03\x00", 12)}}, 0, OXLO_PROTOCOL_ZEROMQ},
    };
}

// Drives every row of cases() through the same engine, one new conversation per row, so detection
// state from one flow cannot carry into the next.
TEST_F(Messaging, first_messages_and_near_misses)
{
    for (const exchange &e : cases()) {
        kit::conversation c(m, e.port, e.l4);
        // Only TCP rows open with a handshake; UDP rows send their first payload straight away.
        if (e.l4 == OXLO_L4_TCP)
            c.handshake();
        // Packets go out one call per packet, so a row that splits a message over several entries
        // tests reassembly across segments.
        for (const auto &p : e.packets)
            p.first ? c.client(p.second) : c.server(p.second);
        // A non-zero `expected` demands that exact protocol; zero only rules out `protocol`, since
        // a near miss may still match some other dissector.
        if (e.expected)
            EXPECT_EQ(c.app(), e.expected) << e.what;
        else
            EXPECT_NE(c.app(), e.protocol) << e.what;
    }
}

// A text opening cut into single-byte segments is read as its peer wrote
// it: named as when whole, and a short frame's NUL ends the wait for more.
TEST_F(Messaging, openings_cut_into_single_bytes)
{
    // Like exchange, but a single opening sent by one side, later fed one byte per segment.
    struct cut_case {
        const char *what;
        uint16_t port;
        // Chooses which side sends every byte of the opening; only the NATS row has the server
        // speak first.
        bool from_client;
        // The STOMP rows pass explicit lengths (42 and 15) so the frame's trailing NUL stays in
        // the string; built from the literal alone, the string would stop before it.
        std::string opening;
        uint16_t expected; // 0: must not be named `protocol`
        uint16_t protocol;
    } cases[] = {
        {"STOMP frame", 61613, true, std::string("STOMP\naccept-version:1.2\nhost:vesk.test\n\n\0", 42), OXLO_PROTOCOL_STOMP, 0},
        {"STOMP: a frame too short for an opening", 61613, true, std::string("STOMP\nhost:a\n\n\0", 15), 0,
         OXLO_PROTOCOL_STOMP},
        {"NATS INFO", 4222, false, "INFO {\"server_id\":\"x\",\"version\":\"2.9\"}\r\n", OXLO_PROTOCOL_NATS, 0},
        {"IRC lines", 6667, true, "NICK alice\r\nUSER alice 0 * :Alice\r\nJOIN #vesk\r\n", OXLO_PROTOCOL_IRC, 0},
        {"IRC lines after a capability request", 6667, true,
         "CAP LS 302\r\nNICK alice\r\nUSER alice 0 * :Alice\r\nCAP END\r\nJOIN #vesk\r\n", OXLO_PROTOCOL_IRC, 0},
        {"XMPP stream header", 5222, true,
         "<?xml version='1.0'?><stream:stream to='vesk.test' xmlns='jabber:client' "
         "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>",
         OXLO_PROTOCOL_JABBER, 0},
    };
    // Each row gets its own conversation, as in the test above, so one row's state cannot leak
    // into the next.
    for (const cut_case &e : cases) {
        kit::conversation c(m, e.port);
        // Every row calls handshake() before sending, as the TCP rows of cases() do.
        c.handshake();
        // Sends each byte as its own segment, so the dissector sees the opening split at every
        // possible position and must buffer across all of them.
        for (char b : e.opening)
            e.from_client ? c.client(std::string(1, b)) : c.server(std::string(1, b));
        // Same verdict rule as in the first test: an exact match when `expected` is set, otherwise
        // only `protocol` is excluded.
        if (e.expected)
            EXPECT_EQ(c.app(), e.expected) << e.what;
        else
            EXPECT_NE(c.app(), e.protocol) << e.what;
    }
}

// Checks the engine's message log rather than the protocol id, so the flow only needs to get as
// far as parsing USER.
TEST_F(Messaging, irc_user_name_is_a_credential)
{
    kit::conversation c(m, 6667);
    c.handshake();
    // NICK and USER arrive in one segment, two CRLF-terminated lines.
    c.client("NICK alice\r\nUSER alice 0 * :Alice\r\n");
    // The expected text may appear anywhere in the log; on failure the whole log is printed to
    // show what was found instead.
    EXPECT_NE(c.messages().find("Found IRC username (alice)"), std::string::npos) << c.messages();
}

// Recorded openings named the same whole and in 7- and 1-byte pieces.
TEST_F(Messaging, recorded_openings_however_cut)
{
    // Each row names a capture file, the port used to pick the flow and the protocol the opening
    // must be named as.
    const kit::recorded_opening rows[] = {
        {"messaging/xmpp.pcap", 5222, 0, 2, OXLO_PROTOCOL_JABBER},
        {"messaging/irc_irssi.pcap", 6667, 0, 8, OXLO_PROTOCOL_IRC},
    };
    // The kit helper replays each capture whole and in pieces and asserts the same protocol every
    // time; this loop only supplies the rows.
    for (const kit::recorded_opening &r : rows)
        kit::expect_named_however_cut(m, r);
}

} // namespace
