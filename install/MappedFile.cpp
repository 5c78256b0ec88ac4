/*
 * Maps one regular file read-only and private into memory. The constructor opens the file, checks
 * it with fstat on that same descriptor, maps it and closes the descriptor; on any failure
 * `opened` stays false. An empty file gets a static one-byte buffer instead of a mapping, because
 * mmap refuses a length of zero. The destructor unmaps only a real mapping, never that buffer.
 */
#include "install/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hub
{
    namespace
    {
        const std::uint8_t emptyContent[1] = { 0 };
    }

    MappedFile::MappedFile (const juce::File& file)
    {
        // O_NONBLOCK keeps the open of a fifo from waiting for a writer; the S_ISREG check then
        // refuses it.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;

        struct stat info {};
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0)
        {
            ::close (fd);
            return;
        }

        length = (std::size_t) info.st_size;
        if (length == 0)
        {
            bytes = emptyContent;
            opened = true;
            ::close (fd);
            return;
        }

        void* m = ::mmap (nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close (fd);   // the mapping keeps the file open
        if (m == MAP_FAILED)
        {
            length = 0;
            return;
        }

        ::madvise (m, length, MADV_SEQUENTIAL);
        mapping = m;
        bytes = static_cast<const std::uint8_t*> (m);
        opened = true;
    }

    MappedFile::~MappedFile()
    {
        if (mapping != nullptr)
            ::munmap (mapping, length);
    }
}
