#include "Mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Log.h"

Mutex::Mutex() : locked(0), lockerLine(0), unlockerLine(0), locks(0), unlocks(0) {
  // Error checking: with the default kind, unlocking a mutex this thread
  // does not hold is undefined (it lets the next locker in while the holder
  // still works) and returns 0; here it fails and is reported.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  lockerTag[0] = unlockerTag[0] = '\0';
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex); }

static void copyTag(char (&to)[64], const char *tag) { snprintf(to, sizeof(to), "%s", tag ? tag : ""); }

void Mutex::lock(const char *tag, int line) {
  errno = 0;
  int rc = pthread_mutex_lock(&mutex);
  int error = errno;
  {
    std::lock_guard<std::mutex> guard(books);
    if (rc == 0) locked = 1;
    copyTag(lockerTag, tag);
    lockerLine = line;
    locks++;
  }
  if (rc != 0)
    VESK_LOG(TRACE_WARNING, "pthread_mutex_lock() returned %d [%s][errno=%d]", rc, strerror(rc),
             error);
}

void Mutex::unlock(const char *tag, int line) {
  int rc, error;
  {
    // The flag is cleared before the next holder's lock can set it: that
    // lock waits here for its own record.
    std::lock_guard<std::mutex> guard(books);
    errno = 0;
    rc = pthread_mutex_unlock(&mutex);
    error = errno;
    if (rc == 0) locked = 0;
    copyTag(unlockerTag, tag);
    unlockerLine = line;
    unlocks++;
  }
  if (rc != 0)
    VESK_LOG(TRACE_WARNING, "pthread_mutex_unlock() returned %d [%s][errno=%d]", rc,
             strerror(rc), error);
}

std::string Mutex::lastLocker() const {
  std::lock_guard<std::mutex> guard(books);
  return lockerTag;
}

int Mutex::lastLockerLine() const {
  std::lock_guard<std::mutex> guard(books);
  return lockerLine;
}

std::string Mutex::lastUnlocker() const {
  std::lock_guard<std::mutex> guard(books);
  return unlockerTag;
}

int Mutex::lastUnlockerLine() const {
  std::lock_guard<std::mutex> guard(books);
  return unlockerLine;
}

uint64_t Mutex::numLocks() const {
  std::lock_guard<std::mutex> guard(books);
  return locks;
}

uint64_t Mutex::numUnlocks() const {
  std::lock_guard<std::mutex> guard(books);
  return unlocks;
}
