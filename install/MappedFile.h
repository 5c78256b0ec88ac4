#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace hub
{
    // The whole content of one regular file, mapped read-only into memory instead of
    // being read into a buffer: a package of hundreds of megabytes costs address
    // space and page cache, not heap. Pages are read on first use, in order.
    //
    // Opening refuses anything that is not a regular file (folders, fifos, devices),
    // and takes the size from the same open descriptor that is mapped. An empty file
    // opens fine with size 0 and a non-null data pointer.
    //
    // The file must not be shortened while it is mapped (reading a page beyond the new
    // end stops the process with SIGBUS): map only files in folders this program owns.
    class MappedFile
    {
    public:
        explicit MappedFile (const juce::File& file);
        ~MappedFile();

        MappedFile (const MappedFile&) = delete;
        MappedFile& operator= (const MappedFile&) = delete;

        // False when the file could not be opened, is not a regular file, or could not be mapped.
        bool isOpen() const noexcept { return opened; }

        const std::uint8_t* data() const noexcept { return bytes; }
        std::size_t size() const noexcept { return length; }

    private:
        const std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
        void* mapping = nullptr;
        bool opened = false;
    };
}
