// operator new and delete replaced, to count allocations. Nothing else lives in
// this file, so no allocation and release are ever inlined together.
#include "AllocCount.h"

#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> g_qwOwn{0};
// Both atomics are constant-initialized, so allocations made by static constructors before main
// already find a counter.
std::atomic<std::atomic<uint64_t> *> g_pCounter{&g_qwOwn};

void *Allocate(std::size_t cb) {
  g_pCounter.load(std::memory_order_relaxed)->fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the throwing forms would report as bad_alloc; a zero-size
  // request therefore takes one byte.
  return std::malloc(cb == 0 ? 1 : cb);
}
}  // namespace

uint64_t bench::Allocations() { return g_pCounter.load()->load(); }

// The count is not carried over, so a difference of two Allocations() readings means something
// only without a switch between them. The counter must outlive its use here.
void bench::CountAllocationsInto(std::atomic<uint64_t> *pCounter) {
  g_pCounter.store(pCounter != nullptr ? pCounter : &g_qwOwn);
}

void *operator new(std::size_t cb) {
  if (void *p = Allocate(cb)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t cb) {
  if (void *p = Allocate(cb)) return p;
  throw std::bad_alloc();
}
void *operator new(std::size_t cb, const std::nothrow_t &) noexcept { return Allocate(cb); }
void *operator new[](std::size_t cb, const std::nothrow_t &) noexcept { return Allocate(cb); }
// Every form frees what malloc gave; releases leave the count unchanged.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
