/*
 * Formats and writes the process's log lines. writeLine does the ordinary path: it checks the
 * trace level and this thread's mute depth, formats the message within the caller's Limits, drops
 * trailing newlines and escapes control bytes. It then adds local time, the file's base name and
 * line, writes the whole line to stdout in one call, and also sends errors and warnings to syslog.
 * logFromSignal builds the same layout by hand with putText and putNumber and a raw write, using
 * the UTC offset that ordinary calls keep fresh. startupError logs and then echoes to stderr.
 */
#include "Log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

// Stays null until main or Log::instance sets it; the macros write nothing while it is null.
Log *trace = nullptr;

// Room for the larger of the two limits; a call cuts at its own.
static const size_t kMessageSize = Log::kPolicy.message;
static const size_t kLineSize = Log::kPolicy.line;
static_assert(Log::kApplication.message <= kMessageSize && Log::kApplication.line <= kLineSize,
              "the buffers hold either limit");
static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Mute depth of this thread (see Log::Muted).
static thread_local unsigned muted = 0;

// A depth rather than a flag, so nested Muted objects unmute only when the outermost ends.
// logFromSignal does not look at it.
Log::Muted::Muted() { muted++; }
Log::Muted::~Muted() { muted--; }

// Seeds the offset so that a signal arriving before any ordinary log call still prints local time;
// it stays 0 if localtime_r fails.
Log::Log() : level_(TRACE_NORMAL), utcOffset_(0) {
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm)) utcOffset_ = tm.tm_gmtoff;
}

// Example: setLevel(12) stores 9.
void Log::setLevel(unsigned level) { level_ = static_cast<uint8_t>(level > 9 ? 9 : level); }

Log *Log::instance() {
  static std::mutex creating;
  // Serialises creation, so threads calling at once get one Log rather than several.
  std::lock_guard<std::mutex> guard(creating);
  if (!trace) trace = new Log();
  return trace;
}

// i counts input bytes, escaped or not. If the loop stopped on maxChars rather than the NUL,
// text[i] is nonzero and "..." marks the cut: "abcd" with maxChars 3 gives "abc...". '\\' is
// escaped too, so a literal "\x41" in the input cannot pass for an escape.
std::string Log::printable(const char *text, size_t maxChars) {
  std::string out;
  if (!text) return out;
  size_t i = 0;
  for (; text[i] && i < maxChars; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E || c == '\\') {
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text[i]) out += "...";
  return out;
}

// A log line is one line of text whatever a message quotes: control bytes
// (a newline or escape sequence from a pushed file, say) become "\xNN".
static void escapeControls(const char *in, char *out, size_t size) {
  size_t o = 0;
  // A plain byte needs its own byte plus the NUL. An escape needs four, and o + 5 < size keeps
  // room for the NUL. An escape that does not fit ends the output rather than being split. Unlike
  // printable, bytes above 0x7F pass through unchanged.
  for (; *in && o + 1 < size; in++) {
    unsigned char c = static_cast<unsigned char>(*in);
    if (c >= 0x20 && c != 0x7F) {
      out[o++] = static_cast<char>(c);
    } else if (o + 5 < size) {
      snprintf(out + o, 5, "\\x%02X", c);
      o += 4;
    } else {
      break;
    }
  }
  out[o] = '\0';
}

static const char *baseName(const char *path) {
  if (!path) return "";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static const char *prefixOf(int level) {
  if (level == TRACE_ERROR) return "ERROR: ";
  if (level == TRACE_WARNING) return "WARNING: ";
  return "";
}

void Log::log(int level, const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(kApplication, level, file, line, format, args);
  va_end(args);
}

void Log::policyLog(int level, const char *file, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(kPolicy, level, file, line, format, args);
  va_end(args);
}

void Log::writeLine(const Limits &limits, int level, const char *file, int line, const char *format,
                    va_list args) {
  uint8_t current = getLevel();
  // Smaller levels are more severe: a message is written only when its level is at most the
  // current one. At TRACE_NORMAL (2), TRACE_DEBUG (3) lines are dropped.
  if (current == 0 || current < level || muted) return;

  char message[kMessageSize];
  int n = vsnprintf(message, limits.message, format, args);
  // vsnprintf returns the length it would have written. Example: with a limit of 4096 and n =
  // 5000, len is 4095, the last byte the buffer holds. A formatting error gives an empty message.
  size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < limits.message ? n : limits.message - 1);
  message[len] = '\0';
  while (len > 0 && message[len - 1] == '\n') message[--len] = '\0';
  char escaped[kMessageSize];
  // Escaping can lengthen the text, so the escaped copy is cut again at the same limit.
  escapeControls(message, escaped, limits.message);

  char stamp[64];
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm)) {
    strftime(stamp, sizeof(stamp), "%d/%b/%Y %H:%M:%S", &tm);
    utcOffset_.store(tm.tm_gmtoff, std::memory_order_relaxed);
  } else {
    stamp[0] = '\0';
  }

  // The newline is part of the buffer so the whole line goes out in one write.
  char out[kLineSize + 1];
  int w = snprintf(out, limits.line, "%s [%s:%d] %s%s", stamp, baseName(file), line,
                   prefixOf(level), escaped);
  // outLen is at most limits.line - 1, so the newline written next always lands inside the buffer.
  size_t outLen = w < 0 ? 0 : (static_cast<size_t>(w) < limits.line ? w : limits.line - 1);
  out[outLen] = '\n';
  fwrite(out, 1, outLen + 1, stdout);
  fflush(stdout);

  if (level <= TRACE_WARNING) {
    // The newline is swapped for a NUL, and syslog gets the text from the first '[' on, without
    // the local time stamp.
    out[outLen] = '\0';
    const char *bracket = strchr(out, '[');
    syslog(level == TRACE_ERROR ? LOG_ERR : LOG_WARNING, "%s", bracket ? bracket : out);
  }
}

// Minimal formatting helpers for the signal-safe path.
static size_t putText(char *buf, size_t pos, size_t cap, const char *text) {
  while (*text && pos < cap) buf[pos++] = *text++;
  return pos;
}

// Digits are collected in reverse and zero-padded to width: 7 with width 2 gives "07". The
// magnitude is negated as unsigned, so the most negative long does not overflow.
static size_t putNumber(char *buf, size_t pos, size_t cap, long value, int width) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  unsigned long v = negative ? -static_cast<unsigned long>(value) : value;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 23);
  while (n < width && n < 23) digits[n++] = '0';
  if (negative && pos < cap) buf[pos++] = '-';
  while (n > 0 && pos < cap) buf[pos++] = digits[--n];
  return pos;
}

void Log::logFromSignal(int level, const char *file, int line, const char *message) const {
  uint8_t current = getLevel();
  if (current == 0 || current < level) return;

  // Civil date from days since the epoch (proleptic Gregorian calendar).
  long secs = static_cast<long>(time(nullptr)) + utcOffset_.load(std::memory_order_relaxed);
  // C division truncates toward zero, so a time before the epoch gives a negative rem, corrected
  // next.
  long days = secs / 86400, rem = secs % 86400;
  // Example: secs = -1 gives days 0 and rem -1, which becomes days -1 and rem 86399, the last
  // second of the previous day.
  if (rem < 0) { rem += 86400; days--; }
  long z = days + 719468;
  // Subtracting before the division makes it round down for negative z, as the line above does for
  // rem.
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March: 0 to 9 give 3 to 12, while 10 and 11 give 1 and 2. Those two
  // belong to the following year, so they add 1 to year.
  long month = mp < 10 ? mp + 3 : mp - 9;
  long year = yoe + era * 400 + (month <= 2);

  char out[512];
  // One byte is kept back, so the newline appended after the last putText always fits.
  const size_t cap = sizeof(out) - 1;
  size_t pos = putNumber(out, 0, cap, day, 2);
  pos = putText(out, pos, cap, "/");
  pos = putText(out, pos, cap, kMonths[month - 1]);
  pos = putText(out, pos, cap, "/");
  pos = putNumber(out, pos, cap, year, 4);
  pos = putText(out, pos, cap, " ");
  pos = putNumber(out, pos, cap, rem / 3600, 2);
  pos = putText(out, pos, cap, ":");
  pos = putNumber(out, pos, cap, rem / 60 % 60, 2);
  pos = putText(out, pos, cap, ":");
  pos = putNumber(out, pos, cap, rem % 60, 2);
  pos = putText(out, pos, cap, " [");
  pos = putText(out, pos, cap, baseName(file));
  pos = putText(out, pos, cap, ":");
  pos = putNumber(out, pos, cap, line, 1);
  pos = putText(out, pos, cap, "] ");
  pos = putText(out, pos, cap, prefixOf(level));
  pos = putText(out, pos, cap, message);
  out[pos++] = '\n';
  // The result is ignored: a signal handler has no way to report a failed write.
  ssize_t rc = write(STDOUT_FILENO, out, pos);
  (void)rc;
}

// The message is formatted once, at the application's limit. It is logged (and so dropped at level
// 0) and also written to stderr in every case. stdout is flushed first so that, on a shared
// terminal, the log line comes out before the stderr one.
void Log::startupError(const char *file, int line, const char *format, ...) {
  char message[kApplication.message];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  log(TRACE_ERROR, file, line, "%s", message);
  char escaped[kApplication.message];
  escapeControls(message, escaped, sizeof(escaped));
  fflush(stdout);
  fprintf(stderr, "vesk: %s\n", escaped);
  fflush(stderr);
}
