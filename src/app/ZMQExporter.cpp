/*
 * Publishes flow records and text events to a collector over ZeroMQ, optionally CURVE-encrypted.
 * Flows go on a PUB socket in batches built in an oxlo record buffer (TLV or JSON), while a
 * greeting and events go on an XPUB socket. Every message is a fixed header frame followed by one
 * payload frame, and send() builds both for every topic. Flow records are added under batchLock_
 * and leave when the batch is full, when a record would overflow the payload limit, on tick()
 * every few seconds, on flush(), or at destruction; send() itself is serialised by sendLock_.
 */
#include "ZMQExporter.h"

#include <arpa/inet.h>
#include <zlib.h>
#include <zmq.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "Configuration.h"
#include "ExportKeys.h"
#include "Flow.h"
#include "Trace.h"
#include "Utils.h"
#include "VeskError.h"

// Shared by every exporter in the process, so the collector-mode hint is logged only once,
// whichever exporter gets there first.
static std::atomic<bool> collectorHintShown{false};

// A CURVE public key in Z85: 40 characters of the Z85 alphabet that decode
// to 32 bytes. Anything else (NULs from a hex text of zeros, say) is no key.
static bool isZ85Key(const char *z85) {
  static const char alphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  // The loop stops at the first NUL, so a shorter string is refused before anything past its end
  // is read.
  for (int i = 0; i < 40; i++)
    if (z85[i] == '\0' || !strchr(alphabet, z85[i])) return false;
  uint8_t key[32];
  char text[41];
  memcpy(text, z85, 40);
  text[40] = '\0';
  return zmq_z85_decode(key, text) != nullptr;
}

// Returns 0 when the key is set, -2 for a key of bad format, and -3 when key generation or a
// socket option fails. A fresh client key pair is made on each call, so each socket gets its own.
int ZMQExporter::curveSetup(void *socket, const char *serverKey) {
  char z85[41];
  size_t len = strlen(serverKey);
  if (len == 40) {
    // Copying 41 bytes takes the terminating NUL along, which ZMQ_CURVE_SERVERKEY needs when given
    // as 41 bytes of Z85 text.
    memcpy(z85, serverKey, 41);
    if (!isZ85Key(z85)) {
      VESK_LOG(TRACE_ERROR, "Invalid ZMQ encryption key format: refused");
      return -2;
    }
  } else if (len == 80) {
    // An 80-character key is taken as hex of the 40-character Z85 text: it decodes to 40 bytes,
    // which must then pass the same Z85 check.
    if (!Utils::hexToBytes(serverKey, len, reinterpret_cast<uint8_t *>(z85), sizeof(z85))) {
      VESK_LOG(TRACE_ERROR, "Invalid ZMQ encryption hex key format: refused");
      return -2;
    }
    z85[40] = '\0';
    if (!isZ85Key(z85)) {
      VESK_LOG(TRACE_ERROR, "Invalid ZMQ encryption hex key format: refused");
      return -2;
    }
  } else {
    VESK_LOG(TRACE_ERROR, "Invalid ZMQ encryption key format: refused [len: %u]",
             static_cast<unsigned>(len));
    return -2;
  }
  char publicKey[41], secretKey[41];
  if (zmq_curve_keypair(publicKey, secretKey) != 0) {
    VESK_LOG(TRACE_ERROR, "Error generating ZMQ client key pair");
    return -3;
  }
  if (zmq_setsockopt(socket, ZMQ_CURVE_SERVERKEY, z85, 41) != 0) {
    VESK_LOG(TRACE_ERROR, "Error setting ZMQ_CURVE_SERVERKEY = %s (%d)", z85, errno);
    return -3;
  }
  if (zmq_setsockopt(socket, ZMQ_CURVE_PUBLICKEY, publicKey, 41) != 0) {
    VESK_LOG(TRACE_ERROR, "Error setting ZMQ_CURVE_PUBLICKEY = %s", publicKey);
    return -3;
  }
  if (zmq_setsockopt(socket, ZMQ_CURVE_SECRETKEY, secretKey, 41) != 0) {
    VESK_LOG(TRACE_ERROR, "Error setting ZMQ_CURVE_SECRETKEY = %s", secretKey);
    return -3;
  }
  return 0;
}

ZMQExporter::ZMQExporter(const char *endpoint, const char *serverKey, bool useTLV,
                         bool noCompression)
    : useTLV_(useTLV), noCompression_(noCompression) {
  std::random_device random;
  // One random byte marks this exporter in header byte 17, so messages from different exporters
  // can be told apart.
  sourceByte_ = static_cast<uint8_t>(random() & 0xFF);
  // The first timed flush comes no sooner than about five seconds after construction; tick() then
  // moves it on.
  nextFlush_ = static_cast<uint32_t>(time(nullptr)) + 5;
  if (serverKey) serverKey_ = strdup(serverKey);
  if (!setup(endpoint)) {
    free(serverKey_);
    serverKey_ = nullptr;
    throw VeskError("Failure configuring ZMQ endpoint");
  }
}

bool ZMQExporter::setup(const char *endpoint) {
  context_ = zmq_ctx_new();
  if (!context_) {
    VESK_LOG(TRACE_ERROR, "Unable to initialize ZMQ %s (context)", endpoint);
    return false;
  }
  // Closes whichever sockets exist and the context, so that a thrown constructor leaves nothing
  // open.
  auto fail = [this]() {
    if (eventSocket_) zmq_close(eventSocket_);
    if (flowSocket_) zmq_close(flowSocket_);
    eventSocket_ = flowSocket_ = nullptr;
    zmq_ctx_destroy(context_);
    context_ = nullptr;
    return false;
  };
  // At shutdown what is still queued gets time to leave: a collector that
  // is slow to read (busy, or on a loaded machine) must still get the last
  // batch. A collector whose process ended has closed its connection and
  // holds nothing; only one that stopped reading, or whose host is gone,
  // holds the stop this long (a second stop signal leaves at once).
  int linger = 10000;

  flowSocket_ = zmq_socket(context_, ZMQ_PUB);
  if (!flowSocket_) {
    VESK_LOG(TRACE_ERROR, "Unable to initialize ZMQ %s (flow_publisher)", endpoint);
    return fail();
  }
  if (serverKey_ && curveSetup(flowSocket_, serverKey_) != 0) {
    VESK_LOG(TRACE_ERROR, "Unable to set ZMQ encryption");
    return fail();
  }
  int bufferSize = ZMQ_SOCKET_BUFFER;
  if (zmq_setsockopt(flowSocket_, ZMQ_SNDBUF, &bufferSize, sizeof(bufferSize)) != 0)
    VESK_LOG(TRACE_WARNING, "Unable to set ZMQ buffer size");
  // Without linger, zmq_ctx_destroy in the destructor would drop the final batch still queued on
  // the socket.
  zmq_setsockopt(flowSocket_, ZMQ_LINGER, &linger, sizeof(linger));
  if (zmq_connect(flowSocket_, endpoint) != 0) {
    VESK_LOG(TRACE_ERROR, "Unable to connect to ZMQ endpoint %s", endpoint);
    return fail();
  }

  // XPUB (a PUB that also hears subscriptions) lets the greeting wait for
  // the collector's subscription instead of being dropped by a publisher
  // that has no subscriber yet.
  eventSocket_ = zmq_socket(context_, ZMQ_XPUB);
  if (!eventSocket_) {
    VESK_LOG(TRACE_ERROR, "Unable to initialize ZMQ %s (flow_publisher)", endpoint);
    return fail();
  }
  if (serverKey_ && curveSetup(eventSocket_, serverKey_) != 0) {
    VESK_LOG(TRACE_ERROR, "Unable to set ZMQ encryption");
    return fail();
  }
  struct {
    int option;
    int value;
    const char *failure;
    const char *success;
  } keepalive[] = {
      {ZMQ_TCP_KEEPALIVE, 1, "Unable to set TCP keepalive", "TCP keepalive set"},
      {ZMQ_TCP_KEEPALIVE_IDLE, 30, "Unable to set TCP keepalive idle to %u seconds",
       "TCP keepalive idle set to %u seconds"},
      {ZMQ_TCP_KEEPALIVE_CNT, 3, "Unable to set TCP keepalive count to %u",
       "TCP keepalive count set to %u"},
      {ZMQ_TCP_KEEPALIVE_INTVL, 3, "Unable to set TCP keepalive interval to %u seconds",
       "TCP keepalive interval set to %u seconds"},
  };
  // Keepalive failures are only logged: the event socket still works without them. Only the event
  // socket gets these options.
  for (auto &k : keepalive) {
    if (zmq_setsockopt(eventSocket_, k.option, &k.value, sizeof(k.value)) != 0)
      VESK_LOG(TRACE_ERROR, k.failure, static_cast<unsigned>(k.value));
    else
      VESK_LOG(TRACE_DEBUG, k.success, static_cast<unsigned>(k.value));
  }
  zmq_setsockopt(eventSocket_, ZMQ_LINGER, &linger, sizeof(linger));
  if (zmq_connect(eventSocket_, endpoint) != 0) {
    VESK_LOG(TRACE_ERROR, "Unable to connect to ZMQ endpoint %s", endpoint);
    return fail();
  }

  if (!collectorHintShown.exchange(true)) {
    const char *colon = strrchr(endpoint, ':');
    const char *port = colon && colon[1] ? colon + 1 : "5556";
    VESK_LOG(TRACE_NORMAL,
             "IMPORTANT: Remember to start corvane in collector mode by adding a trailing 'c' "
             "after the port");
    VESK_LOG(TRACE_NORMAL, "IMPORTANT: Example: corvane -i tcp://*:%sc", port);
  }
  if (oxlo_recbuf_init(&records_, useTLV_ ? OXLO_SER_FORMAT_TLV : OXLO_SER_FORMAT_JSON) != 0) {
    VESK_LOG(TRACE_ERROR, "Unable to initialize ZMQ %s (record buffer)", endpoint);
    return fail();
  }
  // Gates every use of records_ in addRecord, flushLocked and the destructor, so the buffer is
  // never touched when its init failed.
  recordsReady_ = true;
  return true;
}

ZMQExporter::~ZMQExporter() {
  {
    std::lock_guard<std::mutex> lock(batchLock_);
    // Flushing must come before oxlo_recbuf_release and the socket closes, since it reads the
    // buffer and sends on flowSocket_.
    flushLocked();  // the last batch is not lost at shutdown
  }
  if (recordsReady_) oxlo_recbuf_release(&records_);
  free(serverKey_);
  if (flowSocket_) zmq_close(flowSocket_);
  if (eventSocket_) zmq_close(eventSocket_);
  if (context_) zmq_ctx_destroy(context_);
}

bool ZMQExporter::send(const char *payload, uint32_t length, const char *topic, void *socket,
                       uint8_t version) {
  char *compressed = nullptr;
  const char *out = payload;
  uint32_t outLength = length;
  // A compressed payload is one 0 byte followed by the zlib stream, the form a receiver recognises
  // by that leading 0. If allocation or compress fails, for example when the stream does not fit
  // in length + 14 bytes, the plain payload is sent instead.
  if (version == 2 && !noCompression_) {
    uLongf bound = length + 14;
    compressed = static_cast<char *>(malloc(bound + 1));
    if (compressed) {
      int rc = compress(reinterpret_cast<Bytef *>(compressed + 1), &bound,
                        reinterpret_cast<const Bytef *>(payload), length);
      if (rc == Z_OK) {
        compressed[0] = 0;
        out = compressed;
        outLength = static_cast<uint32_t>(bound) + 1;
      } else {
        VESK_LOG(TRACE_ERROR, "compress error [%d]", rc);
      }
    }
  }
  // The limit is checked on what actually goes out, so a large but compressible payload can still
  // pass.
  if (outLength > ZMQ_MAX_PAYLOAD) {
    // The length field cannot tell it; a receiver would cut the payload.
    VESK_LOG(TRACE_ERROR, "ZMQ payload of %u bytes too long for topic %s: not sent", outLength,
             topic);
    free(compressed);
    return false;
  }

  // Only the thread that takes the count from 1 to 0 pauses; the count
  // never goes below 0.
  int32_t left = pacing_.load();
  while (left > 0 && !pacing_.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  bool sent = false;
  {
    std::lock_guard<std::mutex> lock(sendLock_);
    uint8_t header[ZMQ_HEADER_SIZE] = {};
    strncpy(reinterpret_cast<char *>(header), topic, ZMQ_TOPIC_SIZE - 1);
    header[16] = version;
    header[17] = sourceByte_;
    // The 16-bit length goes into bytes 18 and 19 in network byte order; the cast keeps only the
    // low 16 bits.
    uint16_t len16 = htons(static_cast<uint16_t>(outLength));
    memcpy(header + 18, &len16, 2);
    // The counter is read and advanced under sendLock_, and it advances only when both frames were
    // queued, so sent messages carry consecutive numbers.
    uint32_t counter = htonl(messageCounter_);
    memcpy(header + 20, &counter, 4);
    if (socket && zmq_send(socket, header, sizeof(header), ZMQ_SNDMORE) >= 0 &&
        zmq_send(socket, out, outLength, 0) >= 0) {
      messageCounter_++;
      sent = true;
    }
  }
  free(compressed);
  return sent;
}

void ZMQExporter::sendHello() {
  static const char hello[] = "Hello, this is vesk!";
  // A publisher drops what it sends before a subscription arrived: give the
  // collector up to a second to subscribe, then greet it either way.
  zmq_pollitem_t item = {eventSocket_, 0, ZMQ_POLLIN, 0};
  // Each subscription arrives as a message on the XPUB socket; they are drained so they do not
  // pile up. The greeting goes out even after the second has passed with no subscriber.
  if (eventSocket_ && zmq_poll(&item, 1, 1000) > 0) {
    char subscription[256];
    while (zmq_recv(eventSocket_, subscription, sizeof(subscription), ZMQ_DONTWAIT) >= 0) {
    }
  }
  // sizeof counts the terminating NUL, so it is sent as part of the payload.
  send(hello, sizeof(hello), "hello", eventSocket_, 2);
}

bool ZMQExporter::sendEvent(const char *text, uint32_t length) {
  VESK_LOG(TRACE_DEBUG, "%.*s", static_cast<int>(length), text);
  return send(text, length, "event", eventSocket_, 2);
}

template <typename Write>
void ZMQExporter::addRecord(Write write) {
  std::lock_guard<std::mutex> lock(batchLock_);
  if (!recordsReady_) return;
  // At most two passes: the second starts from an empty batch, where batchCount_ == 0 always ends
  // the loop, so a record larger than the limit is still sent alone.
  for (int attempt = 0; attempt < 2; attempt++) {
    oxlo_recbuf_save_state(&records_);
    // The record separator is written only between records, never before the first one of a batch.
    if (batchCount_ > 0) oxlo_recbuf_end_record(&records_);
    write();
    uint32_t len = 0;
    oxlo_recbuf_output(&records_, &len);
    // Keep room for the compression header of a JSON payload.
    uint32_t limit = useTLV_ || payloadLimit_ < 128 ? payloadLimit_ : payloadLimit_ - 64;
    if (len <= limit || batchCount_ == 0) break;
    // The record does not fit beside the others: send them, then write it
    // again as the first of a new batch.
    oxlo_recbuf_restore_state(&records_);
    flushLocked();
  }
  batchCount_++;
  // configuration.flush sends each record as soon as it is added, in batches of one.
  if (batchCount_ >= ZMQ_BATCH_FLOWS || configuration.flush) flushLocked();
}

void ZMQExporter::exportFlow(Flow *flow, oxlo_module *module) {
  addRecord([&]() { flow->serialize(&records_, module); });
}

void ZMQExporter::exportConntrackFlow(uint32_t start, uint32_t stop, uint8_t l4Protocol,
                                      uint8_t ipVersion, const void *source,
                                      const void *destination, uint16_t sourcePort,
                                      uint16_t destinationPort, uint64_t originPackets,
                                      uint64_t originBytes, uint64_t replyPackets,
                                      uint64_t replyBytes, uint32_t timeout) {
  // A connection that carried no packet either way is not exported.
  if (originPackets == 0 && replyPackets == 0) return;
  addRecord([&]() {
    oxlo_recbuf *s = &records_;
    // The 64-bit counters are stored as 32-bit values, keeping only the low 32 bits.
    oxlo_recbuf_put_id_u32(s, ExportKey::kInitiatorOctets, static_cast<uint32_t>(originBytes));
    oxlo_recbuf_put_id_u32(s, ExportKey::kInitiatorPackets, static_cast<uint32_t>(originPackets));
    oxlo_recbuf_put_id_u32(s, ExportKey::kResponderOctets, static_cast<uint32_t>(replyBytes));
    oxlo_recbuf_put_id_u32(s, ExportKey::kResponderPackets, static_cast<uint32_t>(replyPackets));
    if (start != 0) oxlo_recbuf_put_id_u32(s, ExportKey::kFirstSwitched, start);
    // A stop time of 0 is replaced by the current time; a start time of 0 is left out.
    oxlo_recbuf_put_id_u32(s, ExportKey::kLastSwitched,
                           stop ? stop : static_cast<uint32_t>(time(nullptr)));
    // Any version other than 6 is reported as 4.
    oxlo_recbuf_put_id_u32(s, ExportKey::kIpVersion, ipVersion == 6 ? 6 : 4);
    ExportKey::putAddresses(s, ipVersion, static_cast<const uint8_t *>(source),
                            static_cast<const uint8_t *>(destination));
    oxlo_recbuf_put_id_u32(s, ExportKey::kL4SourcePort, sourcePort);
    oxlo_recbuf_put_id_u32(s, ExportKey::kL4DestinationPort, destinationPort);
    oxlo_recbuf_put_id_u32(s, ExportKey::kProtocol, l4Protocol);
    oxlo_recbuf_put_id_u32(s, ExportKey::kSourceId, configuration.uniqueSourceId);
    oxlo_recbuf_put_id_u32(s, ExportKey::kFlowInactiveTimeout, timeout);
    oxlo_recbuf_put_id_u32(s, ExportKey::kExporterIpv4Address, configuration.localAddress);
  });
}

void ZMQExporter::flushLocked() {
  if (batchCount_ == 0 || !recordsReady_) return;
  uint32_t len = 0;
  char *out = oxlo_recbuf_output(&records_, &len);
  // The version byte tells the format: 3 for TLV, 2 for JSON, which is also the only one send()
  // may compress.
  bool sent = out && send(out, len, "flow", flowSocket_, useTLV_ ? 3 : 2);
  if (sent)
    flowsSent_ += batchCount_;
  else
    flowsFailed_ += batchCount_;
  // The buffer is reset and the count cleared whether or not sending worked, so a failed batch is
  // counted in flowsFailed_ and not retried.
  oxlo_recbuf_reset(&records_);
  batchCount_ = 0;
}

void ZMQExporter::flush() {
  std::lock_guard<std::mutex> lock(batchLock_);
  flushLocked();
}

void ZMQExporter::tick(uint32_t now) {
  std::lock_guard<std::mutex> lock(batchLock_);
  // The test is strict, so a flush happens once now has passed the deadline: with nextFlush_ 1005,
  // now 1005 does nothing, while now 1006 flushes and sets 1011.
  if (nextFlush_ < now) {
    flushLocked();
    nextFlush_ = now + 5;
  }
}
