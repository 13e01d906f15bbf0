#pragma once
// Gives memory the program has freed back to the system. The allocator keeps freed memory for
// later use; after a long recording that is tens of MiB the program would hold for good.

namespace brindlex {

void return_freed_memory();

}  // namespace brindlex
