// Preloaded into the program for the start-up memory test: refuses every page-aligned block of
// memory (the read buffer), as a system without memory to spare would, and passes other
// requests on.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>

namespace {
constexpr std::size_t kPageBytes = 4096;
}  // namespace

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
  if (alignment >= kPageBytes) {
    errno = ENOMEM;
    return nullptr;
  }
  using Next = void* (*)(std::size_t, std::size_t);
  static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "aligned_alloc"));
  return next(alignment, bytes);
}

extern "C" int posix_memalign(void** memory, std::size_t alignment, std::size_t bytes) {
  if (alignment >= kPageBytes) return ENOMEM;
  using Next = int (*)(void**, std::size_t, std::size_t);
  static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "posix_memalign"));
  return next(memory, alignment, bytes);
}
