// Checks one file's signature with the process's data segment (heap and private
// writable mappings) limited to what it uses at start plus 16 MB.
//
//   signature_probe verify <file> <public key> <signature>   0 pass, 1 refused
//   signature_probe copy   <file> <public key> <signature>   reads the file into a buffer
//                                                            instead: 4 when the limit stops it
// Exit 3: the limit could not be set.
#include "install/PackageSignature.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace
{
    // VmData of this process in bytes, or -1.
    long long dataSegment()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("VmData:", 0) == 0)
                return std::stoll (line.substr (7)) * 1024;
        return -1;
    }
}

int main (int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const std::string mode = argv[1];
    const juce::File file (juce::String::fromUTF8 (argv[2]));
    const hub::PackageSignature checker ({ juce::String::fromUTF8 (argv[3]) });
    const auto signature = juce::String::fromUTF8 (argv[4]);

    const auto used = dataSegment();
    if (used < 0)
        return 3;
    const rlimit limit { (rlim_t) used + 16 * 1024 * 1024, (rlim_t) used + 16 * 1024 * 1024 };
    if (::setrlimit (RLIMIT_DATA, &limit) != 0)
        return 3;

    if (mode == "copy")
    {
        try
        {
            std::vector<char> buffer ((size_t) file.getSize());
            std::ifstream in (argv[2], std::ios::binary);
            in.read (buffer.data(), (std::streamsize) buffer.size());
            std::printf ("read %zu bytes\n", buffer.size());
            return 0;
        }
        catch (const std::bad_alloc&)
        {
            return 4;
        }
    }

    const auto r = checker.check (file, signature);
    std::printf ("%s (%s)\n", r.message.toRawUTF8(), r.status.toRawUTF8());
    return r.ok ? 0 : 1;
}
