// The exe links without the C++ runtime. Classes with virtual destructors
// still make the compiler emit deleting destructors, which name operator
// delete; nothing here is ever deleted, but the link needs the symbol.
// There is deliberately no operator new: code that allocates with new fails
// to link rather than pulling the runtime back in.
#include <stddef.h>
#include <stdlib.h>

void operator delete(void *block) noexcept
{
    free(block);
}

void operator delete(void *block, size_t) noexcept
{
    free(block);
}
