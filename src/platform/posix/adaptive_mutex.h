// A lock that the walk's thread and its helpers take many thousand times a second, each time for
// a moment: made of glibc's adaptive kind, which spins a little before it sleeps, so that a
// thread that meets it taken seldom has to sleep and be woken (a system call each, and in a
// virtual machine an interrupt between processors).
#pragma once

#include <pthread.h>

#include <mutex>

namespace scanwerk::posix {

// Makes `mutex`, not yet used, adaptive; where that cannot be done it stays as it is.
inline void make_adaptive(std::mutex& mutex) {
#if defined(__GLIBC__) && defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return;
  if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP) == 0) {
    pthread_mutex_t* handle = mutex.native_handle();
    pthread_mutex_destroy(handle);
    pthread_mutex_init(handle, &attr);
  }
  pthread_mutexattr_destroy(&attr);
#else
  (void)mutex;
#endif
}

}  // namespace scanwerk::posix
