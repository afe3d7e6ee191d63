// What stops a queue from being set up is thrown as a VeskError, which main
// reports and turns into its exit status, instead of ending the process from
// inside a constructor (and skipping main's clean-up): shown here with the
// engine's allocations failing while the queue's parts are made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "FlowExport.h"
#include "NetfilterInterface.h"
#include "PacketPath.h"
#include "RulesLoader.h"
#include "VeskError.h"
#include "oxlo_memory.h"

namespace {

bool failAllocations = false;
void *testAlloc(size_t size) { return failAllocations ? nullptr : malloc(size); }
void *testCalloc(size_t count, size_t size) {
  return failAllocations ? nullptr : calloc(count, size);
}
void *testRealloc(void *p, size_t size) { return failAllocations ? nullptr : realloc(p, size); }
void *testAlignedAlloc(size_t alignment, size_t size) {
  return failAllocations ? nullptr
                         : aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
// Installed before any module exists, as the hooks require.
const bool hooksInstalled = [] {
  oxlo_set_memory_hooks(testAlloc, free, testCalloc, testRealloc, testAlignedAlloc, free, nullptr,
                        nullptr);
  return true;
}();

struct FailingAllocations {
  FailingAllocations() { failAllocations = true; }
  ~FailingAllocations() { failAllocations = false; }
};

std::string errorOf(const std::function<void()> &make) {
  try {
    make();
  } catch (const VeskError &e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(StartupErrors, engine_that_cannot_be_built_is_thrown_to_the_caller) {
  std::string error;
  {
    FailingAllocations failing;
    error = errorOf([] { NetfilterInterface queue(NetfilterInterface::Unbound{}, 0, nullptr); });
  }
  EXPECT_EQ(error, "Global structure initialization failed");
}

TEST(StartupErrors, flow_table_that_cannot_be_allocated_is_thrown_to_the_caller) {
  RulesLoader loader(0);
  FlowExport exports(0, nullptr);
  std::string error;
  {
    FailingAllocations failing;
    error = errorOf([&] { PacketPath path(0, loader.handOff(), exports); });
  }
  EXPECT_EQ(error, "Unable to allocate flow hash");
  // Once memory is back the same parts make a queue.
  EXPECT_NO_THROW(PacketPath(0, loader.handOff(), exports));
}

}  // namespace
