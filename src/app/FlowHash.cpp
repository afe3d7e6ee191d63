#include "FlowHash.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "VeskError.h"
#include "oxlo_memory.h"
#include "oxlo_slab.h"

// Old buckets moved per lookup, insertion, removal or purge step while
// resizing: a resize started at N flows ends within N/3 new flows (a lookup,
// an insertion and a purge step each), long before the next one is due (at
// 4N), also when the queue is never idle. Each move reads a flow record that
// is rarely cached (some 0.2 us under a flood): at four per lookup,
// insertion and purge step, a queue thread spent a third more CPU for as
// long as a resize lasted, and a queue catching up after a stall drained
// that much slower. The queue's idle moments move most of them instead
// (resizeStep).
static const uint32_t kMovesPerStep = 1;
// While a step moves many buckets, the flows this many old buckets ahead
// are loaded meanwhile.
static const uint32_t kMoveAhead = 8;
// Empty old buckets skipped per moved one at most, so a step stays short
// in a sparse array.
static const uint32_t kEmptyVisitsPerMove = 10;
// A flow record and its engine state share one slot; the state needs no
// more than 8-byte alignment, and every byte counts in a table of a million.
static const size_t kFlowBytes = Flow::slotBytes();
// Engine entries at most (flows name theirs in 16 bits).
static const size_t kMaxEngines = 65536;

// A bucket: the chain's head in the low 48 bits (user-space addresses are
// below 2^47), above them 16 filter bits, two set per flow of the chain by
// the top two nibbles of its hash (the bucket index takes the low bits, 22
// at most). A lookup reads the chain only when both its bits are set: for
// a new tuple beside one flow about one time in 60, against one in 16 with
// one bit per flow.
static const unsigned kFilterShift = 48;
static const uint64_t kHeadMask = (uint64_t(1) << kFilterShift) - 1;

static Flow *headOf(uint64_t bucket) { return reinterpret_cast<Flow *>(bucket & kHeadMask); }
static uint64_t filterBits(uint32_t hash) {
  return (uint64_t(1) << (kFilterShift + (hash >> 28))) |
         (uint64_t(1) << (kFilterShift + ((hash >> 24) & 15)));
}
static uint64_t bucketOf(Flow *head, uint64_t filter) {
  return reinterpret_cast<uintptr_t>(head) | (filter & ~kHeadMask);
}

// A bucket array of zeros. Past a huge page it is mapped in huge pages:
// every lookup reads it at random, and the kernel's zero pages cost no pass
// over it either way.
static uint64_t *newHeads(uint32_t buckets) {
  size_t bytes = static_cast<size_t>(buckets) * sizeof(uint64_t);
  if (bytes >= OXLO_HUGE_PAGE) return static_cast<uint64_t *>(oxlo_heap_huge_alloc(bytes));
  return static_cast<uint64_t *>(calloc(buckets, sizeof(uint64_t)));
}

static void freeHeads(uint64_t *heads, uint32_t buckets) {
  size_t bytes = static_cast<size_t>(buckets) * sizeof(uint64_t);
  if (bytes >= OXLO_HUGE_PAGE)
    oxlo_heap_huge_free(heads, bytes);
  else
    free(heads);
}

// A flow record and its engine state.
static size_t slotBytes() { return kFlowBytes + oxlo_flow_state_size(); }

static uint32_t roundUpPowerOfTwo(uint32_t n) {
  uint32_t p = 1;
  while (p < n && p < (1u << 31)) p <<= 1;
  return p;
}

// Slots per slab chunk for a table of this many buckets: small tables take
// little memory, large ones few allocations. The chunks of a large table
// fill 2 MiB each: one chunk made ahead at a time, its pages faulted in
// by the table's thread.
static uint32_t chunkSlotsFor(uint32_t buckets, size_t slotBytes) {
  uint32_t n = buckets / 16;
  if (n < 64) return 64;
  if (n <= 4096) return n;
  return static_cast<uint32_t>((OXLO_HUGE_PAGE + slotBytes - 1) / slotBytes);
}

// Chunks waiting for their pages to be written (one per table at a time, so
// the bound is never met in practice); past it a chunk is handed back
// unwritten and its pages are faulted in by the packets, as without this.
static const size_t kPrefaultQueue = 4;
// The part of a bucket array faulted in before the queue is looked at again.
static const size_t kPrefaultPiece = OXLO_HUGE_PAGE;

// Maps the pages of the range writable: one write to each page, a word's
// atomic add of zero, which keeps what the page holds. The kernel would do
// it in one call (MADV_POPULATE_WRITE), but that call holds the process's
// address-space lock for the whole range, and on a virtual machine the
// host's first backing of a page can stall for milliseconds: the queue's
// thread, whose allocator grows its heap now and then (mprotect, mmap),
// then waited behind it for over 100 ms, with the packets queued meanwhile
// lost. A single page fault takes only the lock of its own mapping.
static void faultIn(void *start, size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t end = reinterpret_cast<uintptr_t>(start) + bytes;
  // The range's first aligned word, then the first word of each page after.
  for (uintptr_t at = (reinterpret_cast<uintptr_t>(start) + 3) & ~uintptr_t{3}; at + 4 <= end;
       at = (at | (page - 1)) + 1)
    __atomic_fetch_add(reinterpret_cast<uint32_t *>(at), 0u, __ATOMIC_RELAXED);
}

struct FlowHash::Prefaulter {
  // A slab chunk (handed back through the slab when done) or a bucket
  // array (its flag set when done).
  struct Range {
    void *slots;
    size_t bytes;
    void *chunk;
    std::atomic<bool> *done;
  };
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Range> ranges;
  bool stop = false;
  std::thread thread;

  Prefaulter() : thread([this] { run(); }) {}
  ~Prefaulter() {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    }
    wake.notify_one();
    thread.join();
  }
  // False when the range was not taken (the queue is full): the caller's
  // own thread faults it in then, as without this. A slab chunk goes first:
  // the queue's thread faults in a chunk that is not ready when it needs
  // one, while a bucket array not ready only delays a resize.
  bool post(const Range &r) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (ranges.size() >= kPrefaultQueue) return false;
      if (r.chunk)
        ranges.push_front(r);
      else
        ranges.push_back(r);
    }
    wake.notify_one();
    return true;
  }
  void run() {
    // Named apart from the queue's thread it was started by, for profiles
    // and per-thread CPU figures.
    pthread_setname_np(pthread_self(), "flow-prefault");
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
      wake.wait(guard, [this] { return stop || !ranges.empty(); });
      if (stop) return;
      Range r = ranges.front();
      ranges.pop_front();
      guard.unlock();
      // The slab hands none of these slots out before they are marked
      // ready, so faulting them in (or writing them) races with nothing.
      // A bucket array (up to 32 MiB) is faulted in a piece at a time, so a
      // chunk posted meanwhile waits for one piece only: on a virtual
      // machine a fault can take 100 us, and this thread's faults are then
      // about as fast as a flood takes flow records.
      const size_t piece = r.chunk ? r.bytes : std::min(r.bytes, kPrefaultPiece);
      faultIn(r.slots, piece);
      if (piece < r.bytes) {
        r.slots = static_cast<uint8_t *>(r.slots) + piece;
        r.bytes -= piece;
        guard.lock();
        ranges.push_back(r);
        continue;
      }
      if (r.chunk) oxlo_slab_ahead_ready(r.chunk);
      if (r.done) r.done->store(true, std::memory_order_release);
      guard.lock();
    }
  }
};

bool FlowHash::prefaultLater(void *start, size_t bytes, void *chunk, std::atomic<bool> *done) {
  if (!prefaulter_) {
    try {
      prefaulter_ = new Prefaulter();
    } catch (const std::exception &) {
      return false;  // no thread: the packets fault the pages in
    }
  }
  return prefaulter_->post({start, bytes, chunk, done});
}

void FlowHash::chunkMadeAhead(void *user, void *slots, size_t bytes, void *chunk) {
  FlowHash *table = static_cast<FlowHash *>(user);
  if (!table->prefaultLater(slots, bytes, chunk, nullptr)) oxlo_slab_ahead_ready(chunk);
}

FlowHash::FlowHash(uint32_t buckets, uint32_t cap) : FlowHash(buckets, cap, FlowHashKey::random()) {}

FlowHash::FlowHash(uint32_t buckets, uint32_t cap, const FlowHashKey &key, bool resizable)
    : minBuckets_(roundUpPowerOfTwo(buckets ? buckets : 1)), cap_(cap), key_(key) {
  // More buckets than flows buy nothing.
  maxBuckets_ = resizable ? roundUpPowerOfTwo(cap > minBuckets_ ? cap : minBuckets_) : minBuckets_;
  table_[0].heads = newHeads(minBuckets_);
  table_[0].mask = minBuckets_ - 1;
  slab_ = oxlo_slab_new(slotBytes(), chunkSlotsFor(minBuckets_, slotBytes()));
  if (!table_[0].heads || !slab_) {
    if (table_[0].heads) freeHeads(table_[0].heads, minBuckets_);
    oxlo_slab_destroy(slab_);
    throw VeskError("Unable to allocate flow hash");
  }
  oxlo_slab_set_ahead(slab_, chunkMadeAhead, this);
  // Short connections take a flow and give it back within a few packets: a
  // table that falls empty between two of them would otherwise free its
  // last chunk (the one made ahead counts as in use) and make a new one
  // ahead on the next flow, a chunk's allocation and a wake of the
  // prefaulting thread per connection. An idle queue's trim still frees it.
  oxlo_slab_set_spare_floor(slab_, 1);
}

FlowHash::~FlowHash() {
  delete prefaulter_;  // before the chunks and arrays it may be faulting in go
  clear();
  for (Buckets &b : table_)
    if (b.heads) freeHeads(b.heads, b.mask + 1);
  if (next_.heads) freeHeads(next_.heads, next_.mask + 1);
  oxlo_slab_destroy(slab_);
}

uint64_t *FlowHash::chainOf(uint32_t hash) {
  uint32_t old = hash & table_[0].mask;
  if (resizing_ && old < moved_) return &table_[1].heads[hash & table_[1].mask];
  return &table_[0].heads[old];
}

void FlowHash::startResize(uint32_t buckets) {
  if (next_.heads) return;  // one array on its way already
  uint64_t *heads = newHeads(buckets);
  if (!heads) return;  // the table works on at a higher load; retried later
  next_.heads = heads;
  next_.mask = buckets - 1;
  // The first write to each huge page of a large array would take its fault
  // and the zeroing of 2 MiB on the queue's thread, a whole packet burst's
  // time: the table's thread faults it in first, and the old array serves
  // (a little fuller) meanwhile.
  const size_t bytes = static_cast<size_t>(buckets) * sizeof(uint64_t);
  nextReady_.store(false, std::memory_order_relaxed);
  if (bytes < OXLO_HUGE_PAGE || !prefaultLater(heads, bytes, nullptr, &nextReady_))
    nextReady_.store(true, std::memory_order_relaxed);
  beginResizeWhenReady();
}

void FlowHash::beginResizeWhenReady() {
  if (!next_.heads || !nextReady_.load(std::memory_order_acquire)) return;
  table_[1] = next_;
  next_ = Buckets();
  moved_ = 0;
  resizing_ = true;
  oxlo_slab_set_chunk_slots(slab_, chunkSlotsFor(table_[1].mask + 1, slotBytes()));
}

void FlowHash::moveBuckets(uint32_t steps) {
  uint32_t oldBuckets = table_[0].mask + 1;
  uint32_t emptyVisits = steps * kEmptyVisitsPerMove;
  const bool many = steps > kMoveAhead;
  while (steps > 0 && moved_ < oldBuckets) {
    if (many && moved_ + kMoveAhead < oldBuckets)
      if (Flow *ahead = headOf(table_[0].heads[moved_ + kMoveAhead])) __builtin_prefetch(ahead, 1);
    Flow *f = headOf(table_[0].heads[moved_]);
    if (!f) {
      moved_++;
      if (--emptyVisits == 0) break;
      continue;
    }
    while (f) {
      Flow *next = f->next;
      uint64_t *bucket = &table_[1].heads[f->hashValue & table_[1].mask];
      f->next = headOf(*bucket);
      *bucket = bucketOf(f, *bucket | filterBits(f->hashValue));
      f = next;
    }
    table_[0].heads[moved_++] = 0;
    steps--;
  }
  if (moved_ < oldBuckets) {
    // The heads the next step moves, on their way to the cache meanwhile
    // (the old array is read in order; the flows are anywhere), in two
    // stages: the next step's flows were loaded by this step's call, so
    // their places in the new array are known and are loaded now; the
    // flows of the step after it are loaded for the next call.
    uint32_t i = moved_;
    for (uint32_t n = 0; i < oldBuckets && i < moved_ + 16 && n < kMovesPerStep; i++)
      if (Flow *head = headOf(table_[0].heads[i])) {
        __builtin_prefetch(&table_[1].heads[head->hashValue & table_[1].mask], 1);
        n++;
      }
    for (uint32_t end = i + 16, n = 0; i < oldBuckets && i < end && n < kMovesPerStep; i++)
      if (Flow *head = headOf(table_[0].heads[i])) {
        __builtin_prefetch(head, 1);
        n++;
      }
    return;
  }
  freeHeads(table_[0].heads, table_[0].mask + 1);
  table_[0] = table_[1];
  table_[1] = Buckets();
  resizing_ = false;
  moved_ = 0;
}

uint32_t FlowHash::prefetch(uint8_t ipVersion, const uint8_t *source, const uint8_t *destination,
                            uint16_t sourcePort, uint16_t destinationPort, uint8_t l4Protocol) {
  const uint32_t h =
      Flow::hash(key_, ipVersion, source, destination, sourcePort, destinationPort, l4Protocol);
  __builtin_prefetch(chainOf(h));
  return h;
}

Flow *FlowHash::find(uint8_t ipVersion, const uint8_t *source, const uint8_t *destination,
                     uint16_t sourcePort, uint16_t destinationPort, uint8_t l4Protocol,
                     uint8_t *direction) {
  if (resizing_) moveBuckets(kMovesPerStep);
  uint32_t h = Flow::hash(key_, ipVersion, source, destination, sourcePort, destinationPort,
                          l4Protocol);
  const size_t n = ipVersion == 4 ? 4 : 16;
  last_.ipVersion = ipVersion;
  last_.l4Protocol = l4Protocol;
  last_.sourcePort = sourcePort;
  last_.destinationPort = destinationPort;
  memcpy(last_.source, source, n);
  memcpy(last_.destination, destination, n);
  last_.hash = h;
  last_.valid = true;
  uint64_t bucket = *chainOf(h);
  const uint64_t bits = filterBits(h);
  if ((bucket & bits) != bits) return nullptr;
  for (Flow *f = headOf(bucket); f; f = f->next) {
    if (f->hashValue != h || f->isIdle(now_)) continue;
    if (f->matches(ipVersion, source, destination, sourcePort, destinationPort, l4Protocol,
                   direction))
      return f;
  }
  return nullptr;
}

bool FlowHash::engineEntry(const DetectionEnginePtr &engine, uint16_t *index) {
  if (lastEngine_ < engines_.size() && engines_[lastEngine_].flows > 0 &&
      engines_[lastEngine_].engine == engine) {
    *index = lastEngine_;
    return true;
  }
  size_t free = engines_.size();
  for (size_t i = 0; i < engines_.size(); i++) {
    if (engines_[i].flows > 0 && engines_[i].engine == engine) {
      *index = lastEngine_ = static_cast<uint16_t>(i);
      return true;
    }
    if (engines_[i].flows == 0 && free == engines_.size()) free = i;
  }
  if (free == engines_.size()) {
    if (engines_.size() >= kMaxEngines) return false;
    try {
      engines_.emplace_back();
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
  engines_[free].engine = engine;
  *index = lastEngine_ = static_cast<uint16_t>(free);
  return true;
}

Flow *FlowHash::create(const DetectionEnginePtr &engine, uint32_t queueId, uint32_t now,
                       uint8_t l4Protocol, uint8_t ipVersion, const uint8_t *source,
                       uint16_t sourcePort, const uint8_t *destination,
                       uint16_t destinationPort, uint32_t inInterface, uint32_t outInterface) {
  uint8_t *slot = static_cast<uint8_t *>(oxlo_slab_take(slab_));
  if (!slot) return nullptr;
  uint16_t index;
  if (!engineEntry(engine, &index)) {
    oxlo_slab_give(slot);
    return nullptr;
  }
  oxlo_flow_state_init(slot + kFlowBytes);
  Flow *flow = new (slot) Flow(index, queueId, now, l4Protocol, ipVersion, source, sourcePort,
                               destination, destinationPort, inInterface, outInterface);
  engines_[index].flows++;
  flow->print(module(flow), "[CREATE FLOW]");
  return flow;
}

void FlowHash::release(Flow *flow) {
  if (!flow) return;
  uint16_t index = flow->engineIndex;
  flow->print(module(flow), "[DELETE FLOW]");
  // The state gives what it holds back to the engine's module before the
  // module can go.
  flow->~Flow();
  oxlo_slab_give(flow);
  EngineUse &use = engines_[index];
  if (--use.flows == 0) use.engine.reset();
}

uint32_t FlowHash::enginesHeld() const {
  uint32_t n = 0;
  for (const EngineUse &use : engines_) n += use.flows > 0;
  return n;
}

// The hash covers what the lookup compares: the ports, the protocol and
// version, and the address bytes of the version.
uint32_t FlowHash::flowHash(const Flow *flow) const {
  const size_t n = flow->ipVersion == 4 ? 4 : 16;
  if (last_.valid && last_.ipVersion == flow->ipVersion && last_.l4Protocol == flow->l4Protocol &&
      last_.sourcePort == flow->sourcePort && last_.destinationPort == flow->destinationPort &&
      memcmp(last_.source, flow->sourceAddress, n) == 0 &&
      memcmp(last_.destination, flow->destinationAddress, n) == 0)
    return last_.hash;
  return flow->hash(key_);
}

bool FlowHash::add(Flow *flow) {
  if (count_ >= cap_) return false;
  if (next_.heads) beginResizeWhenReady();
  if (resizing_) moveBuckets(kMovesPerStep);
  // An address a bucket cannot hold (none is, without an explicit mapping
  // above 2^48) is a flow the table cannot take.
  if (reinterpret_cast<uintptr_t>(flow) & ~kHeadMask) return false;
  flow->hashValue = flowHash(flow);
  uint64_t *bucket = chainOf(flow->hashValue);
  flow->next = headOf(*bucket);
  *bucket = bucketOf(flow, *bucket | filterBits(flow->hashValue));
  appendSeen(flow);
  count_++;
  uint32_t buckets = table_[0].mask + 1;
  if (!resizing_ && count_ > buckets && buckets < maxBuckets_)
    startResize(buckets * 4 < maxBuckets_ ? buckets * 4 : maxBuckets_);
  return true;
}

void FlowHash::unlink(Flow *flow) {
  // The filter is rebuilt from the flows that stay.
  uint64_t *bucket = chainOf(flow->hashValue);
  Flow *head = headOf(*bucket);
  uint64_t filter = 0;
  for (Flow **link = &head; *link;) {
    Flow *f = *link;
    if (f == flow) {
      *link = f->next;
      continue;
    }
    filter |= filterBits(f->hashValue);
    link = &f->next;
  }
  *bucket = head ? bucketOf(head, filter) : 0;
  flow->next = nullptr;
  unlinkSeen(flow);
  count_--;
  if (resizing_)
    moveBuckets(kMovesPerStep);
  else
    shrinkIfSparse();
}

void FlowHash::shrinkIfSparse() {
  uint32_t buckets = table_[0].mask + 1;
  if (buckets > minBuckets_ && count_ < buckets / 8) startResize(buckets / 2);
}

void FlowHash::appendSeen(Flow *flow) {
  flow->newerSeen = nullptr;
  flow->olderSeen = newestSeen_;
  if (newestSeen_)
    newestSeen_->newerSeen = flow;
  else
    oldestSeen_ = flow;
  newestSeen_ = flow;
}

void FlowHash::unlinkSeen(Flow *flow) {
  if (flow->olderSeen)
    flow->olderSeen->newerSeen = flow->newerSeen;
  else
    oldestSeen_ = flow->newerSeen;
  if (flow->newerSeen)
    flow->newerSeen->olderSeen = flow->olderSeen;
  else
    newestSeen_ = flow->olderSeen;
  flow->olderSeen = flow->newerSeen = nullptr;
}

void FlowHash::touch(Flow *flow) {
  if (newestSeen_ == flow) return;
  unlinkSeen(flow);
  appendSeen(flow);
}

uint32_t FlowHash::purgeStep(uint32_t limit) {
  // An idle queue still finishes a resize, and shrinks an emptied table;
  // a large step (an idle second's) moves buckets in proportion.
  if (resizing_ || next_.heads)
    resizeStep(limit / 16 > kMovesPerStep ? limit / 16 : kMovesPerStep);
  else
    shrinkIfSparse();
  uint32_t deleted = 0;
  // Flows are in the order of their last packet, so the first one that is
  // not idle ends the step.
  while (deleted < limit && oldestSeen_ && oldestSeen_->isIdle(now_)) {
    Flow *f = oldestSeen_;
    unlink(f);
    release(f);
    deleted++;
  }
  return deleted;
}

bool FlowHash::resizeStep(uint32_t buckets) {
  if (next_.heads) beginResizeWhenReady();
  if (resizing_) moveBuckets(buckets);
  return resizing_;
}

void FlowHash::clear() {
  // Every flow is on the list by last packet, whichever array holds it.
  while (oldestSeen_) {
    Flow *f = oldestSeen_;
    oldestSeen_ = f->newerSeen;
    release(f);
  }
  newestSeen_ = nullptr;
  for (Buckets &b : table_)
    if (b.heads)
      for (uint32_t i = 0; i <= b.mask; i++) b.heads[i] = 0;
  count_ = 0;
}

bool FlowHash::walk(bool (*callback)(Flow *flow, void *user), void *user) const {
  for (Flow *f = oldestSeen_; f;) {
    Flow *next = f->newerSeen;  // the callback may not touch the list
    if (!f->isIdle(now_) && callback(f, user)) return true;
    f = next;
  }
  return false;
}

void FlowHash::trim() { oxlo_slab_trim(slab_, 0); }

uint64_t FlowHash::memoryBytes() const {
  uint64_t bytes = oxlo_slab_bytes(slab_);
  for (const Buckets &b : table_)
    if (b.heads) bytes += (static_cast<uint64_t>(b.mask) + 1) * sizeof(Flow *);
  if (next_.heads) bytes += (static_cast<uint64_t>(next_.mask) + 1) * sizeof(Flow *);
  return bytes;
}
