/* A process-private mutex that remembers who last locked and unlocked it
 * (a tag and a source line each) and counts the calls, so that a lock that
 * hangs can be traced to its holder. A failed lock or unlock is logged and
 * does not throw. */
#ifndef VESK_MUTEX_H
#define VESK_MUTEX_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;

  // Clear errno, lock (unlock); a failure is logged as a warning with the
  // result, its text and errno. Either way the tag (up to 63 characters)
  // and line are recorded and the call is counted.
  void lock(const char *tag, int line);
  void unlock(const char *tag, int line);

  bool isLocked() const { return locked.load() != 0; }
  std::string lastLocker() const;
  int lastLockerLine() const;
  std::string lastUnlocker() const;
  int lastUnlockerLine() const;
  uint64_t numLocks() const;
  uint64_t numUnlocks() const;

 private:
  pthread_mutex_t mutex;
  std::atomic<uint8_t> locked;
  // Guards the records, which a failed call writes without holding the
  // mutex; never held while waiting for the mutex.
  mutable std::mutex books;
  char lockerTag[64];
  int lockerLine;
  char unlockerTag[64];
  int unlockerLine;
  uint64_t locks, unlocks;
};

#endif
