// TCP connections whose flow was decided with a verdict other than drop and
// then left the flow table: their later packets, when they are queued at
// all (every packet queued, or a transfer's first packets behind the
// README's rules), get the decided mark from one lookup here, instead of
// starting a flow of their own in mid-stream that the engine reads again.
// One slot per hash value: a connection that loses its slot to another is
// read anew, as without this table. A slot holds for a rules generation and
// while its connection is not idle; a SYN opens a new connection on the
// same addresses and ports and is never answered from here.
#ifndef VESK_DECIDEDFLOWS_H
#define VESK_DECIDEDFLOWS_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Flow.h"
#include "PacketTuple.h"

class DecidedFlows {
 public:
  // slots: rounded up to a power of two. A connection's slot comes from the
  // hash its lookup in the flow table has just made.
  explicit DecidedFlows(uint32_t slots);
  // The flow was decided with `marker` under rules `generation`; `hash` is
  // its hash in the flow table.
  void add(const Flow &flow, uint32_t hash, uint16_t marker, uint32_t generation, uint32_t now);
  // True with the marker when the packet's connection was decided under
  // `generation` and seen within the idle time; its time is refreshed. A
  // SYN forgets the connection. `hash`: the tuple's hash in the flow table.
  bool find(const PacketTuple &t, uint32_t hash, const uint8_t *packet, uint32_t length,
            uint32_t generation, uint32_t now, uint16_t *marker);
  // Starts loading the slot of a tuple of this hash.
  void prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

 private:
  struct Slot {
    uint8_t source[16], destination[16];  // as the decided flow had them
    uint16_t sourcePort, destinationPort;
    uint8_t ipVersion;  // 0: empty
    uint8_t unused;
    uint16_t marker;
    uint32_t generation;
    uint32_t lastSeen;
  };
  // The tuple is the slot's connection, either way.
  static bool holds(const Slot &s, const PacketTuple &t);

  struct Free {
    void operator()(Slot *s) const { free(s); }
  };
  uint32_t mask_;
  std::unique_ptr<Slot[], Free> slots_;
};

#endif
