#pragma once
// Lock annotations that clang's -Wthread-safety checks (tools/build.sh tsa); other compilers
// see nothing. A member names the mutex that guards it, a function the locks it needs or must
// not hold, so a missing or doubled lock is a compile error instead of a comment to trust.
#if defined(__clang__)
#define ZOA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZOA_THREAD_ANNOTATION(x)
#endif

#define ZOA_CAPABILITY(name) ZOA_THREAD_ANNOTATION(capability(name))
#define ZOA_SCOPED_CAPABILITY ZOA_THREAD_ANNOTATION(scoped_lockable)
#define ZOA_GUARDED_BY(m) ZOA_THREAD_ANNOTATION(guarded_by(m))
#define ZOA_PT_GUARDED_BY(m) ZOA_THREAD_ANNOTATION(pt_guarded_by(m))
#define ZOA_REQUIRES(...) ZOA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZOA_EXCLUDES(...) ZOA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZOA_ACQUIRE(...) ZOA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZOA_RELEASE(...) ZOA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZOA_TRY_ACQUIRE(...) ZOA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZOA_RETURN_CAPABILITY(x) ZOA_THREAD_ANNOTATION(lock_returned(x))
#define ZOA_NO_THREAD_SAFETY_ANALYSIS ZOA_THREAD_ANNOTATION(no_thread_safety_analysis)
