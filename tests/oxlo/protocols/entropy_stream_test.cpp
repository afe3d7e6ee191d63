// A TCP flow's payload entropy is measured on its reassembled stream: the
// same conversation, its writes cut into segments of any size, gives the same
// entropy, the same entropy risk and the same message.
#include "dissector_kit.h"
#include "oxlo_protocol_ids.h"
#include "oxlo_risk_ids.h"
#include "oxlo_utils.h"

namespace {

std::string hex(const char *h)
{
    std::string out;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2)
        out += char(std::stoi(std::string(h + i, 2), nullptr, 16));
    return out;
}

std::string pseudo_random(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    for (char &c : out) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return out;
}

// One write of a side; `piece` 0 sends it as one segment, else in pieces of
// that size with PSH on the last only, as a sender's stack cuts a write.
void write(kit::conversation &c, bool from_client, const std::string &data, size_t piece)
{
    if (piece == 0)
        piece = data.size();
    for (size_t at = 0; at < data.size(); at += piece) {
        const bool last = at + piece >= data.size();
        c.segment(from_client, data.substr(at, piece), last ? 0x18 : 0x10);
    }
}

// (The raw value is not compared: the bytes of the other direction that
// came with the segment that named the flow count, and how many came with
// it depends on the cut; the risk and its message do not.)
struct outcome {
    uint16_t app;
    bool risk;
    std::string messages;
};

using EntropyStream = kit::engine;

// apache2's mod_proxy_ajp forwarding a GET to tomcat (the bytes of the
// recorded capture): its binary header fields lift the entropy of the
// request over the threshold the Web category keeps. RTMP's handshake is
// random bytes, but its category keeps no entropy risk once it is named.
// Cut per segment, 1- and 7-byte pieces measured next to nothing, and a
// handshake named after the first few segments kept the risk raised while
// the flow was unknown.
TEST_F(EntropyStream, one_stream_cut_three_ways_gives_the_same_entropy_risk)
{
    const std::string ajp_request = hex(
        "1234009802020008485454502f312e310000012f0000093132372e302e302e3100ffff000d6170702e7665736b2e7465"
        "7374001f90000003a00b000d6170702e7665736b2e7465737400a00e000b6375726c2f372e38382e3100a00100032a2f"
        "2a000a000f414a505f52454d4f54455f504f52540000053439333336000a000e414a505f4c4f43414c5f414444520000"
        "093132372e302e302e3100ff");
    const std::string ajp_headers = hex(
        "414200780400c80003323030000005000d4163636570742d52616e676573000005627974657300000445546167000014"
        "572f2232352d313739363930373138333437302200a005001d5468752c2031302044656320323032362031323a35333a"
        "303320474d5400a0010009746578742f68746d6c00a0030002323500");
    const std::string c0c1 = "\x03" + std::string(8, '\0') + pseudo_random(1528, 7);
    const std::string s0s1s2 = "\x03" + std::string(8, '\0') + pseudo_random(1528, 11) + c0c1.substr(1);
    struct stream_case {
        const char *what;
        uint16_t port;
        std::vector<std::pair<bool, std::string>> writes;
        uint16_t app;
        bool risk;
    } cases[] = {
        {"AJP request and reply", 8009, {{true, ajp_request}, {false, ajp_headers}}, OXLO_PROTOCOL_AJP, true},
        {"RTMP handshake", 1935, {{true, c0c1}, {false, s0s1s2}, {true, s0s1s2.substr(1537)}},
         OXLO_PROTOCOL_RTMP, false},
    };
    for (const auto &sc : cases) {
        std::vector<outcome> got;
        for (size_t piece : {size_t(0), size_t(7), size_t(1)}) {
            kit::conversation c(m, sc.port);
            c.handshake();
            for (const auto &w : sc.writes)
                write(c, w.first, w.second, piece);
            got.push_back({c.app(), c.risk(OXLO_SUSPICIOUS_ENTROPY), c.messages()});
        }
        EXPECT_EQ(got[0].app, sc.app) << sc.what;
        EXPECT_EQ(got[0].risk, sc.risk) << sc.what;
        for (size_t i = 1; i < got.size(); i++) {
            EXPECT_EQ(got[i].app, got[0].app) << sc.what << " cut " << i;
            EXPECT_EQ(got[i].risk, got[0].risk) << sc.what << " cut " << i;
            EXPECT_EQ(got[i].messages, got[0].messages) << sc.what << " cut " << i;
        }
    }
}

// The sample is the first bytes of each direction's stream, whatever came
// after them: a direction's entropy is that of its first
// OXLO_ENTROPY_SAMPLE_BYTES, and the flow's is the higher of the two.
TEST_F(EntropyStream, the_sample_is_the_first_bytes_of_each_direction)
{
    const std::string random = pseudo_random(OXLO_ENTROPY_SAMPLE_BYTES, 3);
    kit::conversation c(m, 40123);
    c.handshake();
    // Two writes whose first holds less than the sample, then bytes past it
    // that would lower the entropy were they counted.
    write(c, true, random.substr(0, 300), 0);
    write(c, true, random.substr(300) + std::string(2000, 'a'), 0);
    write(c, false, "ok\r\n", 0);
    EXPECT_EQ(oxlo_flow_entropy(c.f), oxlo_shannon_entropy(random.data(), random.size()));
}

} // namespace
