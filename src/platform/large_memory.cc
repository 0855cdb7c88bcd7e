#include "platform/large_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace weft {

namespace {

// A block taken from the host directly, so that a freed block goes back at
// once and only blocks touched are ever resident, placed on a boundary of
// its own size and offered to the host as one huge page, so that walks over
// a table in no order of its records miss the address translation cache
// less; nullptr when the host has none left.
void* map_block() {
  void* area = mmap(nullptr, 2 * kLargeBlockBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t block = (start + kLargeBlockBytes - 1) & ~uintptr_t(kLargeBlockBytes - 1);
  // The mapping beyond the aligned block goes back at once.
  if (block > start) munmap(area, block - start);
  const uintptr_t end = start + 2 * kLargeBlockBytes;
  if (end > block + kLargeBlockBytes) {
    munmap(reinterpret_cast<void*>(block + kLargeBlockBytes), end - block - kLargeBlockBytes);
  }
  (void)madvise(reinterpret_cast<void*>(block), kLargeBlockBytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(block);
}

// Blocks made resident ahead of need.  The host's first touch of fresh
// memory (finding a page and zero-filling it) is a large share of a run's
// time, so a helper thread keeps a few blocks touched and ready, and the
// program takes them as it grows.  Never destroyed: the helper may still
// wait on them as the process ends.
constexpr int kReadyBlocks = 4;

struct ReadyBlocks {
  std::mutex lock;
  std::condition_variable wanted;
  void* blocks[kReadyBlocks] = {};
  int count = 0;
  bool started = false;
  bool stopped = false;  // stop_preparing_large_blocks, or the host refused a block
};

ReadyBlocks& ready_blocks() {
  static ReadyBlocks* const ready = new ReadyBlocks;
  return *ready;
}

// Writes a zero into every small page of the block, so that the host backs
// all of it now; the block still reads as zeros.
void touch_block(void* block) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(block);
  for (size_t i = 0; i < kLargeBlockBytes; i += 4096) bytes[i] = 0;
}

void prepare_blocks() {
  ReadyBlocks& ready = ready_blocks();
  std::unique_lock<std::mutex> held(ready.lock);
  for (;;) {
    ready.wanted.wait(held, [&] { return ready.stopped || ready.count < kReadyBlocks; });
    if (ready.stopped) return;
    held.unlock();
    void* block = map_block();
    if (block != nullptr) touch_block(block);
    held.lock();
    if (block == nullptr || ready.stopped) {
      if (block != nullptr) munmap(block, kLargeBlockBytes);
      ready.stopped = true;
      return;
    }
    ready.blocks[ready.count++] = block;
  }
}

// A ready block, starting the helper at the first call; nullptr when none is
// ready (or there is no helper: a host with one processor gains nothing).
void* take_ready_block() {
  ReadyBlocks& ready = ready_blocks();
  std::lock_guard<std::mutex> held(ready.lock);
  if (!ready.started) {
    ready.started = true;
    if (std::thread::hardware_concurrency() < 2) {
      ready.stopped = true;
    } else {
      try {
        std::thread(prepare_blocks).detach();
      } catch (const std::system_error&) {
        ready.stopped = true;
      }
    }
  }
  if (ready.count == 0) return nullptr;
  void* block = ready.blocks[--ready.count];
  ready.wanted.notify_one();
  return block;
}

}  // namespace

void* large_block_alloc() {
  if (void* block = take_ready_block()) return block;
  return map_block();
}

void large_block_free(void* block) {
  if (block != nullptr) munmap(block, kLargeBlockBytes);
}

void stop_preparing_large_blocks() {
  ReadyBlocks& ready = ready_blocks();
  std::lock_guard<std::mutex> held(ready.lock);
  ready.started = true;
  ready.stopped = true;
  while (ready.count > 0) munmap(ready.blocks[--ready.count], kLargeBlockBytes);
  ready.wanted.notify_one();
}

bool move_ready_block(void* to) {
  void* block = take_ready_block();
  if (block == nullptr) return false;
  if (mremap(block, kLargeBlockBytes, kLargeBlockBytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) ==
      MAP_FAILED) {
    munmap(block, kLargeBlockBytes);
    return false;
  }
  return true;
}

}  // namespace weft

// The sanitizers keep the allocations of new and delete to themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WEFT_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WEFT_OWN_NEW 0
#endif
#endif
#ifndef WEFT_OWN_NEW
#define WEFT_OWN_NEW 1
#endif

#if WEFT_OWN_NEW

namespace {

// Allocations of a huge page or more (the sorting and staging buffers of
// the index builds, the thread walk, the output) are placed in an address
// range reserved at the first of them, each on a huge page boundary of its
// own, and their whole huge pages are offered to the host as such: a fresh
// huge page costs one fault where small pages cost 512.  The tail shorter
// than a huge page stays in small pages.  A freed allocation goes back to
// the host at once, as the C library gives back its own large blocks.  Once
// the range is used up, or when it cannot be had, allocations come from
// the C library again.
constexpr size_t kHugePage = weft::kLargeBlockBytes;
constexpr size_t kSmallPage = 4096;
constexpr size_t kReservedBytes = size_t(1) << 34;
constexpr size_t kReservedPages = kReservedBytes / kHugePage;

// Per huge page of the range, the length mapped for the allocation that
// starts there, in small pages.
std::atomic<uint32_t> g_mapped_pages[kReservedPages];
std::atomic<size_t> g_next_page{0};
// The range's start, 0 until the first huge allocation has reserved it.
std::atomic<uintptr_t> g_huge_base{0};

// The range's start, reserved at the first call; 0 when it cannot be had.
uintptr_t huge_base() {
  static const uintptr_t base = [] {
    void* area = mmap(nullptr, kReservedBytes + kHugePage, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return uintptr_t(0);
    const uintptr_t start =
        (reinterpret_cast<uintptr_t>(area) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    g_huge_base.store(start);
    return start;
  }();
  return base;
}

bool in_huge_range(const void* p) {
  const uintptr_t base = g_huge_base.load(std::memory_order_relaxed);
  return base != 0 && reinterpret_cast<uintptr_t>(p) - base < kReservedBytes;
}

// n bytes (at least a huge page) from the range, or nullptr.
void* huge_alloc(size_t n) {
  const uintptr_t base = huge_base();
  if (base == 0) return nullptr;
  const size_t pages = (n + kHugePage - 1) / kHugePage;
  const size_t first = g_next_page.fetch_add(pages);
  if (first + pages > kReservedPages) return nullptr;
  const size_t length = (n + kSmallPage - 1) & ~(kSmallPage - 1);
  void* at = reinterpret_cast<void*>(base + first * kHugePage);
  if (mmap(at, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
      MAP_FAILED) {
    return nullptr;
  }
  (void)madvise(at, n / kHugePage * kHugePage, MADV_HUGEPAGE);
  // Whole huge pages come from the blocks made ready ahead while there are any.
  for (size_t i = 0; i < n / kHugePage; ++i) {
    if (!weft::move_ready_block(static_cast<uint8_t*>(at) + i * kHugePage)) break;
  }
  g_mapped_pages[first].store(static_cast<uint32_t>(length / kSmallPage));
  return at;
}

// Gives a huge allocation's memory back, keeping its addresses reserved so
// that no other mapping lands among them.
void huge_free(void* p) {
  const size_t first =
      (reinterpret_cast<uintptr_t>(p) - g_huge_base.load(std::memory_order_relaxed)) / kHugePage;
  const size_t length = size_t(g_mapped_pages[first].exchange(0)) * kSmallPage;
  (void)mmap(p, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

void* allocate(size_t n) {
  if (n >= kHugePage) {
    if (void* p = huge_alloc(n)) return p;
  }
  while (true) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (in_huge_range(p)) {
    huge_free(p);
  } else {
    std::free(p);
  }
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

#endif
