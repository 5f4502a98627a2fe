#pragma once

// Lock rules the compiler checks: clang's thread-safety analysis
// (-Wthread-safety) reads these attributes; other compilers see nothing.
//
//   GUARDED_BY(mu)          the member is read and written with mu held
//   PT_GUARDED_BY(mu)       what the pointer points to is, with mu held
//   REQUIRES(mu...)         the caller holds mu exclusively
//   REQUIRES_SHARED(mu...)  the caller holds mu at least shared
//   EXCLUDES(mu...)         the caller must not hold mu (the function takes it)
//   ACQUIRE / RELEASE       the function takes or lets go of the capability
//   TRY_ACQUIRE(ok, mu...)  takes it when the function returns ok
//   ASSERT_CAPABILITY(mu)   the function checks at run time that mu is held
//   RETURN_CAPABILITY(mu)   the function returns (a reference to) mu
//   CAPABILITY(name)        the class is a lock
//   SCOPED_CAPABILITY       the class holds a lock for its lifetime (RAII)
//   NO_THREAD_SAFETY_ANALYSIS  the function is not checked; say why beside it

#if defined(__clang__)
#define DV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) DV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY DV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) DV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) DV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) DV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) DV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) DV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) DV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) DV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) DV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) DV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) DV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) DV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) DV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) DV_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) DV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS DV_THREAD_ANNOTATION(no_thread_safety_analysis)
