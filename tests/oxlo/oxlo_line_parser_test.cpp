/*
 * Checks oxlo_parse_payload_lines, which splits a packet payload into lines and fills the packet's
 * line table with known header slots, the header end and the body start. The LineParser fixture
 * keeps one module and one flow for the whole test. Each parse() call points the packet at a
 * fixture-owned copy of the payload, clears its flags, sets its time and runs the parser, so each
 * call acts as a new packet on the same flow. The cases cover header name matching, line endings,
 * the line cap, pointers left from an earlier packet, the saved body start, and the slow-request
 * risk raised from HTTP slot state and TCP handshake times.
 */
#include "oxlo_private.h"
#include "oxlo_dissector_kit.h"
#include "oxlo_dissector_slots.h"
#include "oxlo_risk_ids.h"
#include "protocols/http_private.h"
#include "oxlo_risks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct LineParser : ::testing::Test {
    oxlo_module *m = nullptr;
    oxlo_flow_state flow{};
    std::vector<uint8_t> bytes;
    void SetUp() override
    {
        m = oxlo_module_new(nullptr);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        // The flow is released before the module it was parsed under is freed.
        oxlo_flow_state_release(&flow);
        oxlo_module_free(m);
    }
    /* The payload lives in a block of exactly its size so that a read past
     * its end is caught by the sanitizer build. */
    void parse(const std::string &payload, uint64_t now = 0)
    {
        // The buffer is reassigned on every call, so pointers left from an earlier parse would
        // point into replaced storage. One case checks that none are left.
        bytes.assign(payload.begin(), payload.end());
        oxlo_packet_state *p = &m->det.packet;
        // An empty payload is given a null pointer rather than the data pointer of an empty
        // vector.
        p->payload = bytes.empty() ? nullptr : bytes.data();
        p->payload_length = uint16_t(bytes.size());
        // Clearing the flags lets the parser run again. A second call on the same packet, without
        // this reset, does nothing.
        p->flags = 0;
        p->time_ms = now;
        oxlo_parse_payload_lines(m, &flow);
    }
    const oxlo_line_table &t() const { return m->det.packet.lines; }
    uint16_t count() const { return m->det.packet.line_count; }
    static std::string text(const oxlo_payload_line &l)
    {
        // An unset slot is returned as "<absent>", so that it can be told apart from an empty
        // value.
        return l.ptr ? std::string(reinterpret_cast<const char *>(l.ptr), l.len) : "<absent>";
    }
};

} // namespace

TEST_F(LineParser, request_with_host_and_empty_line)
{
    const std::string req = "GET /index.html HTTP/1.1\r\nHost: example.com\r\n\r\n";
    parse(req);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(text(t().line[0]), "GET /index.html HTTP/1.1");
    EXPECT_EQ(text(t().host), "example.com");
    EXPECT_EQ(t().line[2].len, 0);
    EXPECT_EQ(t().headers_complete, 1);
    // header_end is the offset where the blank line starts: 26 bytes of request line plus 19 bytes
    // of Host line gives 45, which is the size minus the final CRLF.
    EXPECT_EQ(t().header_end, req.size() - 2);
    EXPECT_TRUE(flow.flags_a & OXLO_FLOW_LINES_SEEN);
}

// Header names are matched without regard to case, and values are trimmed of blanks. A value of
// only blanks, or a line with no value, leaves the slot absent. Content-Type stops at ';', while
// Host keeps its port.
TEST_F(LineParser, header_values_by_name_table)
{
    struct Case {
        const char *line;
        // A member pointer into the line table picks the slot that each case checks.
        oxlo_payload_line oxlo_line_table::*slot;
        const char *value;
    } cases[] = {
        {"host:   x   ", &oxlo_line_table::host, "x"},
        {"HOST:example.org:8080", &oxlo_line_table::host, "example.org:8080"},
        {"Host:      ", &oxlo_line_table::host, "<absent>"},
        {"user-AGENT: curl/8.0", &oxlo_line_table::user_agent, "curl/8.0"},
        {"Content-Type: text/html; charset=utf-8", &oxlo_line_table::content_type, "text/html"},
        {"Authorization: Basic dTpw", &oxlo_line_table::authorization, "Basic dTpw"},
        {"NTS: ssdp:alive", &oxlo_line_table::nts, "ssdp:alive"},
        {"NT: upnp:rootdevice", &oxlo_line_table::nt, "upnp:rootdevice"},
        {"ST: ssdp:all", &oxlo_line_table::st, "ssdp:all"},
        {"X-Forwarded-For: 10.0.0.1", &oxlo_line_table::forwarded, "10.0.0.1"},
        {"Host", &oxlo_line_table::host, "<absent>"},
        {"Host:", &oxlo_line_table::host, "<absent>"},
    };
    for (const Case &c : cases) {
        parse(std::string("GET / HTTP/1.1\r\n") + c.line + "\r\n\r\n");
        EXPECT_EQ(text(t().*(c.slot)), c.value) << c.line;
    }
}

// Servers end a line at LF with or without CR, and take tabs as blanks
// around a value: the table reads a request the way they do.
TEST_F(LineParser, bare_lf_line_ends_and_tabs_around_values)
{
    struct Case {
        const char *name;
        std::string payload;
        uint16_t lines, header_end;
        const char *host, *body;
    } cases[] = {
        {"CR LF", "GET / HTTP/1.1\r\nHost: a.b\r\n\r\nBODY", 4, 27, "a.b", "BODY"},
        {"LF only", "GET / HTTP/1.1\nHost: a.b\n\nBODY", 4, 25, "a.b", "BODY"},
        {"mixed", "GET / HTTP/1.1\nAccept: */*\r\nHost: a.b\n\r\nBODY", 5, 38, "a.b", "BODY"},
        {"tabs", "GET / HTTP/1.1\r\nHost:\t a.b \t\r\n\r\n", 3, 30, "a.b", ""},
        {"blank lines in the body", "GET / HTTP/1.1\nHost: a.b\n\nB\n\nC", 6, 25, "a.b", "B\n\nC"},
    };
    for (const Case &c : cases) {
        // The flow carries the body start from one parse to the next, so it is cleared before each
        // case.
        flow.body_start_length = 0;
        parse(c.payload);
        EXPECT_EQ(count(), c.lines) << c.name;
        EXPECT_EQ(text(t().line[0]), "GET / HTTP/1.1") << c.name;
        EXPECT_EQ(text(t().host), c.host) << c.name;
        EXPECT_EQ(t().headers_complete, 1) << c.name;
        EXPECT_EQ(t().header_end, c.header_end) << c.name;
        // The body start holds the bytes after the blank line, up to eight. For example, "B\n\nC"
        // is kept whole at 4 bytes, with its blank line not taken as a header end.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(flow.body_start), flow.body_start_length), c.body)
            << c.name;
    }
}

TEST_F(LineParser, status_line_fills_the_response_slot)
{
    parse("HTTP/1.1 200 OK\r\nServer: nginx/1.18.0\r\n\r\n");
    // The slot holds the code and reason that follow the version. A code of 700, or a line too
    // short for a code, leaves the slot absent.
    EXPECT_EQ(text(t().response_status), "200 OK");
    EXPECT_EQ(text(t().server), "nginx/1.18.0");
    parse("HTTP/1.1 700 X\r\n\r\n");
    EXPECT_EQ(text(t().response_status), "<absent>");
    parse("HTTP/1.1 20\r\n\r\n"); /* too short to hold a code and reason */
    EXPECT_EQ(text(t().response_status), "<absent>");
}

TEST_F(LineParser, hundred_lines_record_63_and_stop)
{
    // This builds one request line plus 99 headers. The table keeps 63 lines, so line[62] is the
    // header numbered 62.
    std::string p = "GET / HTTP/1.1\r\n";
    for (int i = 1; i < 100; i++)
        p += "X-" + std::to_string(i) + ": v\r\n";
    parse(p);
    EXPECT_EQ(count(), 63);
    EXPECT_EQ(text(t().line[62]), "X-62: v");
}

TEST_F(LineParser, unterminated_last_line_and_no_lines)
{
    // A final line with no line end still counts when an earlier line end exists. A payload with
    // no line end at all gives zero lines.
    parse("GET / HTTP/1.1\r\nHost: a.b");
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(text(t().host), "a.b");
    parse("no line end here");
    EXPECT_EQ(count(), 0);
    const uint8_t before = m->det.packet.flags;
    oxlo_parse_payload_lines(m, &flow); /* once per packet */
    EXPECT_EQ(m->det.packet.flags, before);
    // Even a two-byte payload leaves the lines-parsed flag clear.
    parse("ab");
    EXPECT_EQ(m->det.packet.flags & OXLO_PACKET_LINES_PARSED, 0);
}

TEST_F(LineParser, short_payload_leaves_no_pointers_into_the_previous_packet)
{
    parse("GET / HTTP/1.1\r\nHost: a.b\r\n\r\n");
    ASSERT_EQ(text(t().host), "a.b");
    // A bare CRLF payload empties the table, so no slot still points into the previous packet's
    // bytes.
    parse("\r\n");
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(text(t().host), "<absent>");
    EXPECT_EQ(t().line[0].ptr, nullptr);
}

TEST_F(LineParser, body_start_is_kept_up_to_eight_bytes)
{
    // A 3-byte body is kept whole. The 10-byte body in the next parse is kept only as its first 8
    // bytes.
    parse("HTTP/1.1 200 OK\r\nContent-Type: x\r\n\r\nMZ\x90");
    EXPECT_EQ(flow.body_start_length, 3);
    EXPECT_EQ(memcmp(flow.body_start, "MZ\x90", 3), 0);
    parse("HTTP/1.1 200 OK\r\n\r\n0123456789");
    EXPECT_EQ(flow.body_start_length, 8);
    EXPECT_EQ(memcmp(flow.body_start, "01234567", 8), 0);
}

TEST_F(LineParser, slowloris_needs_both_handshake_times_and_an_open_request)
{
    // app defaults to 7 and waiting to 0, unless a case sets them. The risk needs a SYN time, an
    // ACK time and at least 3.5 s since the ACK: 4600 - 1100 = 3500 ms raises it, while 4000 -
    // 1100 = 2900 ms does not. With an ACK at 5000 and now at 4600, the clock is behind; this must
    // not wrap into a huge elapsed time.
    struct Case {
        uint64_t syn, ack, now;
        uint8_t conversation;
        bool raised;
        uint16_t app = 7;
        uint8_t waiting = 0;
    } cases[] = {
        {1000, 1100, 4600, 1, true},   /* 3.5 s after the ACK */
        {1000, 1100, 4600, 0, true, 0, 1}, /* unclassified, its first request still arriving */
        {1000, 1100, 4600, 0, false, 0, 0}, /* unclassified, no request */
        {1000, 1100, 4000, 1, false},  /* 2.9 s */
        {0, 1100, 4600, 1, false},     /* first seen mid-stream: no SYN time */
        {1000, 0, 9000, 2, false},     /* no ACK time */
        {1000, 1100, 4600, 3, false},  /* response already seen */
        {1000, 5000, 4600, 1, false},  /* clock behind the ACK: no wrap */
    };
    for (const Case &c : cases) {
        // The flow is released and rebuilt for each case, so no TCP state, slot state or risk is
        // carried from the case before.
        oxlo_flow_state_release(&flow);
        flow = oxlo_flow_state{};
        flow.app = c.app;
        oxlo_flow_tcp *tcp = oxlo_flow_tcp_make(nullptr, &flow);
        ASSERT_NE(tcp, nullptr);
        tcp->syn_ms = c.syn;
        tcp->first_ack_ms = c.ack;
        // The HTTP slot state is created with its release function, so releasing the flow also
        // frees it.
        http_state *h = static_cast<http_state *>(
            oxlo_flow_slot_state_make(&flow, OXLO_DISSECTOR_http, sizeof(http_state), oxlo_http_state_release));
        h->conversation = c.conversation;
        h->request_waiting = c.waiting;
        // A single byte with no line end stands for a request that has not finished arriving.
        parse("X", c.now); /* a header line sent a byte at a time */
        EXPECT_EQ(oxlo_flow_risk_is_set(&flow, OXLO_SLOW_DOS) != 0, c.raised) << c.syn << " " << c.ack << " " << c.now;
        if (c.raised) {
            ASSERT_EQ(flow.risk_message_count, 1);
            EXPECT_STREQ(flow.texts->risk_messages[0].text, "Slow HTTP Req. (Slowloris): 3.5 sec");
            // A second packet a second later leaves the first risk message's text unchanged.
            parse("-Slow: 2\r\n", c.now + 1000);
            EXPECT_STREQ(flow.texts->risk_messages[0].text, "Slow HTTP Req. (Slowloris): 3.5 sec");
        }
    }
}
