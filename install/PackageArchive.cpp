/*
 * Checks and unpacks a tar package of .vst3 bundles, compressed exactly once with gzip or xz,
 * using libarchive in two passes over the same source. The first pass judges every entry header
 * with a Judge (names, kinds, paths, links, entry count, declared size) and, when extracting,
 * records a plan. The second pass reads the archive again, judges each entry afresh, requires it
 * to match the plan, and writes it beneath a new 0700 staging folder through descriptors opened
 * without following links. Folders get mode 0755 only at the end. A refused, failed or cancelled
 * extraction removes the staging folder.
 */
#include "install/PackageArchive.h"

#include "install/TreeRemoval.h"
#include "core/Utf8Text.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace hub
{
    // Everything is kept at or below a quarter of the int64 range, so the product and the sum
    // cannot overflow. For example, with an expansion factor of 20 and an allowance of 1,000,000,
    // a 10,000,000-byte archive may unpack to 200,000,000 + 1,000,000 = 201,000,000 bytes. A
    // negative archive size counts as 0. A factor of 0 leaves only the allowance.
    juce::int64 PackageArchive::Limits::maxUnpackedBytes (juce::int64 archiveBytes) const
    {
        const juce::int64 most = std::numeric_limits<juce::int64>::max() / 4;
        const juce::int64 size = juce::jlimit ((juce::int64) 0, most, archiveBytes);
        const juce::int64 factor = juce::jlimit ((juce::int64) 0, (juce::int64) 1 << 20, expansionFactor);
        // Testing size > most / factor before multiplying avoids the overflow; in that case the
        // cap `most` is used instead.
        const juce::int64 scaled = factor > 0 && size > most / factor ? most : size * factor;
        return juce::jmin (most, scaled + juce::jlimit ((juce::int64) 0, most, allowanceBytes));
    }

    namespace
    {
        // libarchive turns names into the text of the thread's locale. Reading under a
        // fixed UTF-8 locale (this thread only) makes the names we see the same on every
        // machine, whatever locale the user runs.
        class FixedLocale
        {
        public:
            FixedLocale()
            {
                // Made once per process and kept for its lifetime. Falls back to "C" when the
                // system has no "C.UTF-8". If both fail, the thread's locale is left alone and the
                // destructor restores nothing.
                static const locale_t fixed = []
                {
                    locale_t l = ::newlocale (LC_ALL_MASK, "C.UTF-8", (locale_t) 0);
                    return l != (locale_t) 0 ? l : ::newlocale (LC_ALL_MASK, "C", (locale_t) 0);
                }();
                if (fixed != (locale_t) 0)
                    previous = ::uselocale (fixed);
            }
            ~FixedLocale()
            {
                if (previous != (locale_t) 0)
                    ::uselocale (previous);
            }
            FixedLocale (const FixedLocale&) = delete;
            FixedLocale& operator= (const FixedLocale&) = delete;

        private:
            locale_t previous = (locale_t) 0;
        };

        // One libarchive reader over the source, tar only, gzip and xz only.
        class Reader
        {
        public:
            // archive_read_new can return null; open() reports that instead of using the reader.
            Reader() : a (::archive_read_new()) {}
            ~Reader() { if (a != nullptr) ::archive_read_free (a); }
            Reader (const Reader&) = delete;
            Reader& operator= (const Reader&) = delete;

            // False (with `detail`) when the reader cannot be set up or the source opened.
            // A decompressor that libarchive could only offer through an outside program
            // is not accepted (it reports that as a warning).
            bool open (const PackageArchive::Source& source, juce::String& detail)
            {
                if (a == nullptr)
                {
                    detail = "libarchive could not make a reader";
                    return false;
                }
                // No other filter is enabled, so only gzip and xz can be decoded. An uncompressed
                // tar still opens here and is refused at its first header by compressedOnce.
                if (::archive_read_support_filter_gzip (a) != ARCHIVE_OK
                    || ::archive_read_support_filter_xz (a) != ARCHIVE_OK
                    || ::archive_read_support_format_tar (a) != ARCHIVE_OK)
                {
                    detail = "libarchive has no built-in gzip, xz or tar reader";
                    return false;
                }

                // A source with a data pointer is read from memory. Otherwise the named file is
                // read in 128 KiB blocks.
                const int r = source.data != nullptr
                    ? ::archive_read_open_memory (a, source.data, source.size)
                    : ::archive_read_open_filename (a, source.file.getFullPathName().toRawUTF8(), 128 * 1024);
                if (r != ARCHIVE_OK)
                {
                    detail = error();
                    return false;
                }
                return true;
            }

            juce::String error() const
            {
                const char* s = ::archive_error_string (a);
                return s != nullptr ? juce::String::fromUTF8 (s) : juce::String ("unknown libarchive error");
            }

            // Whether the stream is exactly one gzip or xz layer over the tar data.
            bool compressedOnce() const
            {
                // libarchive counts the raw byte stream as a layer of its own. So a .tar.gz gives
                // 2, a plain tar 1 and a tar compressed twice 3. Filter 0 is the layer next to the
                // tar data.
                const int layers = ::archive_filter_count (a);
                const int code = ::archive_filter_code (a, 0);
                return layers == 2 && (code == ARCHIVE_FILTER_GZIP || code == ARCHIVE_FILTER_XZ);
            }

            archive* a;
        };

        enum class Kind { skip, file, folder, link };

        // One entry as judged: its normalised path and what is to be made of it.
        struct Planned
        {
            // skip marks the archive's root folder entry, which is planned but nothing is made of
            // it.
            Kind kind = Kind::skip;
            std::vector<std::string> parts;   // path components, "." and empty ones dropped
            std::string path;                 // parts joined with "/"
            std::string target;               // link target as written in the archive
            // Only a file's size is kept; folders and links plan 0, so their header sizes never
            // add to the declared total.
            juce::int64 size = 0;
            // The raw permission bits from the header; safeMode decides what is really set.
            unsigned mode = 0;
        };

        juce::int64 sourceSize (const PackageArchive::Source& source)
        {
            return source.data != nullptr ? (juce::int64) source.size : source.file.getSize();
        }

        // Valid, shortest-form UTF-8 of scalar values without control characters
        // (C0, DEL, C1).
        bool isCleanText (const std::string& s)
        {
            // Checks each multi-byte sequence for its lead byte, continuation bytes, shortest form
            // and range. For example, "\xC0\x80" decodes to 0 (below the minimum 0x80) and is
            // refused; "\xED\xA0\x80" is a surrogate; "\xC2\x85" is the C1 character U+0085. Lead
            // bytes F5 to F7 pass the mask but give values above 0x10FFFF.
            const auto* p = reinterpret_cast<const unsigned char*> (s.data());
            const size_t n = s.size();
            size_t i = 0;
            while (i < n)
            {
                const unsigned c = p[i];
                if (c < 0x80)
                {
                    if (c < 0x20 || c == 0x7f)
                        return false;
                    ++i;
                    continue;
                }

                size_t extra = 0;
                unsigned value = 0, minimum = 0;
                if ((c & 0xe0) == 0xc0)      { extra = 1; value = c & 0x1f; minimum = 0x80; }
                else if ((c & 0xf0) == 0xe0) { extra = 2; value = c & 0x0f; minimum = 0x800; }
                else if ((c & 0xf8) == 0xf0) { extra = 3; value = c & 0x07; minimum = 0x10000; }
                else return false;

                // Every continuation byte must lie inside the string. For "\xE2\x82" (n = 2, i =
                // 0, extra = 2), 2 >= 2 refuses the truncated sequence.
                if (i + extra >= n)
                    return false;
                for (size_t k = 1; k <= extra; ++k)
                {
                    if ((p[i + k] & 0xc0) != 0x80)
                        return false;
                    value = (value << 6) | (p[i + k] & 0x3f);
                }
                if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                    return false;
                if (value >= 0x80 && value <= 0x9f)
                    return false;
                i += extra + 1;
            }
            return true;
        }

        // An entry's name as it may appear in the log: valid text, control characters
        // shown as "?", cut at 300 characters.
        juce::String printable (const std::string& raw)
        {
            // 1200 bytes is four per character for the 300 characters kept. C0 controls and DEL
            // become "?" before decoding.
            std::string bytes (raw, 0, std::min<size_t> (raw.size(), 1200));
            for (auto& c : bytes)
                if ((unsigned char) c < 0x20 || c == 0x7f)
                    c = '?';
            auto text = Utf8Text::fromCodePoints (Utf8Text::decode (bytes.data(), bytes.size()));
            return text.length() > 300 ? text.substring (0, 300) + "..." : text;
        }

        // Empty and "." components are dropped. For example, "a//./b/" gives ["a", "b"] and ""
        // gives nothing. ".." is kept, so the callers can refuse it. The loop runs while start <=
        // size, so the text after the last "/" is always looked at.
        std::vector<std::string> splitPath (const std::string& s)
        {
            std::vector<std::string> parts;
            size_t start = 0;
            while (start <= s.size())
            {
                size_t end = s.find ('/', start);
                if (end == std::string::npos)
                    end = s.size();
                std::string part = s.substr (start, end - start);
                if (! part.empty() && part != ".")
                    parts.push_back (std::move (part));
                start = end + 1;
            }
            return parts;
        }

        // Joins the first `count` parts, or all of them when `count` is larger.
        std::string joinPath (const std::vector<std::string>& parts, size_t count)
        {
            std::string out;
            for (size_t i = 0; i < count && i < parts.size(); ++i)
            {
                if (i > 0)
                    out += '/';
                out += parts[i];
            }
            return out;
        }

        bool isBundleName (const std::string& name)
        {
            // "*.vst3" without regard to case, as the folder scan matches; a hidden
            // name never counts (the swap keeps its own hidden names beside bundles).
            if (name.size() <= 5 || name[0] == '.')
                return false;
            return juce::String::fromUTF8 (name.data(), (int) name.size()).endsWithIgnoreCase (".vst3");
        }

        // Whether a link at `parts` with this target stays inside its bundle, read
        // lexically: only leading ".." may climb, no higher than the link's own folder
        // lies below the bundle; a ".." after a normal component could pass through
        // another link and is refused.
        bool linkStaysInside (const std::vector<std::string>& parts, const std::string& target)
        {
            // An empty or absolute target is refused. Example: a link at ["X.vst3", "Contents",
            // "MacOS", "lib"] lies 2 below the bundle, so "../../Info.plist" (2 climbs) passes,
            // "../../../y" (3) is refused, and "a/../b" is refused because ".." follows a normal
            // component. A link directly inside the bundle may not climb at all.
            if (target.empty() || target[0] == '/')
                return false;
            const auto t = splitPath (target);
            size_t climbs = 0;
            bool descended = false;
            for (const auto& c : t)
            {
                if (c == "..")
                {
                    if (descended)
                        return false;
                    ++climbs;
                }
                else
                {
                    descended = true;
                }
            }
            // parts[0] is the bundle; the link's folder lies parts.size() - 2 below it.
            return parts.size() >= 2 && climbs <= parts.size() - 2;
        }

        // Any setuid, setgid or sticky bits in the archive are dropped; only these two modes are
        // ever set.
        unsigned safeMode (Kind kind, unsigned mode)
        {
            if (kind == Kind::folder)
                return 0755;
            // Executable for everyone or for no one: a plug-in in the system folder must
            // load for every user, and only its owner may change it.
            return (mode & 0111) != 0 ? 0755 : 0644;
        }

        // The rules of one pass. Both passes judge every entry with a fresh Judge, so a
        // package is refused with the same message whichever pass meets the fault first.
        class Judge
        {
        public:
            // The size limit is computed once from the whole source's size, before any entry is
            // read.
            Judge (const PackageArchive::Limits& l, juce::int64 archiveBytes)
                : limits (l), maxBytes (l.maxUnpackedBytes (archiveBytes)) {}

            // Null when the entry may be unpacked (with `out` filled); otherwise the refusal.
            const char* admit (archive_entry* e, Planned& out, juce::String& detail)
            {
                // The count rises before any other check, so a refusal's entry number is that of
                // the refused entry.
                if (++count > limits.maxEntries)
                    return PackageArchive::tooManyMessage;

                const char* rawName = ::archive_entry_pathname (e);
                if (rawName == nullptr)
                    return PackageArchive::badNameMessage;
                const std::string name (rawName);
                // Set as soon as the name is read, so every later refusal carries the entry number
                // and a printable name.
                detail = "entry " + juce::String (count) + ": " + printable (name);

                if (name.empty() || ! isCleanText (name))
                    return PackageArchive::badNameMessage;
                if ((int) name.size() > PackageArchive::maxNameBytes)
                    return PackageArchive::longNameMessage;
                if (name[0] == '/')
                    return PackageArchive::absoluteMessage;

                out = {};
                out.parts = splitPath (name);
                for (const auto& part : out.parts)
                {
                    // ".." anywhere in a name is refused outright; "." parts were already dropped
                    // by splitPath.
                    if (part == "..")
                        return PackageArchive::parentMessage;
                    if ((int) part.size() > PackageArchive::maxComponentBytes)
                        return PackageArchive::longNameMessage;
                }

                // Tested before the type, because a hard link's header can carry the regular-file
                // type.
                if (::archive_entry_hardlink (e) != nullptr)
                    return PackageArchive::hardLinkMessage;

                switch (::archive_entry_filetype (e))
                {
                    case AE_IFREG: out.kind = Kind::file; break;
                    case AE_IFDIR: out.kind = Kind::folder; break;
                    case AE_IFLNK: out.kind = Kind::link; break;
                    default:       return PackageArchive::specialMessage;
                }

                // A header without a size counts as 0; a negative size is damage.
                const juce::int64 size = ::archive_entry_size_is_set (e) ? (juce::int64) ::archive_entry_size (e) : 0;
                if (size < 0)
                    return PackageArchive::damagedMessage;
                out.size = out.kind == Kind::file ? size : 0;
                out.mode = (unsigned) ::archive_entry_perm (e);

                // The name had only "." and "/" parts, such as "./". Absolute names were refused
                // above.
                if (out.parts.empty())
                {
                    // "./": the archive's own root folder; nothing to make.
                    if (out.kind != Kind::folder)
                        return PackageArchive::outsideMessage;
                    out.kind = Kind::skip;
                    return nullptr;
                }

                // Every entry must lie in a top-level .vst3 bundle; a top-level "README" is
                // refused.
                if (! isBundleName (out.parts[0]))
                    return PackageArchive::outsideMessage;
                if ((int) out.parts[0].size() > PackageArchive::maxBundleNameBytes)
                    return PackageArchive::longNameMessage;
                // At the top level only the bundle folder itself may stand: a link named "X.vst3"
                // is refused as a link out, a file of that name as outside.
                if (out.parts.size() == 1 && out.kind != Kind::folder)
                    return out.kind == Kind::link ? PackageArchive::linkOutMessage : PackageArchive::outsideMessage;

                out.path = joinPath (out.parts, out.parts.size());

                // Paths are compared after normalisation, so "X.vst3/a" followed by "X.vst3/./a"
                // is a duplicate.
                if (explicitPaths.count (out.path) != 0)
                    return PackageArchive::duplicateMessage;
                // No ancestor may be an earlier file or link. For example, a link "X.vst3/L"
                // followed by the file "X.vst3/L/f" would write through the link.
                for (size_t n = 1; n < out.parts.size(); ++n)
                {
                    const auto prefix = joinPath (out.parts, n);
                    auto it = explicitPaths.find (prefix);
                    if (it != explicitPaths.end() && it->second != Kind::folder)
                        return PackageArchive::throughMessage;
                }
                // The other order: "X.vst3/d/f" makes "X.vst3/d" an implied folder, so a later
                // file or link at "X.vst3/d" is refused. A later folder entry there is allowed.
                if (out.kind != Kind::folder && impliedFolders.count (out.path) != 0)
                    return PackageArchive::throughMessage;

                if (out.kind == Kind::link)
                {
                    const char* rawTarget = ::archive_entry_symlink (e);
                    out.target = rawTarget != nullptr ? std::string (rawTarget) : std::string();
                    // An empty target passes this test but is refused by linkStaysInside.
                    if (! out.target.empty() && ! isCleanText (out.target))
                        return PackageArchive::badNameMessage;
                    if ((int) out.target.size() > PackageArchive::maxNameBytes)
                        return PackageArchive::longNameMessage;
                    if (! linkStaysInside (out.parts, out.target))
                        return PackageArchive::linkOutMessage;
                }

                // Only file sizes add up, and the sum is checked per entry, so the first entry to
                // cross the limit is the one refused.
                declared += out.size;
                if (declared > maxBytes)
                    return PackageArchive::tooLargeMessage;

                // The Judge's state changes only after every check has passed. Bundles keep the
                // order in which they were first met, each listed once.
                explicitPaths.emplace (out.path, out.kind);
                for (size_t n = 1; n < out.parts.size(); ++n)
                    impliedFolders.insert (joinPath (out.parts, n));
                if (bundleSet.insert (out.parts[0]).second)
                    bundles.push_back (out.parts[0]);
                return nullptr;
            }

            const PackageArchive::Limits limits;
            const juce::int64 maxBytes;
            int count = 0;
            juce::int64 declared = 0;
            std::vector<std::string> bundles;

        private:
            std::unordered_map<std::string, Kind> explicitPaths;
            std::unordered_set<std::string> impliedFolders;
            std::unordered_set<std::string> bundleSet;
        };

        PackageArchive::Result refusal (const char* message, const juce::String& detail, int entries)
        {
            PackageArchive::Result r;
            r.message = message;
            r.detail = detail;
            r.entries = entries;
            return r;
        }

        // What a failed header read means: a name libarchive could not read as UTF-8
        // (a pax name that is not UTF-8), or damage.
        const char* headerFailure (const Reader& reader)
        {
            // Goes by libarchive's error wording: a name it could not convert is a bad name, and
            // any other header failure is damage.
            return reader.error().contains ("can't be converted") ? PackageArchive::badNameMessage
                                                                  : PackageArchive::damagedMessage;
        }

        // Reads the next entry's header and judges it, the same way in both passes.
        // False at the end of the archive or on a refusal (then in `refused`); true
        // with the entry (`e`, its plan in `p`).
        bool nextEntry (Reader& reader, Judge& judge, archive_entry*& e, Planned& p, std::optional<PackageArchive::Result>& refused)
        {
            // An archive with no entries reaches end of file before compressedOnce is ever asked,
            // and is then refused as empty by the caller.
            juce::String detail;
            const int r = ::archive_read_next_header (reader.a, &e);
            if (r == ARCHIVE_EOF)
                return false;
            if (r != ARCHIVE_OK)
                refused = refusal (headerFailure (reader), reader.error(), judge.count);
            else if (! reader.compressedOnce())
                refused = refusal (PackageArchive::notTarMessage, {}, judge.count);
            else if (const char* why = judge.admit (e, p, detail))
                refused = refusal (why, detail, judge.count);
            return ! refused.has_value();
        }

        // The first pass; `plan` receives every entry in order.
        PackageArchive::Result firstPass (const PackageArchive::Source& source, const PackageArchive::Limits& limits,
                                          std::vector<Planned>* plan)
        {
            // The locale is set before the reader is made, so the reader is freed before the
            // locale is restored.
            FixedLocale fixedLocale;
            Reader reader;
            juce::String detail;
            if (! reader.open (source, detail))
                return refusal (PackageArchive::damagedMessage, detail, 0);

            Judge judge (limits, sourceSize (source));
            for (;;)
            {
                archive_entry* e = nullptr;
                Planned p;
                std::optional<PackageArchive::Result> refused;
                if (! nextEntry (reader, judge, e, p, refused))
                {
                    if (refused.has_value())
                        return *refused;
                    break;
                }
                // check() passes no plan; only extract keeps one.
                if (plan != nullptr)
                    plan->push_back (std::move (p));
            }

            // An archive holding only "./" passes every entry yet has no bundle, and is refused
            // here.
            if (judge.bundles.empty())
                return refusal (PackageArchive::emptyMessage, {}, judge.count);

            PackageArchive::Result result;
            result.ok = true;
            result.entries = judge.count;
            // Here `bytes` is the declared total from the headers; the second pass reports what
            // was really written.
            result.bytes = judge.declared;
            for (const auto& b : judge.bundles)
                result.bundles.add (juce::String::fromUTF8 (b.data(), (int) b.size()));
            return result;
        }

        // Opens folders below the staging folder one component at a time, relative to
        // the parent's descriptor and never through a link, making missing ones (0700
        // while we work). Keeps the last folder open, since entries come folder by folder.
        class FolderWalker
        {
        public:
            // The root descriptor belongs to the caller and is never closed here. A descriptor
            // returned by open stays valid only until the next call for a different path, which
            // closes it.
            explicit FolderWalker (int rootFd) : root (rootFd) {}
            ~FolderWalker() { closeCached(); }
            FolderWalker (const FolderWalker&) = delete;
            FolderWalker& operator= (const FolderWalker&) = delete;

            // The folder of the first `count` parts, or -1 with errno set.
            int open (const std::vector<std::string>& parts, size_t count)
            {
                const auto key = joinPath (parts, count);
                if (cachedFd >= 0 && key == cachedPath)
                    return cachedFd;
                closeCached();

                int current = root;
                for (size_t i = 0; i < count; ++i)
                {
                    // An existing name is fine; openat below then refuses it unless it is a real
                    // folder, since O_NOFOLLOW fails on a link and O_DIRECTORY on a file.
                    if (::mkdirat (current, parts[i].c_str(), 0700) != 0 && errno != EEXIST)
                    {
                        // errno is saved because close may change it.
                        const int saved = errno;
                        if (current != root) ::close (current);
                        errno = saved;
                        return -1;
                    }
                    const int next = ::openat (current, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    const int saved = errno;
                    if (current != root)
                        ::close (current);
                    if (next < 0)
                    {
                        errno = saved;
                        return -1;
                    }
                    current = next;
                }
                // A count of 0 gives the root itself, which is not cached, so it is never closed
                // here.
                if (current == root)
                    return root;
                cachedFd = current;
                cachedPath = key;
                return cachedFd;
            }

        private:
            void closeCached()
            {
                if (cachedFd >= 0)
                    ::close (cachedFd);
                cachedFd = -1;
                cachedPath.clear();
            }

            int root;
            int cachedFd = -1;
            std::string cachedPath;
        };

        juce::String systemError (const juce::String& what, int err)
        {
            return what + ": " + juce::String::fromUTF8 (std::strerror (err));
        }

        // Each block goes to its own offset, so the gaps of a sparse file stay holes. A short
        // write continues from where it stopped, and EINTR retries.
        bool writeAll (int fd, const void* data, size_t size, juce::int64 offset)
        {
            auto* p = static_cast<const char*> (data);
            while (size > 0)
            {
                const ssize_t n = ::pwrite (fd, p, size, (off_t) offset);
                if (n < 0)
                {
                    if (errno == EINTR)
                        continue;
                    return false;
                }
                p += n;
                size -= (size_t) n;
                offset += n;
            }
            return true;
        }

        // The second pass into an open, empty staging folder. Checks every entry again
        // and against the first pass's plan (the file could have changed in between).
        PackageArchive::Result secondPass (const PackageArchive::Source& source, int rootFd,
                                           const std::vector<Planned>& plan,
                                           const PackageArchive::Limits& limits,
                                           const PackageArchive::Progress& progress,
                                           const PackageArchive::ShouldStop& shouldStop)
        {
            FixedLocale fixedLocale;
            Reader reader;
            juce::String detail;
            if (! reader.open (source, detail))
                return refusal (PackageArchive::damagedMessage, detail, 0);

            // Progress counts only entries that make something, so the root "./" is left out.
            int total = 0;
            for (const auto& p : plan)
                total += p.kind != Kind::skip ? 1 : 0;

            auto stopped = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };
            auto cancelled = []
            {
                PackageArchive::Result r;
                r.cancelled = true;
                r.message = PackageArchive::cancelledMessage;
                return r;
            };

            // A fresh Judge applies the same rules as the first pass, so the same fault gives the
            // same refusal.
            Judge judge (limits, sourceSize (source));
            FolderWalker walker (rootFd);
            // Every folder made, explicit or needed by a deeper entry, in the order first met, for
            // the final chmod.
            std::vector<std::vector<std::string>> folders;
            std::unordered_set<std::string> folderSet;
            auto noteFolder = [&] (const std::vector<std::string>& parts, size_t count)
            {
                if (folderSet.insert (joinPath (parts, count)).second)
                    folders.emplace_back (parts.begin(), parts.begin() + (long) count);
            };
            juce::int64 written = 0;
            int done = 0;
            size_t index = 0;

            for (;;)
            {
                if (stopped())
                    return cancelled();

                archive_entry* e = nullptr;
                Planned p;
                std::optional<PackageArchive::Result> refused;
                if (! nextEntry (reader, judge, e, p, refused))
                {
                    if (refused.has_value())
                        return *refused;
                    break;
                }
                // Each entry must match the plan in path, kind, size and link target. If the
                // source was replaced between passes, for example, nothing beyond the first
                // mismatch is written.
                if (index >= plan.size() || plan[index].path != p.path || plan[index].kind != p.kind
                    || plan[index].size != p.size || plan[index].target != p.target)
                    return refusal (PackageArchive::damagedMessage, "the package changed while it was read", judge.count);
                ++index;

                // The root folder already exists as the staging folder.
                if (p.kind == Kind::skip)
                    continue;

                const std::string& leaf = p.parts.back();
                if (p.kind == Kind::folder)
                {
                    if (walker.open (p.parts, p.parts.size()) < 0)
                        return refusal (PackageArchive::writeFailedMessage, systemError (detail, errno), judge.count);
                    noteFolder (p.parts, p.parts.size());
                }
                else
                {
                    // Ancestors are noted here because the walker creates them even when the
                    // archive has no folder entry for them.
                    for (size_t n = 1; n < p.parts.size(); ++n)
                        noteFolder (p.parts, n);

                    // Ancestors are made as needed; all parts but the leaf.
                    const int parent = walker.open (p.parts, p.parts.size() - 1);
                    if (parent < 0)
                        return refusal (PackageArchive::writeFailedMessage, systemError (detail, errno), judge.count);

                    if (p.kind == Kind::link)
                    {
                        if (::symlinkat (p.target.c_str(), parent, leaf.c_str()) != 0)
                            return refusal (PackageArchive::writeFailedMessage, systemError (detail, errno), judge.count);
                    }
                    else
                    {
                        // O_EXCL and O_NOFOLLOW never reuse or follow an existing name. The file
                        // stays 0600 until its final mode is set.
                        const int fd = ::openat (parent, leaf.c_str(),
                                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                        if (fd < 0)
                            return refusal (PackageArchive::writeFailedMessage, systemError (detail, errno), judge.count);

                        const char* failure = nullptr;
                        juce::String failureDetail;
                        juce::int64 extent = 0;
                        for (;;)
                        {
                            const void* block = nullptr;
                            size_t length = 0;
                            la_int64_t offset = 0;
                            // libarchive hands data block by block, each with its offset; the
                            // holes of a sparse entry are not passed.
                            const int d = ::archive_read_data_block (reader.a, &block, &length, &offset);
                            if (d == ARCHIVE_EOF)
                                break;
                            if (d != ARCHIVE_OK)
                            {
                                failure = PackageArchive::damagedMessage;
                                failureDetail = reader.error();
                                break;
                            }
                            if (stopped())
                            {
                                ::close (fd);
                                return cancelled();
                            }
                            // Headers can lie: what is really unpacked counts too.
                            written += (juce::int64) length;
                            if (written > judge.maxBytes || offset < 0)
                            {
                                failure = PackageArchive::tooLargeMessage;
                                failureDetail = detail;
                                break;
                            }
                            if (length > 0 && ! writeAll (fd, block, length, offset))
                            {
                                failure = PackageArchive::writeFailedMessage;
                                failureDetail = systemError (detail, errno);
                                break;
                            }
                            extent = juce::jmax (extent, (juce::int64) offset + (juce::int64) length);
                        }

                        // A sparse file's last hole; the declared size was judged already.
                        if (failure == nullptr && extent < p.size && ::ftruncate (fd, (off_t) p.size) != 0)
                        {
                            failure = PackageArchive::writeFailedMessage;
                            failureDetail = systemError (detail, errno);
                        }
                        // The mode is set through the descriptor just written, not by name.
                        if (failure == nullptr && ::fchmod (fd, safeMode (Kind::file, p.mode)) != 0)
                        {
                            failure = PackageArchive::writeFailedMessage;
                            failureDetail = systemError (detail, errno);
                        }
                        // close always runs; its error is reported only when nothing failed
                        // before.
                        if (::close (fd) != 0 && failure == nullptr)
                        {
                            failure = PackageArchive::writeFailedMessage;
                            failureDetail = systemError (detail, errno);
                        }
                        if (failure != nullptr)
                            return refusal (failure, failureDetail, judge.count);
                    }
                }

                ++done;
                if (progress != nullptr)
                    progress (done, total);
            }

            // Fewer entries in this pass than in the plan also means the source changed.
            if (index != plan.size())
                return refusal (PackageArchive::damagedMessage, "the package changed while it was read", judge.count);

            // Folders get their final mode last, so none was readable by others while
            // it was being filled.
            for (const auto& parts : folders)
            {
                // Each folder is reopened component by component, without following links, and
                // changed through its descriptor. Parents come before their children.
                const int fd = walker.open (parts, parts.size());
                if (fd < 0 || ::fchmod (fd, safeMode (Kind::folder, 0)) != 0)
                    return refusal (PackageArchive::writeFailedMessage,
                                    systemError (juce::String::fromUTF8 (joinPath (parts, parts.size()).c_str()), errno),
                                    judge.count);
            }

            PackageArchive::Result result;
            result.ok = true;
            result.entries = judge.count;
            // The bytes really written, which can differ from the declared sizes.
            result.bytes = written;
            for (const auto& b : judge.bundles)
                result.bundles.add (juce::String::fromUTF8 (b.data(), (int) b.size()));
            return result;
        }
    }

    PackageArchive::Result PackageArchive::check (const Source& source, const Limits& limits)
    {
        // The first pass only; nothing is written and no plan is kept.
        return firstPass (source, limits, nullptr);
    }

    PackageArchive::Result PackageArchive::check (const Source& source)
    {
        return firstPass (source, Limits(), nullptr);
    }

    PackageArchive::Result PackageArchive::extract (const Source& source, const juce::File& staging,
                                                    const Progress& progress, const ShouldStop& shouldStop)
    {
        return extract (source, staging, progress, shouldStop, Limits());
    }

    PackageArchive::Result PackageArchive::extract (const Source& source, const juce::File& staging,
                                                    const Progress& progress, const ShouldStop& shouldStop,
                                                    const Limits& limits)
    {
        // The whole archive is judged before anything touches the disk.
        std::vector<Planned> plan;
        auto first = firstPass (source, limits, &plan);
        if (! first.ok)
            return first;

        if (shouldStop != nullptr && shouldStop())
        {
            Result r;
            r.cancelled = true;
            r.message = cancelledMessage;
            return r;
        }

        const auto path = staging.getFullPathName();
        // mkdir makes only the last folder and fails when it already exists, so an extraction
        // never writes into an existing folder, and that folder is not removed on failure.
        if (path.isEmpty() || ::mkdir (path.toRawUTF8(), 0700) != 0)
            return refusal (writeFailedMessage, systemError ("staging folder " + path, errno), 0);

        // O_NOFOLLOW refuses a link put in place of the new folder; the folder just made is then
        // removed.
        const int rootFd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (rootFd < 0)
        {
            const int err = errno;
            TreeRemoval::remove (staging);
            return refusal (writeFailedMessage, systemError ("staging folder " + path, err), 0);
        }

        // The walker never closes rootFd, so it is closed here once the pass is done.
        auto result = secondPass (source, rootFd, plan, limits, progress, shouldStop);
        ::close (rootFd);
        if (! result.ok)
            TreeRemoval::remove (staging);
        return result;
    }
}
