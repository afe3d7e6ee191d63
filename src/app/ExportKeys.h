#ifndef VESK_EXPORTKEYS_H
#define VESK_EXPORTKEYS_H

#include <cstdint>
#include <cstring>

#include "Utils.h"
#include "oxlo_serializer.h"

// The keys of the export records. Where NetFlow v9 / IPFIX has an element
// for a field, its id and name are used; the collector's own ids (57000 and
// up) carry what those have no element for.
namespace ExportKey {
constexpr uint32_t kInBytes = 1;
constexpr uint32_t kInPackets = 2;
constexpr uint32_t kProtocol = 4;
constexpr uint32_t kL4SourcePort = 7;
constexpr uint32_t kIpv4SourceAddress = 8;
constexpr uint32_t kInputInterface = 10;
constexpr uint32_t kL4DestinationPort = 11;
constexpr uint32_t kIpv4DestinationAddress = 12;
constexpr uint32_t kOutputInterface = 14;
constexpr uint32_t kLastSwitched = 21;
constexpr uint32_t kFirstSwitched = 22;
constexpr uint32_t kOutBytes = 23;
constexpr uint32_t kOutPackets = 24;
constexpr uint32_t kIpv6SourceAddress = 27;
constexpr uint32_t kIpv6DestinationAddress = 28;
constexpr uint32_t kFlowInactiveTimeout = 37;
constexpr uint32_t kInSourceMac = 56;
constexpr uint32_t kOutDestinationMac = 57;
constexpr uint32_t kIpVersion = 60;
constexpr uint32_t kExporterIpv4Address = 130;
constexpr uint32_t kInitiatorOctets = 231;
constexpr uint32_t kResponderOctets = 232;
constexpr uint32_t kInitiatorPackets = 298;
constexpr uint32_t kResponderPackets = 299;
constexpr uint32_t kProtocolIds = 57590;  // "master.application" text
constexpr uint32_t kHttpUrl = 57652;
constexpr uint32_t kHttpMethod = 57832;
constexpr uint32_t kRiskMask = 57981;
constexpr uint32_t kRiskScore = 57999;
constexpr uint32_t kHostName = 58011;
constexpr uint32_t kRiskMessages = 58027;
constexpr uint32_t kConfidence = 58032;
constexpr uint32_t kSourceId = 58061;
constexpr uint32_t kFlowMetadata = 58065;  // the engine's JSON block

// A record's two addresses, as the flow table and the conntrack dump keep
// them: IPv4 the number of its first four bytes, IPv6 its text.
inline void putAddresses(oxlo_recbuf *s, uint8_t ipVersion, const uint8_t *source,
                         const uint8_t *destination) {
  if (ipVersion == 6) {
    char text[64];
    oxlo_recbuf_put_id_text(s, kIpv6SourceAddress, Utils::ipv6Text(source, text, sizeof(text)));
    oxlo_recbuf_put_id_text(s, kIpv6DestinationAddress,
                            Utils::ipv6Text(destination, text, sizeof(text)));
    return;
  }
  uint32_t a, b;
  memcpy(&a, source, 4);
  memcpy(&b, destination, 4);
  oxlo_recbuf_put_id_u32(s, kIpv4SourceAddress, a);
  oxlo_recbuf_put_id_u32(s, kIpv4DestinationAddress, b);
}
}  // namespace ExportKey

#endif
