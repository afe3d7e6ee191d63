// What a queue sends out: each completed flow to every exporter of the list,
// in order; the kernel's view of the traffic: the first queue periodically
// exports the conntrack table as conntrack flow records, and every queue
// periodically sends a statistics event summed over the whole table. Flows
// are exported on the queue's thread; the conntrack dumps behind the other
// two run on a thread of the export's own, through the queue's conntrack
// handle: a dump of a large table takes long enough to fill the queue, and
// the queue would drop what arrives meanwhile.
#ifndef VESK_FLOWEXPORT_H
#define VESK_FLOWEXPORT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Flow.h"
#include "ZMQExporter.h"
#include "oxlo_api.h"

struct nfct_handle;

class FlowExport {
 public:
  // Without conntrack until openConntrack (replay and tests).
  FlowExport(uint32_t queueId, ZMQExporterList *exporters);
  ~FlowExport();
  FlowExport(const FlowExport &) = delete;
  FlowExport &operator=(const FlowExport &) = delete;

  // Opens the conntrack handle, schedules the first export and statistics
  // one period from now and starts the thread that dumps the table. Throws
  // VeskError "Unable to open conntrack" when the handle cannot be opened.
  void openConntrack(bool firstQueue);

  // owner: the module that classified the flow, which wrote its metadata.
  void exportFlow(Flow *flow, oxlo_module *owner);
  void tick(uint32_t now);
  // Conntrack export when due (first queue only), handed to the dump thread.
  void exportConntrack(uint32_t now);
  // True when sendStatistics would hand an event to the dump thread: the
  // caller gathers its counts only then.
  bool statisticsDue(uint32_t now) const {
    return conntrack_ && !statisticsAsked_.load(std::memory_order_acquire) &&
           now >= nextStatistics_.load(std::memory_order_relaxed);
  }
  // A statistics event when due; the packets that got the fallback verdict
  // because the flow table was full, because they were not tracked, or
  // because no rules were in force yet; the flows that got the exception
  // verdict because their stream could not all be read, or because no
  // memory was left for their texts or TCP block. The dump thread sums the
  // table and sends the event; until it has, no other is asked for.
  void sendStatistics(uint32_t now, uint64_t tableFull, uint64_t notTracked, uint64_t beforeRules,
                      uint64_t streamUnread, uint64_t noMemory);
  // The TCP stream counters of the engine in force, for the next event.
  void setStreamStatistics(const oxlo_stream_stats &stats) { stream_ = stats; }

 private:
  struct Counts {
    uint64_t tableFull, notTracked, beforeRules, streamUnread, noMemory;
  };
  void dumpLoop();
  void stopDumping();
  void dumpForExport();
  // bytes_ and packets_ := the table's sums at `now`; false when no dump
  // could be made.
  bool tableSums(uint32_t now);
  void dumpForStatistics(uint32_t now, const Counts &counts, const oxlo_stream_stats &stream);
  void exportConntrackFlow(uint32_t start, uint32_t stop, uint8_t l4Protocol, uint8_t ipVersion,
                           const void *source, const void *destination, uint16_t sourcePort,
                           uint16_t destinationPort, uint64_t originPackets, uint64_t originBytes,
                           uint64_t replyPackets, uint64_t replyBytes, uint32_t timeout);
  void flush();
  // True only when every exporter sent the event.
  bool sendEvent(const char *text, uint32_t length);

  uint32_t queueId_;
  ZMQExporterList *exporters_;
  struct nfct_handle *conntrack_ = nullptr;
  bool firstQueue_ = false;
  // Read on the queue's thread, advanced by the dump thread once it has
  // done what was asked.
  std::atomic<uint32_t> nextConntrackExport_{0};
  std::atomic<uint32_t> nextStatistics_{0};
  // Asked of the dump thread and not yet done: no second request meanwhile.
  std::atomic<bool> exportAsked_{false}, statisticsAsked_{false};
  // What the queue's thread hands over with a request, under lock_.
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint32_t statisticsTime_ = 0;
  Counts counts_{};
  oxlo_stream_stats askedStream_{};
  std::thread dumper_;
  // The dump thread's own from here on.
  uint32_t lastStatistics_ = 0;
  uint64_t previousBytes_ = 0, previousPackets_ = 0, bytes_ = 0, packets_ = 0;
  uint32_t dumpedFlows_ = 0;  // conntrack flows exported by the current dump
  char localAddressText_[32];
  oxlo_stream_stats stream_{};  // the queue's thread's
};

#endif
