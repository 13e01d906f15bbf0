#pragma once
// Gives memory the program has freed back to the system. The allocator keeps freed memory for
// later use; after a long recording that is tens of MiB the program would hold for good.

namespace brindlex {

void return_freed_memory();

// Makes every thread allocate from one heap; call before the program starts any thread. A heap
// per thread keeps what that thread freed at its end, which return_freed_memory does not give
// back: with 10,000 entries in every list that left some 19 MiB more resident after dictations.
void share_one_heap();

}  // namespace brindlex
