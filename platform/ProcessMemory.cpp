#include "platform/ProcessMemory.h"

// A header of the C library first: it is what tells which library this is
// (__GLIBC__), and without it the tests below would always fail and leave
// the allocator to itself.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void SetUpProcessMemory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void ReturnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
