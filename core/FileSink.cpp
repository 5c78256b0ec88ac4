/*
 * Writes a response body straight to a file through an unbuffered stdio stream and reports
 * failures as errno-style numbers, with 0 for success. create makes or empties the file, while
 * append needs the file to exist already. write and finish return the errno that was set, or EIO
 * when none was. finish closes the stream, so the destructor then has nothing left to close.
 */
#include "core/FileSink.h"

#include <cerrno>

namespace hub
{
    std::unique_ptr<FileSink> FileSink::create (const juce::File& file)
    {
        auto* f = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
        if (f == nullptr)
            return nullptr;
        // With _IONBF each fwrite reaches the system at once, so a full disk is reported by the
        // write that hit it rather than later at close.
        std::setvbuf (f, nullptr, _IONBF, 0);
        return std::unique_ptr<FileSink> (new FileSink (f));
    }

    std::unique_ptr<FileSink> FileSink::append (const juce::File& file)
    {
        if (! file.existsAsFile())
            return nullptr;
        auto* f = std::fopen (file.getFullPathName().toRawUTF8(), "ab");
        if (f == nullptr)
            return nullptr;
        std::setvbuf (f, nullptr, _IONBF, 0);
        return std::unique_ptr<FileSink> (new FileSink (f));
    }

    FileSink::~FileSink()
    {
        if (stream != nullptr)
            std::fclose (stream);
    }

    int FileSink::write (const void* data, size_t size)
    {
        if (stream == nullptr)
            return EBADF;
        // errno is cleared first so that a value left over from an earlier call is not reported as
        // this write's failure.
        errno = 0;
        if (std::fwrite (data, 1, size, stream) == size)
            return 0;
        return errno != 0 ? errno : EIO;
    }

    int FileSink::finish()
    {
        if (stream == nullptr)
            return 0;
        errno = 0;
        const auto closed = std::fclose (stream);
        stream = nullptr;
        return closed == 0 ? 0 : (errno != 0 ? errno : EIO);
    }
}
