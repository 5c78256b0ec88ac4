/*
 * Helpers shared by the file benchmarks: medianMilliseconds times a callable on the steady clock
 * over several runs and returns the middle sample, and makeBundle writes one plug-in bundle of two
 * small metadata files, called once per bundle to fill the benchmark folders.
 */
#pragma once

// What the file benchmarks share: the median time of a few runs, and a plug-in bundle
// as vendors ship them (an Info.plist and a moduleinfo.json with the usual members).
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench
{
    // The median wall time of `runs` calls of fn, in milliseconds.
    inline double medianMilliseconds (const std::function<void()>& fn, int runs)
    {
        // runs must be at least 1; with zero or fewer, times stays empty and indexing it below is
        // undefined.
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
        {
            const auto t0 = std::chrono::steady_clock::now();
            fn();
            times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
        }
        std::sort (times.begin(), times.end());
        // For an even count this is the upper of the two middle samples: with runs of 4 it is
        // index 2.
        return times[times.size() / 2];
    }

    // folder/name/Contents/{Info.plist, Resources/moduleinfo.json}.
    inline void makeBundle (const juce::File& folder, const juce::String& name, const juce::String& id, const juce::String& version)
    {
        // Creating Resources also creates Contents and the bundle folder, since createDirectory
        // makes any missing parent folders.
        auto contents = folder.getChildFile (name).getChildFile ("Contents");
        contents.getChildFile ("Resources").createDirectory();
        juce::String plist;
        plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              << "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              << "<plist version=\"1.0\">\n<dict>\n"
              << "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>English</string>\n"
              << "\t<key>CFBundleExecutable</key>\n\t<string>" << name << "</string>\n"
              << "\t<key>CFBundleIdentifier</key>\n\t<string>" << id << "</string>\n"
              << "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
              << "\t<key>CFBundleName</key>\n\t<string>" << name << "</string>\n"
              << "\t<key>CFBundlePackageType</key>\n\t<string>BNDL</string>\n"
              << "\t<key>CFBundleShortVersionString</key>\n\t<string>" << version << "</string>\n"
              << "\t<key>CFBundleSignature</key>\n\t<string>TRVO</string>\n"
              << "\t<key>CFBundleVersion</key>\n\t<string>" << version << "</string>\n"
              << "\t<key>NSHumanReadableCopyright</key>\n\t<string>(c) someone</string>\n"
              << "</dict>\n</plist>\n";
        // replaceWithText overwrites, so a second call with the same name leaves only the newer
        // plist.
        contents.getChildFile ("Info.plist").replaceWithText (plist);
        // name and version go into the JSON without escaping, so they must not contain quotes or
        // backslashes.
        contents.getChildFile ("Resources/moduleinfo.json").replaceWithText (
            "{\n  \"Name\": \"" + name + "\",\n  \"Version\": \"" + version + "\",\n  \"Factory Info\": {\"Vendor\": \"Someone\"},\n"
            "  \"Classes\": [\n    {\"CID\": \"0123456789ABCDEF0123456789ABCDEF\", \"Category\": \"Audio Module Class\", \"Name\": \"" + name + "\"}\n  ]\n}\n");
    }
}
