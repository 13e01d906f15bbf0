#include "app_core/freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brindlex {

void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);  // every arena, also the capture thread's
#endif
}

}  // namespace brindlex
