// The exe links without the C++ runtime. Classes with virtual destructors
// still make the compiler emit deleting destructors, which name operator
// delete; nothing here is ever deleted, but the link needs the symbol.
// There is deliberately no operator new: code that allocates with new fails
// to link rather than pulling the runtime back in.
#include <stddef.h>
#include <stdlib.h>

// The missing operator new is the point (above).
// NOLINTNEXTLINE(misc-new-delete-overloads,cert-dcl54-cpp)
void operator delete(void *block) noexcept
{
    free(block);
}

void operator delete(void *block, size_t) noexcept
{
    free(block);
}
