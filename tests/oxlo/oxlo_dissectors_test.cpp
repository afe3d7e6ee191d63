#include "detect_fixture.h"
#include "oxlo_protocol_ids.h"

#include <map>
#include <string>
#include <vector>

using namespace detect_test;
using pkt::bytes;

namespace {

using Dispatch = module_fixture;

bytes tcp_to_mqtt(const std::string &payload, uint8_t flags = 0x18, uint32_t seq = 1000)
{
    pkt::tcp_opts o;
    o.flags = flags;
    o.seq = seq;
    return pkt::ipv4(6, pkt::tcp(40000, 1883, payload, o));
}

TEST_F(Dispatch, registration_builds_the_call_lists)
{
    EXPECT_EQ(m->det.dissector_count, 2u);
    EXPECT_STREQ(m->det.dissectors[0].name, "ProbeTCP");
    EXPECT_EQ(m->det.dissectors[1].first_protocol, P_COAP);
    EXPECT_EQ(oxlo_proto_defaults_get(m, P_COAP)->dissector_index, 1);
    uint32_t n = 0;
    oxlo_dissector_entry **l = oxlo_dissector_list(m, 0, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(l[0]->first_protocol, P_MQTT);
    oxlo_dissector_list(m, 1, &n);
    EXPECT_EQ(n, 0u); // needs payload
    l = oxlo_dissector_list(m, 2, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(l[0]->first_protocol, P_COAP);
    oxlo_dissector_list(m, 3, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(oxlo_protocol_dissector_transport(m, P_MQTT), 1);
    EXPECT_EQ(oxlo_protocol_dissector_transport(m, P_COAP), 2);
    EXPECT_EQ(oxlo_protocol_dissector_transport(m, P_HTTP), 0);
    EXPECT_STREQ(oxlo_transport_name(3), "TCP/UDP");
    EXPECT_STREQ(oxlo_transport_name(9), "");
}

TEST_F(Dispatch, dissector_runs_only_on_its_selection)
{
    struct sel_case {
        const char *name;
        bytes packet;
        bool called;
    };
    const sel_case cases[] = {
        {"tcp_payload", tcp_to_mqtt("hello"), true},
        {"tcp_without_payload", tcp_to_mqtt("", 0x10), false},
        {"udp_payload", pkt::ipv4(17, pkt::udp(40000, 1883, "hello")), false},
        {"ipv6_tcp_payload", pkt::ipv6(6, pkt::tcp(40000, 1883, "hello")), true},
    };
    for (const sel_case &c : cases) {
        log().calls.clear();
        oxlo_flow_state *fl = new_flow();
        feed(c.packet, fl);
        const bool tcp_called = !log().calls.empty() && log().calls[0].rfind("222:", 0) == 0;
        EXPECT_EQ(tcp_called, c.called) << c.name;
        oxlo_flow_state_free(fl);
    }
}

TEST_F(Dispatch, retransmitted_segment_is_not_dissected)
{
    pkt::tcp_opts syn;
    syn.flags = 0x02;
    syn.seq = 999;
    feed(pkt::ipv4(6, pkt::tcp(40000, 1883, "", syn)));
    pkt::tcp_opts synack;
    synack.flags = 0x12;
    synack.seq = 5000;
    synack.ack = 1000;
    feed(pkt::ipv4(6, pkt::tcp(1883, 40000, "", synack), {0x0a000001, 0x0a000002}));
    feed(tcp_to_mqtt("first", 0x18, 1000));
    feed(tcp_to_mqtt("first", 0x18, 1000)); // the same bytes again
    ASSERT_EQ(log().calls.size(), 1u);
    EXPECT_EQ(log().calls[0], "222:first");
    feed(tcp_to_mqtt("MATCH", 0x18, 1005));
    EXPECT_EQ(f->app, P_MQTT);
}

// The flow keeps the number of dissector calls of all its packets: one per
// packet here, none for a segment without payload (its list is empty).
TEST_F(Dispatch, flow_counts_the_dissectors_run)
{
    struct run_case {
        bytes packet;
        uint32_t total;
    };
    const run_case cases[] = {
        {tcp_to_mqtt("wait", 0x18, 1000), 1},
        {tcp_to_mqtt("", 0x10, 1004), 1},
        {tcp_to_mqtt("more", 0x18, 1004), 2},
    };
    for (const run_case &c : cases) {
        feed(c.packet);
        EXPECT_EQ(f->dissectors_run, c.total);
    }
}

// Two TCP dissectors on a port that guesses nothing: the one that excluded
// itself stays away while the other goes on reading the flow.
struct Exclusion : module_fixture {
    void register_dissectors() override
    {
        oxlo_dissector_add("First", m, probe<P_MQTT>, 0x0b2, 1, int(P_MQTT));
        oxlo_dissector_add("Second", m, probe<P_HTTP>, 0x0b2, 1, int(P_HTTP));
    }
};

TEST_F(Exclusion, excluded_dissector_is_never_called_again)
{
    uint32_t seq = 1000;
    for (const char *payload : {"EXCL222", "MATCH", "MATCH"}) {
        pkt::tcp_opts o;
        o.seq = seq;
        feed(pkt::ipv4(6, pkt::tcp(40000, 40001, payload, o)));
        seq += uint32_t(strlen(payload));
    }
    EXPECT_EQ(log().calls, (std::vector<std::string>{"222:EXCL222", "7:EXCL222", "7:MATCH"}));
    EXPECT_EQ(f->app, P_HTTP);
    EXPECT_TRUE(oxlo_flow_dissector_excluded(f, 0));
    EXPECT_FALSE(oxlo_flow_dissector_excluded(f, 1));
}

TEST_F(Dispatch, classifies_on_the_matching_packet)
{
    feed(tcp_to_mqtt("wait"));
    EXPECT_EQ(f->app, 0);
    const oxlo_classification r = feed(tcp_to_mqtt("MATCH", 0x18, 1004));
    EXPECT_EQ(r.app, P_MQTT);
    EXPECT_EQ(oxlo_flow_confidence(f), OXLO_CONFIDENCE_DPI);
    EXPECT_EQ(r.stack.count, 1);
    EXPECT_EQ(r.stack.ids[0], P_MQTT);
    EXPECT_EQ(log().calls.size(), 2u);
}

// Two TCP dissectors: the one for the port's protocol runs first, and when it
// classifies, the list walk does not run on that packet.
struct GuessedFirst : module_fixture {
    void register_dissectors() override
    {
        oxlo_dissector_add("First", m, probe<P_MQTT>, 0x0b2, 1, int(P_MQTT));
        oxlo_dissector_add("ForPort", m, probe<P_HTTP>, 0x0b2, 1, int(P_HTTP));
    }
};

TEST_F(GuessedFirst, guessed_dissector_runs_first)
{
    feed(pkt::ipv4(6, pkt::tcp(40000, 80, "wait")));
    EXPECT_EQ(log().calls, (std::vector<std::string>{"7:wait", "222:wait"}));
    log().calls.clear();
    oxlo_flow_state *fl = new_flow();
    feed(pkt::ipv4(6, pkt::tcp(40000, 80, "MATCH")), fl);
    EXPECT_EQ(log().calls, std::vector<std::string>{"7:MATCH"});
    EXPECT_EQ(fl->app, P_HTTP);
    oxlo_flow_state_free(fl);
}

// A second registration for a protocol that has a dissector replaces only
// its routine; the 289th registration is refused with a message.
struct Registration : module_fixture {
    void register_dissectors() override {}
};

TEST_F(Registration, replacing_a_routine_keeps_the_count)
{
    ASSERT_EQ(oxlo_dissectors_init(m), 0);
    const uint32_t builtin = m->det.dissector_count; // the built-in dissectors written so far
    // YouTube is named by host names only: no built-in dissector has it.
    oxlo_dissector_add("Old", m, probe<P_MQTT>, 0x0b2, 1, int(OXLO_PROTOCOL_YOUTUBE));
    oxlo_dissector_add("New", m, probe<P_COAP>, 0x094, 1, int(OXLO_PROTOCOL_YOUTUBE));
    EXPECT_EQ(m->det.dissector_count, builtin + 1u);
    EXPECT_STREQ(m->det.dissectors[builtin].name, "Old");
    EXPECT_EQ(m->det.dissectors[builtin].callback, &probe<P_COAP>);
    EXPECT_EQ(m->det.dissectors[builtin].selection, 0x0b2u);
}

// Once the call lists are built the table is cut to its count: a
// registration then (a new dissector or a routine for a protocol that has
// one) is refused with a message and changes nothing. Two in a row once
// wrote past the cut table (run under ASan).
TEST_F(Dispatch, registration_after_the_lists_were_built_is_refused)
{
    struct late_case {
        const char *name;
        uint16_t protocol;
    };
    const late_case cases[] = {
        {"NewProtocol", OXLO_PROTOCOL_YOUTUBE},
        {"NewAgain", OXLO_PROTOCOL_NETFLIX},
        {"Replacement", P_COAP},
    };
    for (const late_case &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(oxlo_dissector_add(c.name, m, probe<P_MQTT>, 0x094, 1, int(c.protocol)), -1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("[OXLO] Dissector \"") + c.name + "\" not registered: registration is closed\n");
    }
    EXPECT_EQ(m->det.dissector_count, 2u);
    EXPECT_EQ(oxlo_proto_defaults_get(m, OXLO_PROTOCOL_YOUTUBE)->dissector_index, OXLO_NO_DISSECTOR);
    // The near miss: the registered routine is still the one called.
    log().calls.clear();
    feed(pkt::ipv4(17, pkt::udp(40000, 5683, "hello")), f);
    ASSERT_EQ(log().calls.size(), 1u);
    EXPECT_EQ(log().calls[0], std::to_string(P_COAP) + ":hello");
}

TEST_F(Registration, refuses_the_289th_dissector)
{
    ASSERT_EQ(oxlo_dissectors_init(m), 0);
    drop_builtin_dissectors();
    for (int id = 1; id <= 288; id++)
        ASSERT_EQ(oxlo_dissector_add("Many", m, probe<P_MQTT>, 0x0b2, 1, id), 0) << id;
    EXPECT_EQ(m->det.dissector_count, 288u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(oxlo_dissector_add("OneTooMany", m, probe<P_MQTT>, 0x0b2, 1, 300), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OXLO] Internal Error. Too many dissectors!!\n");
    EXPECT_EQ(m->det.dissector_count, 288u);
    ASSERT_EQ(oxlo_dissectors_finish(m), 0);
    uint32_t n = 0;
    oxlo_dissector_list(m, 0, &n);
    EXPECT_EQ(n, 288u);
}

struct DisabledProtocol : module_fixture {
    std::vector<std::array<const char *, 3>> knobs() override { return {{{"222", "enable", "0"}}}; }
    void register_dissectors() override {}
};

TEST_F(DisabledProtocol, registration_of_disabled_protocols_leaves_no_trace)
{
    ASSERT_EQ(oxlo_dissectors_init(m), 0);
    const uint32_t builtin = m->det.dissector_count;
    EXPECT_EQ(oxlo_dissector_add("Off", m, probe<P_MQTT>, 0x0b2, 1, int(P_MQTT)), -1);
    EXPECT_EQ(m->det.dissector_count, builtin);
    EXPECT_EQ(oxlo_proto_defaults_get(m, P_MQTT)->dissector_index, OXLO_NO_DISSECTOR);
}


// Every built-in dissector asks for the packets its protocol can be told
// from: a selection that drops the no-retransmission bit sends a resent
// segment to a matcher that counts packets, one without the payload bit calls
// it on empty segments. The table gives each display name (the registration
// keeps the first 15 characters) under the selection it registers with.
TEST(BuiltinRegistration, each_dissector_registers_its_selection)
{
    const struct {
        dissector_flow_mask selection;
        std::vector<const char *> names;
    } table[] = {
        {0x015, /* IPv4, UDP, payload */
         {"CPHA", "DHCP", "EthernetGlobalData", "HOTS", "Sonos", "TEREDO"}},
        {0x033, /* IPv4, TCP, payload, no retransmission */ {"Lustre"}},
        {0x039, /* IPv4, TCP or UDP, payload, no retransmission */ {"MELSEC", "TINC"}},
        {0x054, /* IPv6, UDP, payload */ {"DHCPV6", "Matter"}},
        {0x080, /* any IP packet */ {"Non_TCP_UDP"}},
        {0x094, /* UDP, payload */
         {"Activision", "AmongUs", "Armagetron", "AVAST SecureDNS", "BACnet", "BFD", "BJNP", "CAPWAP", "CIP",
          "CiscoVPN", "CloudflareWarp", "CNP-IP", "COAP", "CoD_Mobile", "collectd", "CryNetwork", "Discord", "DROPBOX",
          "EAQ", "EasyWeather", "EpicGames", "Ether-S-Bus", "EtherSIO", "FLUTE", "GaijinEntertainment", "GLBP", "GTP",
          "HSRP", "i3D", "IAX", "IMO", "IPSec", "iQIYI", "KakaoTalk_Voice", "LagoFast", "LineCall", "LoLWildRift",
          "Megaco", "MerakiCloud", "MGCP", "MIKROTIK", "MPEG_TS", "Mumble", "NAT-PMP", "NetEaseGames", "NetFlow",
          "NetMotion", "Nintendo", "NOE", "NTP", "OICQ", "PFCP", "PROFINET_IO", "PTPv2", "QQ", "QUIC", "Radius",
          "RakNet", "RiotGames", "RipeAtlas", "RMCP", "RTPS", "RX", "SamsungSDP", "SD-RTN", "sFlow", "SNMP",
          "Softether", "Source_Engine", "SSDP", "Steam", "SteamDatagramRelay", "Syncthing", "Tailscale", "TFTP",
          "TocaBoca", "TriStation", "TUYA LP", "UBNTAC2", "UFTP", "VMWARE", "VXLAN", "WireGuard", "WSD", "Xbox",
          "Yojimbo", "Zoom", "ZUG"}},
        {0x0b2, /* TCP, payload, no retransmission */
         {"AFP", "AJP", "AliCloud", "AMQP", "ATG", "AVAST", "BeckhoffADS", "BGP", "Bitcoin", "Cassandra", "Ceph",
          "CHECKMK", "CiscoSkinny", "Citrix", "Diameter", "DICOM", "DingTalk", "DNP3", "Dofus", "DRDA", "eDonkey",
          "Elasticsearch", "EthernetIP", "FastCGI", "FIX", "FTP_CONTROL", "FTP_DATA", "Gearman", "Git", "GuildWars2",
          "HAProxy", "HCL_Notes", "HiSLIP", "HL7", "HP Virtual Machine Group Management", "HTTP", "HTTP2", "IEC60870",
          "IPP", "IRC", "iris", "ISO9506-1-MMS", "Jabber", "JRMI", "JSON-RPC", "Kafka", "kismet", "MAIL_IMAP",
          "MAIL_POP", "MAIL_SMTP", "Mining", "Modbus", "Monero", "MongoDB", "MpegDash", "MQTT", "MSDO", "MsSQL_TDS",
          "Munin", "MySQL", "Nano", "Nats", "NEST_LOG_SINK", "Nexon", "OPC-UA", "OpenFlow", "OpenWire", "Oracle",
          "Paltalk", "PathofExile", "PostgreSQL", "PPTP", "Radmin", "Raft", "RESP", "RSH", "RSYNC", "RTMP", "S7Comm",
          "SMB", "SMPP", "SOAP", "SOCKS", "SSH", "STOMP", "Telnet", "TencentGames", "TES_Online", "Threema",
          "UltraSurf", "Usenet", "VNC", "WEBSOCKET", "WhatsApp", "Whois-DA", "Xiaomi", "Z3950", "Zabbix", "ZeroMQ"}},
        {0x0b8, /* TCP or UDP, payload, no retransmission */
         {"(D)TLS", "AMAZON_VIDEO", "ANSI_C1222", "BFCP", "BitTorrent", "Blizzard", "Controller_Area_Network", "Corba",
          "Crossfire", "DCERPC", "DLEP", "DNS", "DNScrypt", "Ethereum", "FINS", "GeaUP_Booster", "GenshinImpact",
          "Gnutella", "H323", "Hamachi", "HART-IP", "IEC62056", "IEEE-C37118", "JSON", "KCP", "Kerberos", "KNXnet_IP",
          "LDAP", "LDP", "LISP", "MEMCACHED", "MessagePack", "Mudfish", "NETBIOS", "NFS", "NoMachine", "Ookla",
          "OpenVPN", "Protobuf", "RDP", "Roughtime", "RT(C)P", "RTSP", "Service_Location_Protocol",
          "SimpleBinaryEncoding", "SIP", "SOME/IP", "SPOTIFY", "STUN", "Syslog", "TeamSpeak", "TeamViewer", "Telegram",
          "Thrift", "TiVoConnect", "TPLINK SHP", "TRDP", "Viber", "XDMCP"}},
    };
    std::map<std::string, dissector_flow_mask> expected;
    for (const auto &row : table)
        for (const char *name : row.names)
            expected[std::string(name).substr(0, 15)] = row.selection;

    oxlo_module *m = oxlo_module_new(nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(oxlo_finalize_initialization(m), 0);
    std::map<std::string, dissector_flow_mask> registered;
    for (uint32_t i = 0; i < m->det.dissector_count; i++)
        registered[m->det.dissectors[i].name] = m->det.dissectors[i].selection;
    oxlo_module_free(m);

    for (const auto &[name, selection] : expected) {
        const auto it = registered.find(name);
        if (it == registered.end()) {
            ADD_FAILURE() << name << " is not registered";
            continue;
        }
        EXPECT_EQ(it->second, selection) << name;
    }
    for (const auto &[name, selection] : registered)
        EXPECT_TRUE(expected.count(name)) << name << " (selection " << selection << ") is not in the table";
}

} // namespace
