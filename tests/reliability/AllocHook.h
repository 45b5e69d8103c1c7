// An allocator hook that fails chosen allocations, SQLite style.
//
// Replaces every form of the global operator new and new[] (plain, nothrow,
// aligned) of the test program and of what it loads. While armed, allocations are
// numbered from 1; the n-th fails, and with bFromNOn every later one too. A
// failing throwing form throws std::bad_alloc, a failing nothrow form returns NULL.
// With bThisThreadOnly, only allocations on the arming thread are numbered (and
// failed), so the other threads of the process stay out of the count.
#ifndef ORVANE_TESTS_RELIABILITY_ALLOCHOOK_H
#define ORVANE_TESTS_RELIABILITY_ALLOCHOOK_H

namespace allochook {

void Arm(long lFailAt, bool bFromNOn, bool bThisThreadOnly);
// Stops numbering; returns how many allocations were numbered since Arm.
long Disarm();
// Allocations failed since Arm.
long Failed();
bool IsArmed();

// Arms for its scope; disarms also when the scope is left by an exception.
class Armed {
 public:
  Armed(long lFailAt, bool bFromNOn, bool bThisThreadOnly = true) {
    Arm(lFailAt, bFromNOn, bThisThreadOnly);
  }
  ~Armed() { Disarm(); }
  Armed(const Armed &) = delete;
  Armed &operator=(const Armed &) = delete;
};

}  // namespace allochook

#endif  // ORVANE_TESTS_RELIABILITY_ALLOCHOOK_H
