// The program's threads share one heap, and memory freed in it goes back to the system. This test
// program starts no thread before these tests, so the heaps it counts are the ones
// share_one_heap leaves. The sanitizers bring their own allocator: nothing to check there.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_core/freed_memory.h"

namespace brindlex {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
constexpr bool kOwnAllocator = __has_feature(address_sanitizer);
#else
constexpr bool kOwnAllocator = false;
#endif

std::size_t heap_count() {
  char* buffer = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  if (out == nullptr) return 0;
  malloc_info(0, out);
  std::fclose(out);
  const std::string info(buffer, size);
  std::free(buffer);
  std::size_t count = 0;
  for (auto at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++count;
  return count;
}

long resident_anonymous_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return 0;
}

TEST(FreedMemory, ThreadsAllocateFromOneHeap) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator";
  share_one_heap();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      std::vector<std::string> blocks;
      for (int i = 0; i < 1000; ++i) blocks.emplace_back(200, 'x');
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(heap_count(), 1u);
}

// Blocks freed between blocks still in use cannot shrink the heap's end; the trim gives their
// pages back all the same.
TEST(FreedMemory, FreedBlocksBetweenLiveOnesGoBack) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator";
  constexpr std::size_t kBlocks = 1000, kBlockBytes = 64 * 1024;  // below the mmap threshold
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(std::malloc(kBlockBytes));
    auto* bytes = static_cast<volatile char*>(blocks.back());
    for (std::size_t at = 0; at < kBlockBytes; at += 4096) bytes[at] = 1;  // resident
  }
  for (std::size_t i = 0; i < kBlocks; i += 2) std::free(blocks[i]);  // every other one: 32 MiB
  const long before = resident_anonymous_kib();
  return_freed_memory();
  const long after = resident_anonymous_kib();
  for (std::size_t i = 1; i < kBlocks; i += 2) std::free(blocks[i]);
  EXPECT_GT(before - after, 16 * 1024) << "KiB resident before " << before << ", after " << after;
}

}  // namespace
}  // namespace brindlex
