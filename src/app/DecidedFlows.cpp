#include "DecidedFlows.h"

#include <cstdlib>
#include <cstring>

#include "VeskError.h"

DecidedFlows::DecidedFlows(uint32_t slots) {
  uint32_t n = 1;
  while (n < slots && n < (1u << 24)) n <<= 1;
  mask_ = n - 1;
  // Zeroed: every slot empty. calloc has fresh pages zero already, so pages
  // no connection ever used stay unbacked (a zeroing new would write, and so
  // back, all of them at start-up).
  slots_.reset(static_cast<Slot *>(calloc(n, sizeof(Slot))));
  if (!slots_) throw VeskError("Unable to allocate the decided connections table");
}

bool DecidedFlows::holds(const Slot &s, const PacketTuple &t) {
  if (s.ipVersion != t.ipVersion) return false;
  const size_t n = t.ipVersion == 4 ? 4 : 16;
  if (s.sourcePort == t.sourcePort && s.destinationPort == t.destinationPort)
    return memcmp(s.source, t.source, n) == 0 && memcmp(s.destination, t.destination, n) == 0;
  if (s.sourcePort == t.destinationPort && s.destinationPort == t.sourcePort)
    return memcmp(s.source, t.destination, n) == 0 && memcmp(s.destination, t.source, n) == 0;
  return false;
}

void DecidedFlows::add(const Flow &flow, uint32_t hash, uint16_t marker, uint32_t generation,
                       uint32_t now) {
  if (flow.l4Protocol != 6) return;
  Slot *s = &slots_[hash & mask_];
  const size_t n = flow.ipVersion == 4 ? 4 : 16;
  memset(s, 0, sizeof(*s));
  memcpy(s->source, flow.sourceAddress, n);
  memcpy(s->destination, flow.destinationAddress, n);
  s->sourcePort = flow.sourcePort;
  s->destinationPort = flow.destinationPort;
  s->ipVersion = flow.ipVersion;
  s->marker = marker;
  s->generation = generation;
  s->lastSeen = now;
}

bool DecidedFlows::find(const PacketTuple &t, uint32_t hash, const uint8_t *packet,
                        uint32_t length, uint32_t generation, uint32_t now, uint16_t *marker) {
  if (t.l4Protocol != 6) return false;
  Slot *s = &slots_[hash & mask_];
  if (!s->ipVersion || !holds(*s, t)) return false;
  // The flags byte lies inside the TCP header parsePacketTuple checked.
  const bool syn = t.transportOffset + 13 < length && (packet[t.transportOffset + 13] & 0x02);
  if (syn || s->generation != generation || now - s->lastSeen > FLOW_IDLE_SECONDS) {
    s->ipVersion = 0;
    return false;
  }
  s->lastSeen = now;
  *marker = s->marker;
  return true;
}
