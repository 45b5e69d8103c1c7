// Counts every allocation through operator new in the program that links
// AllocCount.cpp, including those of the libraries it loads (the replacement is
// exported to them), so a benchmark can show that a path allocates nothing.
#ifndef ORVANE_BENCH_ALLOCCOUNT_H
#define ORVANE_BENCH_ALLOCCOUNT_H

#include <atomic>
#include <cstdint>

namespace bench {

// Allocations so far.
uint64_t Allocations();
// Counts into *pCounter from now on (for example a counter in shared memory);
// NULL goes back to the program's own counter.
void CountAllocationsInto(std::atomic<uint64_t> *pCounter);

}  // namespace bench

#endif  // ORVANE_BENCH_ALLOCCOUNT_H
