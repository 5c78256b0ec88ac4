/*
 * Installs a signed plug-in archive into one system plug-in folder. run checks the arguments,
 * makes a private copy of the archive, checks the vendor signature over a statement built from
 * that copy's size and SHA-256, unpacks into staging, judges each bundle and refuses downgrades,
 * then lets BundleSwap put the bundles in place. Each failure maps to a Status.
 */
#include "platform/systeminstall/SystemFolderInstall.h"

#include "core/ReleaseStatement.h"
#include "install/BundleInstall.h"
#include "install/BundleSwap.h"
#include "install/PackageArchive.h"
#include "install/PackageSignature.h"
#include "install/PrivateCopy.h"
#include "install/SignatureCheck.h"
#include "install/TreeRemoval.h"
#include "platform/PlatformWord.h"

#include <cerrno>
#include <sys/stat.h>

namespace hub
{
    namespace
    {
        using Result = SystemFolderInstall::Result;

        Result fail (SystemFolderInstall::Status status, const juce::String& message, const juce::String& detail = {})
        {
            return { status, message, detail };
        }

        // The system folder as a real folder: made with 0755 when missing (its parent
        // must exist), refused when a link or anything else stands in its place.
        bool systemFolderReady (const juce::File& folder, juce::String& detail)
        {
            const auto path = folder.getFullPathName();
            // lstat, not stat, so a symbolic link at the path is seen as a link and refused
            // instead of followed.
            struct stat info {};
            if (::lstat (path.toRawUTF8(), &info) != 0)
            {
                // Only a missing folder is created; chmod after mkdir sets 0755 exactly, since
                // mkdir's mode is reduced by the umask.
                if (errno != ENOENT || ::mkdir (path.toRawUTF8(), 0755) != 0 || ::chmod (path.toRawUTF8(), 0755) != 0)
                {
                    detail = "cannot create " + path;
                    return false;
                }
                return true;
            }
            if (! S_ISDIR (info.st_mode))
            {
                detail = path + " is not a folder (a link, or a file)";
                return false;
            }
            return true;
        }
    }

    SystemFolderInstall::Setup SystemFolderInstall::standard (const juce::File& systemFolder)
    {
        Setup s;
        s.keys = PackageSignature::vendorKeys();
        s.systemFolder = systemFolder;
        s.workParent = juce::File ("/var/tmp");
        s.platform = platformWord();
        return s;
    }

    SystemFolderInstall::Result SystemFolderInstall::run (const Arguments& a, const Setup& setup)
    {
        const auto folder = setup.systemFolder;
        // The target must be absolute and spelled exactly as the folder's full path:
        // "/Library/Audio/Plug-Ins/VST3/" with a trailing slash fails the text comparison.
        if (a.target != folder.getFullPathName() || ! juce::File::isAbsolutePath (a.target) || juce::File (a.target) != folder)
            return fail (wrongUse, "Only the system plug-in folder " + folder.getFullPathName() + " is installed into here");
        if (a.archive.isEmpty() || a.product.isEmpty() || a.version.isEmpty() || a.signature.isEmpty())
            return fail (wrongUse, "usage: fernhall-system-install [--allow-downgrade] <archive> <product> <version> <signature> <target>");

        // The size and hash signed below and the bytes unpacked all come from this one copy.
        const PrivateCopy copy (a.archive, setup.workParent, "package", maxArchiveBytes);
        if (! copy.ok())
            return copy.failure() == PrivateCopy::Problem::copyFailed ? fail (copyFailed, copyFailedMessage, copy.detail())
                                                                       : fail (refused, unreadableMessage, copy.detail());

        ReleaseStatement statement;
        statement.kind = ReleaseStatement::Kind::pluginArchive;
        statement.product = a.product;
        statement.version = a.version;
        statement.platform = setup.platform;
        statement.size = copy.size();
        statement.sha256 = copy.sha256();
        // The signature must cover product, version and platform as well as the copy's size and
        // hash.
        const auto check = PackageSignature (setup.keys).checkStatement (statement, a.signature);
        if (! check.ok)
            return fail (notFromVendor, check.message, check.status);

        juce::String detail;
        // The folder is made only after the signature passes, so an unsigned archive never creates
        // it.
        if (! systemFolderReady (folder, detail))
            return fail (copyFailed, folderFailedMessage, detail);
        (void) BundleSwap::cleanUp (folder);

        const auto tag = BundleSwap::newTag();
        const auto staging = BundleSwap::stagingFolder (folder, tag);
        const auto unpacked = PackageArchive::extract (PackageArchive::Source::fromFile (copy.file()), staging);
        // Only PackageArchive's write failure counts as copyFailed; any other extraction problem
        // refuses the archive.
        if (! unpacked.ok)
            return fail (unpacked.message == PackageArchive::writeFailedMessage ? copyFailed : refused,
                         unpacked.message, unpacked.detail);

        // Every bundle the vendor's and of the signed version; then what is installed here.
        juce::StringArray ids;
        for (auto& b : unpacked.bundles)
        {
            // The first bundle that fails judgement against the signed version removes staging and
            // ends the run.
            const auto verdict = BundleInstall::judgeBundle (staging.getChildFile (b), {}, a.version);
            if (! verdict.ok)
            {
                TreeRemoval::remove (staging);
                return fail (refused, verdict.message, verdict.detail);
            }
            ids.add (verdict.id);
        }
        const std::vector<FolderScan::SearchPath> here { { folder, InstalledArtifact::VST3, InstalledArtifact::System } };
        // Non-empty text means refused; --allow-downgrade is passed through.
        const auto refusal = BundleInstall::downgradeRefusal (a.version, BundleInstall::installedVersion (here, ids),
                                                              a.allowDowngrade);
        if (refusal.isNotEmpty())
        {
            TreeRemoval::remove (staging);
            return fail (olderThanInstalled, refusal);
        }

        BundleSwap::Hooks hooks;
        // Captures by reference, which holds because hooks is used only by the swap call below.
        hooks.identityOk = [&] (const juce::File& bundle) { return BundleInstall::judgeBundle (bundle, {}, a.version).ok; };
        const auto swap = BundleSwap::run (folder, tag, unpacked.bundles, hooks);
        if (! swap.ok)
            return fail (swap.message == BundleSwap::notProductMessage ? refused : swapFailed, swap.message, swap.detail);
        return { installed, "Installed into " + folder.getFullPathName(), "key " + check.team };
    }
}
