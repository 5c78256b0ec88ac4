// Installing a 200 MB plug-in package (both reading passes, identity check, swap into
// an empty plug-in folder, flush to disk included) next to `tar -xf` of the same
// archive into an empty folder, in the same run. Goal: ratio <= 1.3.
//
// The archive is made here with libarchive's writer, as .tar.gz at compression level 1,
// about 200 MB (260 MB unpacked): one bundle with four 60 MiB files (alternating 64 KiB
// blocks of random bytes and of bytes from a 16-letter alphabet, so they compress to
// about 78 %) and 2,000 preset files of 4 KiB in 20 folders. Each timed run starts with the disk flushed (sync), so no run pays
// for the previous one's writing. Prints each median and the ratio. Run by hand:
//   bench_package [runs, default 5] [work folder, default the system's temporary folder]

#include "install/BundleSwap.h"
#include "install/PackageArchive.h"
#include "install/TreeRemoval.h"
#include "scan/InstallScan.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    // Seconds as a double, taken from JUCE's high-resolution millisecond counter; only differences
    // between two readings are used.
    double now() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

    // Takes the samples by value so sorting leaves the caller's vector alone; returns the upper
    // middle element for an even count, and 0 when there are no samples.
    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }

    // Owns one libarchive write handle; the destructor frees it whether or not makeArchive reached
    // its close call.
    struct Writer
    {
        archive* a = ::archive_write_new();
        ~Writer() { ::archive_write_free (a); }

        // The gzip filter, its level 1 option and the restricted pax format are all set before the
        // file is opened; any step not returning ARCHIVE_OK makes the whole open fail.
        bool open (const juce::File& f)
        {
            return ::archive_write_add_filter_gzip (a) == ARCHIVE_OK
                && ::archive_write_set_filter_option (a, "gzip", "compression-level", "1") == ARCHIVE_OK
                && ::archive_write_set_format_pax_restricted (a) == ARCHIVE_OK
                && ::archive_write_open_filename (a, f.getFullPathName().toRawUTF8()) == ARCHIVE_OK;
        }

        void folder (const std::string& name)
        {
            auto* e = ::archive_entry_new();
            ::archive_entry_set_pathname (e, name.c_str());
            ::archive_entry_set_filetype (e, AE_IFDIR);
            ::archive_entry_set_perm (e, 0755);
            ::archive_write_header (a, e);
            ::archive_entry_free (e);
        }

        // The header carries the full size, so the bytes written after it must add up to
        // data.size().
        void file (const std::string& name, const std::vector<char>& data, int mode = 0644)
        {
            auto* e = ::archive_entry_new();
            ::archive_entry_set_pathname (e, name.c_str());
            ::archive_entry_set_filetype (e, AE_IFREG);
            ::archive_entry_set_perm (e, mode);
            ::archive_entry_set_size (e, (la_int64_t) data.size());
            ::archive_write_header (a, e);
            // Writes in 1 MiB pieces with the last piece the remainder, so a preset of about 4,100
            // bytes goes out in a single write.
            for (size_t at = 0; at < data.size(); at += 1 << 20)
                ::archive_write_data (a, data.data() + at, std::min<size_t> (1 << 20, data.size() - at));
            ::archive_entry_free (e);
        }
    };

    // Returns false when opening the archive fails, or when the final close does not return
    // ARCHIVE_OK.
    bool makeArchive (const juce::File& f)
    {
        Writer w;
        if (! w.open (f))
            return false;

        // The seed is fixed, so every run builds the same content; it must be nonzero, since
        // xorshift stays at zero once it gets there.
        juce::uint64 state = 0x9e3779b97f4a7c15ull;
        auto next = [&state]
        {
            // One 64-bit xorshift step with shifts 13, 7 and 17.
            state ^= state << 13; state ^= state >> 7; state ^= state << 17;
            return state;
        };

        const std::string b = "Big.vst3";
        w.folder (b);
        w.folder (b + "/Contents");
        const std::string plist = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>CFBundleIdentifier</key><string>de.tarvo.big</string>"
                                  "<key>CFBundleShortVersionString</key><string>1.0.0</string></dict></plist>\n";
        // The identity hook in main reads this plist and accepts the bundle only because this
        // identifier starts with "de.tarvo.".
        w.file (b + "/Contents/Info.plist", std::vector<char> (plist.begin(), plist.end()));
        w.folder (b + "/Contents/x86_64-linux");
        w.folder (b + "/Contents/Resources");

        // One 60 MiB buffer is reused for all four files; each pass refills it with fresh
        // generator output, so no file repeats another.
        std::vector<char> big ((size_t) 60 << 20);
        for (int n = 0; n < 4; ++n)
        {
            // 60 MiB divided into 64 KiB blocks gives 960 blocks, each filled 8 bytes at a time
            // from one generator value.
            for (size_t block = 0; block < big.size() / 65536; ++block)
                for (size_t i = 0; i < 65536; i += 8)
                {
                    juce::uint64 r = next();
                    // In odd blocks the mask keeps only the high four bits of each byte, so those
                    // bytes take 16 values and compress, while even blocks stay random and barely
                    // compress.
                    if (block % 2 == 1)
                        r &= 0xf0f0f0f0f0f0f0f0ull;
                    std::memcpy (big.data() + block * 65536 + i, &r, 8);
                }
            // n == 0 becomes the executable Big.so under x86_64-linux with mode 0755; n = 1 to 3
            // become data1.bin to data3.bin under Resources with mode 0644.
            w.file (b + (n == 0 ? "/Contents/x86_64-linux/Big.so" : "/Contents/Resources/data" + std::to_string (n) + ".bin"),
                    big, n == 0 ? 0755 : 0644);
        }

        for (int i = 0; i < 2000; ++i)
        {
            // A new preset folder is written before its first file every 100 presets: files 0 to
            // 99 go into presets/0 and 1900 to 1999 into presets/19.
            if (i % 100 == 0)
                w.folder (b + "/Contents/Resources/presets/" + std::to_string (i / 100));
            std::string text = "<preset n=\"" + std::to_string (i) + "\">";
            // Appends gain entries until the text reaches at least 4,096 bytes, so each preset
            // ends slightly over 4 KiB.
            while (text.size() < 4096)
                text += "gain=" + std::to_string (next() % 1000) + ";";
            w.file (b + "/Contents/Resources/presets/" + std::to_string (i / 100) + "/p" + std::to_string (i) + ".xml",
                    std::vector<char> (text.begin(), text.end()));
        }
        // Closing writes the last compressed data, so success is only known here.
        return ::archive_write_close (w.a) == ARCHIVE_OK;
    }

    // Runs /usr/bin/tar in a child process from an argument list, with no shell, and waits for it;
    // the child exits with 127 when execl returns, and the result is true only for a normal exit
    // with status 0.
    bool runTar (const juce::File& archiveFile, const juce::File& into)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::execl ("/usr/bin/tar", "tar", "-xf", archiveFile.getFullPathName().toRawUTF8(),
                     "-C", into.getFullPathName().toRawUTF8(), (char*) nullptr);
            ::_exit (127);
        }
        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
}

int main (int argc, char** argv)
{
    // The run count defaults to 5; because atoi gives 0 for text that is not a number, such input
    // and any value below 1 become 1.
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const juce::File base = argc > 2 ? juce::File (juce::String::fromUTF8 (argv[2]))
                                     : juce::File::getSpecialLocation (juce::File::tempDirectory);
    // The process id in the folder name keeps two runs sharing the same base folder apart.
    const auto work = base.getChildFile ("fernhall-bench-package-" + juce::String ((int) ::getpid()));
    work.createDirectory();
    const auto archiveFile = work.getChildFile ("big.package");

    std::printf ("making the archive ... ");
    std::fflush (stdout);
    if (! makeArchive (archiveFile))
    {
        std::printf ("failed\n");
        return 1;
    }
    std::printf ("%.1f MB, .tar.gz (level 1)\n", archiveFile.getSize() / 1e6);

    hub::BundleSwap::Hooks hooks;
    // The swap calls this on a staged bundle; it passes only if the bundle reads as a VST3 whose
    // identifier starts with "de.tarvo.".
    hooks.identityOk = [] (const juce::File& bundle)
    {
        hub::InstalledArtifact a;
        return hub::InstallScan::readBundle (bundle, hub::InstalledArtifact::VST3, hub::InstalledArtifact::User, a)
            && a.bundleId.startsWith ("de.tarvo.");
    };

    std::vector<double> tarTimes, installTimes, checkTimes, swapTimes;
    for (int run = 0; run < runs; ++run)
    {
        // Both tar-out and vst3 are created empty at the start of each run and removed at its end,
        // so each run writes into an empty folder.
        const auto tarInto = work.getChildFile ("tar-out");
        tarInto.createDirectory();
        ::sync();
        // Timing starts after sync, so writes left over from the previous step are not counted.
        double t0 = now();
        if (! runTar (archiveFile, tarInto))
        {
            std::printf ("tar failed\n");
            return 1;
        }
        tarTimes.push_back (now() - t0);
        hub::TreeRemoval::remove (tarInto);

        const auto plugins = work.getChildFile ("vst3");
        plugins.createDirectory();
        ::sync();
        t0 = now();
        // The same tag names the staging folder for extraction and is passed to the swap, which
        // works on that folder.
        const auto tag = hub::BundleSwap::newTag();
        const auto unpacked = hub::PackageArchive::extract (hub::PackageArchive::Source::fromFile (archiveFile),
                                                            hub::BundleSwap::stagingFolder (plugins, tag));
        const double t1 = now();
        // When extraction fails the swap is not run and swapped is a default Result; the messages
        // of both are printed below.
        const auto swapped = unpacked.ok ? hub::BundleSwap::run (plugins, tag, unpacked.bundles, hooks)
                                         : hub::BundleSwap::Result {};
        const double t2 = now();
        if (! swapped.ok)
        {
            std::printf ("install failed: %s %s %s\n", unpacked.message.toRawUTF8(), swapped.message.toRawUTF8(),
                         swapped.detail.toRawUTF8());
            return 1;
        }
        // The install time runs from t0 through extraction to t2, while the swap share covers only
        // t1 to t2: identity check, flush and swap.
        installTimes.push_back (t2 - t0);
        swapTimes.push_back (t2 - t1);
        hub::TreeRemoval::remove (plugins);

        // The first pass on its own: the share of the time spent judging before writing.
        t0 = now();
        // Reads the archive once without writing anything and is timed on its own, with no sync
        // before it; a failed check ends the program with status 1.
        const auto checked = hub::PackageArchive::check (hub::PackageArchive::Source::fromFile (archiveFile));
        checkTimes.push_back (now() - t0);
        if (! checked.ok)
            return 1;
    }
    hub::TreeRemoval::remove (work);

    // Medians are taken over the per-run seconds; the printed ratio is compared with the goal of
    // 1.30.
    const double tarMedian = median (tarTimes), installMedian = median (installTimes);
    std::printf ("tar -xf (reference):            %.3f s (median of %d)\n", tarMedian, runs);
    std::printf ("install (unpack, check, swap):  %.3f s (median of %d)\n", installMedian, runs);
    std::printf ("  of which first pass alone:    %.3f s\n", median (checkTimes));
    std::printf ("  of which identity check, flush and swap: %.3f s\n", median (swapTimes));
    std::printf ("ratio install / tar: %.2f (goal <= 1.30)\n", installMedian / tarMedian);
    return 0;
}
