// The replaced global allocation functions. In a file of their own, so that no
// call of them is inlined next to a matching free.

#include "AllocHook.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Gate for the hook: Arm stores it last with release and ShouldFail loads it with acquire, so a
// thread that sees true also sees the plain, non-atomic settings below.
std::atomic<bool> g_bArmed{false};
std::atomic<long> g_lCount{0};   // allocations numbered since Arm
std::atomic<long> g_lFailed{0};  // allocations failed since Arm
long g_lFailAt = 0;              // the first allocation to fail
bool g_bFromNOn = false;         // every allocation from g_lFailAt on fails
bool g_bThisThreadOnly = true;
std::thread::id g_armedThread;   // the arming thread, when g_bThisThreadOnly

// ORVANE_ALLOC_TRACE=1 prints the stack of every failed allocation, to find
// which allocation point a finding belongs to.
bool TraceWanted() {
  // The environment is read once, at the first failed allocation; setting the variable after that
  // changes nothing.
  static const bool bTrace = std::getenv("ORVANE_ALLOC_TRACE") != nullptr;
  return bTrace;
}

// Runs inside operator new, so it prints through backtrace_symbols_fd, which writes straight to
// the descriptor, where backtrace_symbols would call malloc for its result.
void Trace(long n) {
  void *frames[32];
  const int cFrames = backtrace(frames, 32);
  std::fprintf(stderr, "allocation %ld failed here:\n", n);
  backtrace_symbols_fd(frames, cFrames, STDERR_FILENO);
}

// True when this allocation is to fail.
bool ShouldFail() {
  if (!g_bArmed.load(std::memory_order_acquire)) return false;
  // Must come before the numbering, or allocations of other threads would use up numbers and shift
  // the failing one.
  if (g_bThisThreadOnly && std::this_thread::get_id() != g_armedThread) return false;
  // fetch_add returns the old value, so the first allocation gets 1, and no two threads share a
  // number.
  const long n = g_lCount.fetch_add(1) + 1;
  // With g_lFailAt 3, allocations 1 and 2 succeed; then 3, 4, 5 and on fail if g_bFromNOn is set,
  // otherwise 3 alone. With 0 and g_bFromNOn false nothing fails, which leaves a pure count.
  const bool bFail = g_bFromNOn ? n >= g_lFailAt : n == g_lFailAt;
  if (bFail) {
    g_lFailed.fetch_add(1);
    if (TraceWanted()) Trace(n);
  }
  return bFail;
}

void *Allocate(std::size_t cb, std::size_t cbAlign) {
  // malloc(0) may return null, which NewThrowing would take for a failure.
  if (cb == 0) cb = 1;
  // The default cbAlign of 0 ends here too; only stricter alignments need posix_memalign.
  if (cbAlign <= alignof(std::max_align_t)) return std::malloc(cb);
  void *p = nullptr;
  return posix_memalign(&p, cbAlign, cb) == 0 ? p : nullptr;
}

void *NewThrowing(std::size_t cb, std::size_t cbAlign = 0) {
  // Thrown before any memory is taken, so an injected failure leaves nothing to free.
  if (ShouldFail()) throw std::bad_alloc();
  if (void *p = Allocate(cb, cbAlign)) return p;
  throw std::bad_alloc();
}

void *NewNothrow(std::size_t cb, std::size_t cbAlign = 0) noexcept {
  if (ShouldFail()) return nullptr;
  return Allocate(cb, cbAlign);
}

}  // namespace

namespace allochook {

void Arm(long lFailAt, bool bFromNOn, bool bThisThreadOnly) {
  g_lFailAt = lFailAt;
  g_bFromNOn = bFromNOn;
  g_bThisThreadOnly = bThisThreadOnly;
  g_armedThread = std::this_thread::get_id();
  // Both counters restart before the gate opens, so numbering begins at 1.
  g_lCount = 0;
  g_lFailed = 0;
  g_bArmed.store(true, std::memory_order_release);
}

long Disarm() {
  g_bArmed.store(false, std::memory_order_release);
  // The counters keep their values until the next Arm, so Failed can still be read after this.
  return g_lCount.load();
}

long Failed() { return g_lFailed.load(); }

bool IsArmed() { return g_bArmed.load(); }

}  // namespace allochook

void *operator new(std::size_t cb) { return NewThrowing(cb); }
void *operator new[](std::size_t cb) { return NewThrowing(cb); }
void *operator new(std::size_t cb, const std::nothrow_t &) noexcept { return NewNothrow(cb); }
void *operator new[](std::size_t cb, const std::nothrow_t &) noexcept { return NewNothrow(cb); }
void *operator new(std::size_t cb, std::align_val_t al) {
  return NewThrowing(cb, static_cast<std::size_t>(al));
}
void *operator new[](std::size_t cb, std::align_val_t al) {
  return NewThrowing(cb, static_cast<std::size_t>(al));
}
void *operator new(std::size_t cb, std::align_val_t al, const std::nothrow_t &) noexcept {
  return NewNothrow(cb, static_cast<std::size_t>(al));
}
void *operator new[](std::size_t cb, std::align_val_t al, const std::nothrow_t &) noexcept {
  return NewNothrow(cb, static_cast<std::size_t>(al));
}

// Memory from malloc and posix_memalign alike is released with free, so every form below ignores
// size and alignment. A different allocator in Allocate would need all of them changed.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
