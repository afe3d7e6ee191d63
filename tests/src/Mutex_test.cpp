/*
 * Tests for Mutex, which records the tag and line of the last lock and unlock call, counts both
 * kinds of call and keeps a locked flag. When a pthread call fails, it prints a WARNING line with
 * the return code and its text to standard output, and the tests read that line back through
 * gtest's stdout capture. The calls are still recorded and counted when they fail. The last test
 * checks that PackageCache::packageFile takes and releases the cache's lock exactly once, under
 * its own tag.
 */
#include "Mutex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "PackageCache.h"

namespace {

// Runs `run` with standard output captured and returns what it printed. The global trace is
// created once and set to TRACE_NORMAL so the mutex's warnings are actually printed.
std::string captured(const std::function<void()> &run) {
  if (!trace) trace = new Log();
  trace->setLevel(TRACE_NORMAL);
  testing::internal::CaptureStdout();
  run();
  return testing::internal::GetCapturedStdout();
}

TEST(Mutex, records_tag_and_line_counts_calls_and_keeps_the_locked_flag) {
  Mutex m;
  EXPECT_FALSE(m.isLocked());
  m.lock("cache", 10);
  EXPECT_TRUE(m.isLocked());
  EXPECT_EQ(m.lastLocker(), "cache");
  EXPECT_EQ(m.lastLockerLine(), 10);
  m.unlock("cache-done", 20);
  EXPECT_FALSE(m.isLocked());
  EXPECT_EQ(m.lastUnlocker(), "cache-done");
  EXPECT_EQ(m.lastUnlockerLine(), 20);
  EXPECT_EQ(m.numLocks(), 1u);
  EXPECT_EQ(m.numUnlocks(), 1u);

  // Tags are cut to 63 characters; none is an empty tag.
  m.lock(std::string(200, 't').c_str(), 30);
  // A 200-character tag is kept as its first 63 characters.
  EXPECT_EQ(m.lastLocker(), std::string(63, 't'));
  // A null tag is stored as an empty string, and the call still counts.
  m.unlock(nullptr, 40);
  EXPECT_EQ(m.lastUnlocker(), "");
  EXPECT_EQ(m.numLocks(), 2u);
}

// Unlocking a mutex nobody holds, or one another thread holds, fails and
// says so; the call is still recorded and counted, and the holder keeps it.
TEST(Mutex, unlocking_a_mutex_not_held_is_logged_and_leaves_the_holder_alone) {
  Mutex m;
  std::string out = captured([&] { m.unlock("stray", 7); });
  // The pthread call returns its error code instead of setting errno, so the message shows the
  // code next to errno=0.
  EXPECT_NE(out.find("WARNING: pthread_mutex_unlock() returned 1 [Operation not permitted][errno=0]"),
            std::string::npos)
      << out;
  EXPECT_EQ(m.lastUnlocker(), "stray");
  EXPECT_EQ(m.lastUnlockerLine(), 7);
  EXPECT_EQ(m.numUnlocks(), 1u);
  EXPECT_FALSE(m.isLocked());

  m.lock("holder", 1);
  // An unlock from a thread that does not hold the mutex fails, and the locked flag stays set for
  // the holder.
  out = captured([&] { std::thread([&] { m.unlock("other thread", 2); }).join(); });
  EXPECT_NE(out.find("pthread_mutex_unlock() returned 1 "), std::string::npos) << out;
  EXPECT_TRUE(m.isLocked());
  m.unlock("holder", 3);
  EXPECT_FALSE(m.isLocked());

  // Locking it twice from one thread fails instead of hanging.
  m.lock("first", 4);
  // The second lock from the same thread fails instead of hanging. It still overwrites lastLocker,
  // and a single unlock afterwards releases the mutex.
  out = captured([&] { m.lock("again", 5); });
  EXPECT_NE(out.find("WARNING: pthread_mutex_lock() returned 35 [Resource deadlock avoided]"),
            std::string::npos)
      << out;
  EXPECT_EQ(m.lastLocker(), "again");
  EXPECT_TRUE(m.isLocked());
  m.unlock("first", 6);
}

TEST(Mutex, excludes_concurrent_holders) {
  Mutex m;
  long counter = 0;
  std::vector<std::thread> threads;
  // Four threads times 10000 iterations: counter reaches 40000 only if no two increments overlap,
  // and both call counts must match it exactly.
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; i++) {
        m.lock("w", __LINE__);
        counter++;
        m.unlock("w", __LINE__);
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(m.numLocks(), 40000u);
  EXPECT_EQ(m.numUnlocks(), 40000u);
  EXPECT_FALSE(m.isLocked());
}

TEST(Mutex, the_package_cache_locks_with_the_tag_packageFile) {
  PackageCache &cache = PackageCache::instance();
  // The cache is a shared singleton that other tests may already have locked, so its counts are
  // compared against their values before the call.
  uint64_t locks = cache.lock().numLocks();
  // A path that does not exist still takes exactly one lock and unlock pair.
  cache.packageFile("/tmp/vesk-mutex-test-no-such-program");
  EXPECT_EQ(cache.lock().numLocks(), locks + 1);
  EXPECT_EQ(cache.lock().numUnlocks(), locks + 1);
  EXPECT_EQ(cache.lock().lastLocker(), "packageFile");
  EXPECT_EQ(cache.lock().lastUnlocker(), "packageFile");
  EXPECT_FALSE(cache.lock().isLocked());
}

}  // namespace
