// ORVANE_TEST_HAS_LSAN: 1 when LeakSanitizer is in the build (it comes with
// AddressSanitizer, in GCC and in Clang builds), with its interface included.
#ifndef ORVANE_TESTS_SUPPORT_LEAKCHECK_H
#define ORVANE_TESTS_SUPPORT_LEAKCHECK_H

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_TEST_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_TEST_HAS_LSAN 1
#endif
#endif
#ifndef ORVANE_TEST_HAS_LSAN
#define ORVANE_TEST_HAS_LSAN 0
#endif
#if ORVANE_TEST_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#endif  // ORVANE_TESTS_SUPPORT_LEAKCHECK_H
