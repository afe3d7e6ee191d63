/*
 * Holds one connection: its addresses, ports, per-direction counters, MACs and the engine's state.
 * Packets go to processPacket, which asks the engine to classify only until detection completes.
 * giveUp or decideNow end detection early with a guess. classification then feeds computeMarker,
 * which gets the rules' marker, and serialize, which writes the export record. Flows are found by
 * a keyed SipHash of the tuple that gives the same value in both directions, and matches reports
 * which way a packet went.
 */
#include "Flow.h"

#include <arpa/inet.h>

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <utility>

#include "Configuration.h"
#include "EngineRules.h"
#include "ExportKeys.h"
#include "Trace.h"
#include "Utils.h"
#include "VeskError.h"
#include "oxlo_flow_json.h"
#include "oxlo_hosts.h"
#include "oxlo_names.h"
#include "oxlo_risk_ids.h"
#include "oxlo_risks.h"

// memcpy reads the four bytes at offset 4*i as a host-order word without an unaligned load.
static uint32_t word(const uint8_t *address, int i) {
  uint32_t w;
  memcpy(&w, address + 4 * i, sizeof(w));
  return w;
}

Flow::Flow(uint16_t engineIndex_, uint32_t queueId_, uint32_t now, uint8_t l4Protocol_,
           uint8_t ipVersion_, const uint8_t *source, uint16_t sourcePort_,
           const uint8_t *destination, uint16_t destinationPort_, uint32_t inInterface_,
           uint32_t outInterface_)
    : next(nullptr),
      hashValue(0),
      lastSeen(0),
      sourcePort(sourcePort_),
      destinationPort(destinationPort_),
      l4Protocol(l4Protocol_),
      ipVersion(ipVersion_),
      engineIndex(engineIndex_),
      sourceAddress{},
      destinationAddress{},
      olderSeen(nullptr),
      newerSeen(nullptr),
      inInterface(inInterface_),
      outInterface(outInterface_),
      packetsSrc2Dst(0),
      packetsDst2Src(0),
      bytesSrc2Dst(0),
      bytesDst2Src(0),
      firstSeen(now),
      sourceMac{},
      destinationMac{},
      marker(0),
      queueId(static_cast<uint16_t>(queueId_)),
      macFlags(0),
      detectionCompleted(0),
      exported(0),
      result(FLOW_RESULT_NONE) {
  // Only the address bytes are copied. An IPv4 flow keeps the other twelve bytes at zero from the
  // initialisers above, and any version other than 4 copies 16 bytes.
  size_t n = ipVersion == 4 ? 4 : 16;
  memcpy(sourceAddress, source, n);
  memcpy(destinationAddress, destination, n);
}

// The engine state for this flow is cleared when the flow is destroyed.
Flow::~Flow() { oxlo_flow_state_clear(engineState()); }

FlowHashKey FlowHashKey::random() {
  FlowHashKey key;
  size_t got = 0;
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&key);
  // Short reads and EINTR are retried until the key is full. Any other failure switches to the
  // fallback below.
  while (got < sizeof(key)) {
    ssize_t n = getrandom(bytes + got, sizeof(key) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      // No kernel randomness: a key that still differs per process and run.
      std::random_device device;
      // The seed mixes random_device output with the time and the process id.
      std::mt19937_64 generator((static_cast<uint64_t>(device()) << 32) ^ device() ^
                                static_cast<uint64_t>(time(nullptr)) ^ getpid());
      key.k0 = generator();
      key.k1 = generator();
      return key;
    }
  }
  return key;
}

// b must be between 1 and 63. The rounds use 13 to 32, so no shift of 64 occurs.
static inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

static inline void sipRound(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// SipHash-2-4 of the bytes under the key (words read little-endian).
uint64_t FlowHashKey::sip(const uint8_t *data, size_t length) const {
  // These four constants are SipHash's standard starting values.
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  // whole is the length rounded down to a multiple of 8. An IPv4 tuple of 14 bytes gives one whole
  // word and six tail bytes.
  size_t whole = length & ~static_cast<size_t>(7);
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    // Bytes are assembled from the highest down, so a word reads little-endian whatever the host's
    // byte order.
    for (int j = 7; j >= 0; j--) m = m << 8 | data[i + j];
    v3 ^= m;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The final block puts the length's low byte in the top byte and the tail bytes below it. For 14
  // bytes it is 14 << 56 with six data bytes.
  uint64_t last = static_cast<uint64_t>(length) << 56;
  for (size_t j = 0; j < (length & 7); j++) last |= static_cast<uint64_t>(data[whole + j]) << (8 * j);
  v3 ^= last;
  sipRound(v0, v1, v2, v3);
  sipRound(v0, v1, v2, v3);
  v0 ^= last;
  // The final 0xff and four rounds complete SipHash-2-4. The 64-bit result is cut to 32 bits by
  // Flow::hash.
  v2 ^= 0xff;
  for (int r = 0; r < 4; r++) sipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// The connection's two ends in a fixed order (the smaller end first), so
// both directions give the same value, then the protocol and IP version.
uint32_t Flow::hash(const FlowHashKey &key, uint8_t ipVersion, const uint8_t *source,
                    const uint8_t *destination, uint16_t sourcePort, uint16_t destinationPort,
                    uint8_t l4Protocol) {
  size_t n = ipVersion == 4 ? 4 : 16;
  int order = memcmp(source, destination, n);
  // When the addresses are equal the ports decide. If the ports are equal too, both orders give
  // the same tuple.
  if (order == 0) order = sourcePort < destinationPort ? -1 : sourcePort > destinationPort;
  const uint8_t *low = order <= 0 ? source : destination;
  const uint8_t *high = order <= 0 ? destination : source;
  uint16_t lowPort = order <= 0 ? sourcePort : destinationPort;
  uint16_t highPort = order <= 0 ? destinationPort : sourcePort;

  // 38 bytes fit an IPv6 tuple (16 + 16 + 2 + 2 + 1 + 1). An IPv4 tuple uses 14 of them.
  uint8_t tuple[38];
  memcpy(tuple, low, n);
  memcpy(tuple + n, high, n);
  size_t at = 2 * n;
  // Ports are hashed in the byte order the caller passes them.
  memcpy(tuple + at, &lowPort, 2);
  memcpy(tuple + at + 2, &highPort, 2);
  tuple[at + 4] = l4Protocol;
  tuple[at + 5] = ipVersion;
  return static_cast<uint32_t>(key.sip(tuple, at + 6));
}

uint32_t Flow::hash(const FlowHashKey &key) const {
  return hash(key, ipVersion, sourceAddress, destinationAddress, sourcePort, destinationPort,
              l4Protocol);
}

bool Flow::matches(uint8_t ipVersion_, const uint8_t *source, const uint8_t *destination,
                   uint16_t sourcePort_, uint16_t destinationPort_, uint8_t l4Protocol_,
                   uint8_t *direction) const {
  if (l4Protocol_ != l4Protocol || ipVersion_ != ipVersion) return false;
  size_t n = ipVersion == 4 ? 4 : 16;
  // direction 1 means the packet runs the same way as the flow's source to destination, and 0
  // means the reverse. When there is no match, direction is left untouched.
  if (sourcePort_ == sourcePort && destinationPort_ == destinationPort &&
      memcmp(source, sourceAddress, n) == 0 && memcmp(destination, destinationAddress, n) == 0) {
    *direction = 1;
    return true;
  }
  if (sourcePort_ == destinationPort && destinationPort_ == sourcePort &&
      memcmp(source, destinationAddress, n) == 0 && memcmp(destination, sourceAddress, n) == 0) {
    *direction = 0;
    return true;
  }
  return false;
}

void Flow::processPacket(oxlo_module *module, uint8_t direction, const uint8_t *packet,
                         uint16_t length, uint32_t now, uint64_t nowMs, bool checksumReady) {
  // The engine is called only until detection completes. The counters below run for every packet.
  if (!detectionCompleted) {
    // The engine is told before classifying this packet whether its checksum is already verified.
    if (checksumReady) oxlo_packet_checksum_ready(module, 1);
    oxlo_classification c =
        oxlo_classify_packet(module, engineState(), packet, length, nowMs, nullptr);
    // Once the engine has seen any packet, its partial classification becomes the flow's result.
    result = FLOW_RESULT_ENGINE;
    // Classified is not finished while the engine still reads the flow for
    // what a rule can match (the rest of a request or hello).
    if (c.app != 0 && !oxlo_flow_detection_pending(module, engineState())) detectionCompleted = 1;
  }
  if (direction) {
    packetsSrc2Dst++;
    bytesSrc2Dst += length;
  } else {
    packetsDst2Src++;
    bytesDst2Src += length;
  }
  lastSeen = now;
}

void Flow::giveUp(oxlo_module *module) {
  // A completed flow keeps its result, so a guess never overwrites a classification the engine
  // finished.
  if (detectionCompleted) return;
  guess = oxlo_flow_guess(module, engineState(), l4Protocol);
  result = FLOW_RESULT_GUESS;
  detectionCompleted = 1;
}

void Flow::decideNow(oxlo_module *module) {
  // If the engine has seen packets, its partial classification stays and detection is simply
  // marked complete. Otherwise a guess is made first.
  if (result != FLOW_RESULT_ENGINE) giveUp(module);
  detectionCompleted = 1;
}

oxlo_classification Flow::classification(oxlo_module *module) const {
  switch (result) {
    case FLOW_RESULT_ENGINE:
      return oxlo_flow_classification(module, engineState());
    case FLOW_RESULT_GUESS:
      return oxlo_guess_classification(module, guess);
    default:
      // A flow that has neither an engine result nor a guess gets a zeroed classification.
      return oxlo_classification{};
  }
}

void Flow::ruleAddresses(uint8_t *source, uint8_t *destination) const {
  memset(source, 0, 16);
  memset(destination, 0, 16);
  if (ipVersion == 4) {
    // Each IPv4 address is read as a host word and passed through htonl. On a little-endian host
    // this reverses its four bytes; the other twelve bytes stay zero.
    uint32_t s = htonl(word(sourceAddress, 0)), d = htonl(word(destinationAddress, 0));
    memcpy(source, &s, 4);
    memcpy(destination, &d, 4);
  } else {
    memcpy(source, sourceAddress, 16);
    memcpy(destination, destinationAddress, 16);
  }
}

void Flow::computeMarker(const EngineRules &rules, oxlo_module *module) {
  uint8_t source[16], destination[16];
  ruleAddresses(source, destination);
  // The rules' verdict is stored in marker, using whichever classification the flow's result
  // selects.
  marker = rules.matchFlow(sourceMac, destinationMac, source, destination, engineState(),
                           classification(module));
}

// The flow metadata key: the engine's metadata of the flow, '{"oxlo":{...}}', written in
// a JSON buffer of its own whatever the batch's encoding.
static void writeMetadata(oxlo_recbuf *records, oxlo_module *module, const Flow *flow,
                          const oxlo_classification &classification) {
  oxlo_recbuf json;
  // The metadata is built in a JSON buffer of its own, whatever format the records use. If
  // initialisation fails, the record goes out without this key.
  if (oxlo_recbuf_init(&json, OXLO_SER_FORMAT_JSON) != 0) {
    VESK_LOG(TRACE_ERROR, "Unable to write the flow metadata (no memory)");
    return;
  }
  uint32_t length = 0;
  const char *text = nullptr;
  if (oxlo_flow_info_serialize(module, flow->engineState(), &json, classification) == 0)
    text = oxlo_recbuf_output(&json, &length);
  // A serialize failure leaves text null and length 0, so it is logged along with a failed put. In
  // both cases the JSON buffer is released below.
  if (!text || oxlo_recbuf_put_id_text_len(records, ExportKey::kFlowMetadata, text, length) != 0)
    VESK_LOG(TRACE_ERROR, "Flow metadata of %u bytes not exported", length);
  oxlo_recbuf_release(&json);
}

void Flow::serialize(oxlo_recbuf *records, oxlo_module *module) {
  oxlo_recbuf *s = records;
  oxlo_recbuf_put_id_u32(s, ExportKey::kInBytes, bytesSrc2Dst);
  oxlo_recbuf_put_id_u32(s, ExportKey::kInPackets, packetsSrc2Dst);
  oxlo_recbuf_put_id_u32(s, ExportKey::kOutBytes, bytesDst2Src);
  oxlo_recbuf_put_id_u32(s, ExportKey::kOutPackets, packetsDst2Src);
  oxlo_recbuf_put_id_u32(s, ExportKey::kFirstSwitched, firstSeen);
  oxlo_recbuf_put_id_u32(s, ExportKey::kLastSwitched, lastSeen);
  ExportKey::putAddresses(s, ipVersion, sourceAddress, destinationAddress);
  oxlo_recbuf_put_id_u32(s, ExportKey::kL4SourcePort, sourcePort);
  oxlo_recbuf_put_id_u32(s, ExportKey::kL4DestinationPort, destinationPort);
  oxlo_recbuf_put_id_u32(s, ExportKey::kProtocol, l4Protocol);
  oxlo_recbuf_put_id_u32(s, ExportKey::kIpVersion, ipVersion);
  oxlo_recbuf_put_id_u32(s, ExportKey::kInputInterface, inInterface);
  oxlo_recbuf_put_id_u32(s, ExportKey::kOutputInterface, outInterface);
  char mac[24];
  // Each MAC is written only when its flag in macFlags is set.
  if (macFlags & FLOW_MAC_SOURCE)
    oxlo_recbuf_put_id_text(s, ExportKey::kInSourceMac,
                            Utils::macText(sourceMac, mac, sizeof(mac)));
  if (macFlags & FLOW_MAC_DESTINATION)
    oxlo_recbuf_put_id_text(s, ExportKey::kOutDestinationMac,
                            Utils::macText(destinationMac, mac, sizeof(mac)));
  oxlo_recbuf_put_id_u32(s, ExportKey::kSourceId, configuration.uniqueSourceId);
  char protocol[16];
  // "%u.%u" of master and application, or the single id when one is 0 or
  // both are the same ("7" for plain HTTP, never "0.7").
  const oxlo_classification classification = this->classification(module);
  oxlo_format_protocol_ids(protocolPair(classification), protocol, sizeof(protocol));
  oxlo_recbuf_put_id_text(s, ExportKey::kProtocolIds, protocol);
  const oxlo_flow_state *state = engineState();  // always there: it shares the flow's slot
  writeMetadata(s, module, this, classification);
  const char *host = oxlo_flow_host_name_by_protocol(state, classification);
  oxlo_recbuf_put_id_text(s, ExportKey::kHostName, host ? host : "");
  oxlo_risk_mask risks = oxlo_flow_risk_bits(state);
  // The collector is not told of one-way traffic: a flow exported at its
  // classification has often not seen its reply yet.
  risks &= ~(1ULL << OXLO_UNIDIRECTIONAL_TRAFFIC);
  oxlo_recbuf_put_id_u64(s, ExportKey::kRiskMask, risks);
  uint16_t clientScore = 0, serverScore = 0;
  // The score is computed from the mask after the one-way bit is cleared, so it agrees with the
  // mask that was sent.
  oxlo_recbuf_put_id_u32(s, ExportKey::kRiskScore,
                         oxlo_risk_mask_score(risks, &clientScore, &serverScore));
  char messages[512] = "";
  oxlo_flow_risk_messages_text(state, messages, sizeof(messages), 1);
  oxlo_recbuf_put_id_text(s, ExportKey::kRiskMessages, messages);
  oxlo_recbuf_put_id_u32(s, ExportKey::kConfidence,
                         static_cast<uint32_t>(oxlo_flow_confidence(state)));
  const char *url = oxlo_flow_http_url(state);
  // The URL and method keys are written only when the engine has a non-empty URL.
  if (url && url[0]) {
    oxlo_recbuf_put_id_text(s, ExportKey::kHttpUrl, url);
    const char *verb =
        oxlo_http_verb_name(static_cast<oxlo_http_verb>(oxlo_flow_http_method(state)));
    oxlo_recbuf_put_id_text(s, ExportKey::kHttpMethod, verb ? verb : "");
  }
  oxlo_recbuf_put_id_u32(s, ExportKey::kExporterIpv4Address, configuration.localAddress);
  // The flow is marked exported whatever the individual puts returned.
  exported = 1;
}

void Flow::print(oxlo_module *module, const char *tag) const {
  // Without a trace at debug level this returns before anything is formatted.
  if (!trace || trace->getLevel() < TRACE_DEBUG) return;
  char srcMac[24], dstMac[24], src[64], dst[64], proto[80];
  oxlo_classification c = classification(module);
  const char *host = oxlo_flow_host_name_by_protocol(engineState(), c);
  // Only the low eight bits of packets() are printed, so the shown count wraps at 256.
  VESK_LOG(TRACE_DEBUG,
           "%s[nf:%d][IPv%u][%s][%s <-> %s][%s:%u <-> %s:%u][%s/%u][processed-pkts: %u]"
           "[ifIdx: %u <-> %u][info: %s][marker: %u]",
           tag, static_cast<int>(queueId), ipVersion, l4Protocol == 6 ? "TCP" : "UDP",
           Utils::macText(sourceMac, srcMac, sizeof(srcMac)),
           Utils::macText(destinationMac, dstMac, sizeof(dstMac)),
           Utils::addressText(ipVersion, sourceAddress, src, sizeof(src)), sourcePort,
           Utils::addressText(ipVersion, destinationAddress, dst, sizeof(dst)), destinationPort,
           oxlo_format_protocol_names(module, protocolPair(c), proto, sizeof(proto)), c.app,
           packets() & 0xFF, inInterface, outInterface, host ? host : "", marker);
}
