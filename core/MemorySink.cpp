/*
 * Appends each written chunk, in arrival order, to one in-memory block.
 */
#include "core/MemorySink.h"

namespace hub
{
    int MemorySink::write (const void* data, size_t size)
    {
        body.append (data, size);
        return 0;
    }
}
