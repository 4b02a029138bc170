// Preloaded into the program for the start-up memory test: refuses every aligned buffer of
// 1 MiB or more, as a system without memory to spare would, and passes smaller ones on.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>

extern "C" int posix_memalign(void** memory, std::size_t alignment, std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20)) return ENOMEM;
  using Next = int (*)(void**, std::size_t, std::size_t);
  static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "posix_memalign"));
  return next(memory, alignment, bytes);
}
