/*
 * Maps each named sub-folder and file of the program's data to a path under one root folder.
 * Sub-folder accessors go through folder(), which creates the directory on every call and ignores
 * whether that worked. File accessors only build the path. standard() roots it all at
 * appDataDir().
 */
#include "core/AppFolders.h"

#include "core/Identity.h"

namespace hub
{
    AppFolders::AppFolders (juce::File root) : rootFolder (std::move (root)) {}

    AppFolders AppFolders::standard()
    {
        return AppFolders (appDataDir());
    }

    juce::File AppFolders::folder (const char* name) const
    {
        // This runs on every call to a sub-folder accessor, so a folder removed while the program
        // runs is made again on its next use.
        auto dir = rootFolder.getChildFile (name);
        (void) dir.createDirectory();
        return dir;
    }

    juce::File AppFolders::logs() const      { return folder ("logs"); }
    juce::File AppFolders::mascots() const   { return folder ("mascots"); }
    juce::File AppFolders::banners() const   { return folder ("banners"); }
    juce::File AppFolders::downloads() const { return folder ("downloads"); }
    juce::File AppFolders::update() const    { return folder ("update"); }

    juce::File AppFolders::registryCache() const    { return rootFolder.getChildFile ("registry-cache.json"); }
    juce::File AppFolders::acceptedCatalog() const  { return rootFolder.getChildFile ("registry-serial.json"); }
    juce::File AppFolders::registryValidators() const { return rootFolder.getChildFile ("registry-validators.json"); }
    juce::File AppFolders::dismissedNotices() const { return rootFolder.getChildFile ("dismissed-notices.json"); }
}
