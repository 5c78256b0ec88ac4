// Package bytes from the network, judged and unpacked: never a crash; the first pass
// and the unpacking agree; a refused package leaves nothing behind, an accepted one
// leaves exactly its bundles in the staging folder.
//
// Input: one mode byte, then the package. Odd mode: the rest is a tar stream that is
// gzip-compressed here first, so that mutations reach the tar headers instead of
// breaking the compression; even mode: the rest is judged as it is.

#include "install/PackageArchive.h"
#include "install/TreeRemoval.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
    struct WorkFolder
    {
        juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("fernhall-fuzz-package-" + juce::String ((int) ::getpid()));
        WorkFolder()  { hub::TreeRemoval::remove (dir); dir.createDirectory(); }
        ~WorkFolder() { hub::TreeRemoval::remove (dir); }
    };

    const juce::File& workFolder()
    {
        static WorkFolder folder;
        return folder.dir;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* input, size_t inputSize)
{
    if (inputSize == 0)
        return 0;
    const uint8_t* data = input + 1;
    size_t size = inputSize - 1;
    juce::MemoryOutputStream compressed;
    if ((input[0] & 1) != 0)
    {
        {
            juce::GZIPCompressorOutputStream gz (compressed, 1, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            gz.write (data, size);
        }
        data = static_cast<const uint8_t*> (compressed.getData());
        size = compressed.getDataSize();
    }

    hub::PackageArchive::Limits limits;
    limits.maxEntries = 400;
    limits.allowanceBytes = 256 * 1024;   // keeps each run's writing small

    const auto source = hub::PackageArchive::Source::fromMemory (data, size);
    const auto checked = hub::PackageArchive::check (source, limits);

    const auto& work = workFolder();
    const auto staging = work.getChildFile ("staging");
    const auto unpacked = hub::PackageArchive::extract (source, staging, {}, {}, limits);

    if (checked.ok != unpacked.ok || (! checked.ok && checked.message != unpacked.message))
        std::abort();

    const auto left = work.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                           juce::File::FollowSymlinks::no);
    if (! unpacked.ok)
    {
        if (! left.isEmpty())
            std::abort();   // a refused package wrote something
        return 0;
    }

    if (left.size() != 1 || left[0] != staging || checked.bundles != unpacked.bundles)
        std::abort();
    for (const auto& f : staging.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                 juce::File::FollowSymlinks::no))
        if (! unpacked.bundles.contains (f.getFileName()) || f.isSymbolicLink() || ! f.isDirectory())
            std::abort();   // only the bundles named, as real folders
    hub::TreeRemoval::remove (staging);
    return 0;
}
