#include "DecidedFlows.h"

#include <cstring>

DecidedFlows::DecidedFlows(uint32_t slots) : key_(FlowHashKey::random()) {
  uint32_t n = 1;
  while (n < slots && n < (1u << 24)) n <<= 1;
  mask_ = n - 1;
  // Zeroed: every slot empty. Pages no connection ever used stay unbacked.
  slots_.reset(new Slot[n]());
}

void DecidedFlows::order(uint8_t ipVersion, const uint8_t *source, const uint8_t *destination,
                         uint16_t sourcePort, uint16_t destinationPort, Slot *s) {
  size_t n = ipVersion == 4 ? 4 : 16;
  int o = memcmp(source, destination, n);
  if (o == 0) o = sourcePort < destinationPort ? -1 : sourcePort > destinationPort;
  memset(s->low, 0, sizeof(s->low));
  memset(s->high, 0, sizeof(s->high));
  memcpy(s->low, o <= 0 ? source : destination, n);
  memcpy(s->high, o <= 0 ? destination : source, n);
  s->lowPort = o <= 0 ? sourcePort : destinationPort;
  s->highPort = o <= 0 ? destinationPort : sourcePort;
  s->ipVersion = ipVersion;
}

DecidedFlows::Slot *DecidedFlows::slotOf(uint8_t ipVersion, const uint8_t *source,
                                         const uint8_t *destination, uint16_t sourcePort,
                                         uint16_t destinationPort) {
  return &slots_[Flow::hash(key_, ipVersion, source, destination, sourcePort, destinationPort, 6) &
                 mask_];
}

void DecidedFlows::add(const Flow &flow, uint16_t marker, uint32_t generation, uint32_t now) {
  if (flow.l4Protocol != 6) return;
  Slot *s = slotOf(flow.ipVersion, flow.sourceAddress, flow.destinationAddress, flow.sourcePort,
                   flow.destinationPort);
  order(flow.ipVersion, flow.sourceAddress, flow.destinationAddress, flow.sourcePort,
        flow.destinationPort, s);
  s->marker = marker;
  s->generation = generation;
  s->lastSeen = now;
}

bool DecidedFlows::find(const PacketTuple &t, const uint8_t *packet, uint32_t length,
                        uint32_t generation, uint32_t now, uint16_t *marker) {
  if (t.l4Protocol != 6) return false;
  Slot *s = slotOf(t.ipVersion, t.source, t.destination, t.sourcePort, t.destinationPort);
  if (!s->ipVersion) return false;
  Slot key;
  order(t.ipVersion, t.source, t.destination, t.sourcePort, t.destinationPort, &key);
  if (s->ipVersion != key.ipVersion || s->lowPort != key.lowPort || s->highPort != key.highPort ||
      memcmp(s->low, key.low, sizeof(key.low)) != 0 ||
      memcmp(s->high, key.high, sizeof(key.high)) != 0)
    return false;
  // The flags byte lies inside the TCP header parsePacketTuple checked.
  const bool syn = t.transportOffset + 13 < length && (packet[t.transportOffset + 13] & 0x02);
  if (syn || s->generation != generation || now - s->lastSeen > FLOW_IDLE_SECONDS) {
    s->ipVersion = 0;
    return false;
  }
  s->lastSeen = now;
  *marker = s->marker;
  hits_++;
  return true;
}
