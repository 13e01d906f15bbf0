#include "app_core/freed_memory.h"

// A standard header first: it defines __GLIBC__, which the checks below test.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brindlex {

void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);  // every arena, also the capture thread's
#endif
}

void share_one_heap() {
#if defined(__GLIBC__)
  (void)mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace brindlex
