// Clang's thread-safety attributes, empty for other compilers.
//
// A lock is a capability; a member guarded by one is read and written only while
// it is held, and a function that needs a lock held says so. Built with
// -Wthread-safety, clang checks every such use.
#ifndef HOSTUTIL_THREADSAFETY_H
#define HOSTUTIL_THREADSAFETY_H

#if defined(__clang__)
#define ORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ORVANE_THREAD_ATTRIBUTE(x)
#endif

#define ORVANE_CAPABILITY(x) ORVANE_THREAD_ATTRIBUTE(capability(x))
#define ORVANE_SCOPED_CAPABILITY ORVANE_THREAD_ATTRIBUTE(scoped_lockable)
#define ORVANE_GUARDED_BY(x) ORVANE_THREAD_ATTRIBUTE(guarded_by(x))
#define ORVANE_PT_GUARDED_BY(x) ORVANE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ORVANE_REQUIRES(...) ORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ORVANE_EXCLUDES(...) ORVANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ORVANE_ACQUIRE(...) ORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ORVANE_RELEASE(...) ORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ORVANE_RETURN_CAPABILITY(x) ORVANE_THREAD_ATTRIBUTE(lock_returned(x))

#endif  // HOSTUTIL_THREADSAFETY_H
