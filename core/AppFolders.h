#pragma once

#include <juce_core/juce_core.h>

namespace hub
{
    // The application-data folder and everything the program keeps in it, named in
    // one place. A plain value, built from a root: the application's is standard()
    // (hub::appDataDir()); tests and the page test host hand in a folder of their own.
    // Every worker that keeps files gets one of these; none of them knows the names.
    //
    // The sub-folder accessors create their folder when it is missing (a failure is
    // not reported: the write that follows fails and says so); the file accessors
    // create nothing. Immutable, so any thread may use a copy.
    class AppFolders
    {
    public:
        explicit AppFolders (juce::File root);

        // The application's own folders, under hub::appDataDir().
        static AppFolders standard();

        const juce::File& root() const noexcept { return rootFolder; }

        juce::File logs() const;               // "logs": the manager's log
        juce::File mascots() const;            // "mascots": cached mascot images and modules
        juce::File banners() const;            // "banners": cached notice banners
        juce::File downloads() const;          // "downloads": the install job's packages
        juce::File update() const;             // "update": the manager's own update package and script

        juce::File registryCache() const;      // "registry-cache.json"
        juce::File acceptedCatalog() const;    // "registry-serial.json": the highest catalog serial accepted
        juce::File registryValidators() const; // "registry-validators.json": what each cached document and file is
        juce::File dismissedNotices() const;   // "dismissed-notices.json"

        bool operator== (const AppFolders& other) const { return rootFolder == other.rootFolder; }
        bool operator!= (const AppFolders& other) const { return ! operator== (other); }

    private:
        juce::File folder (const char* name) const;

        juce::File rootFolder;
    };
}
