// One scan of a plug-in folder holding 1,000 foreign bundles (each with an Info.plist
// and a moduleinfo.json) and our three, next to reading the same files with cat.
#include "manager/ProductTable.h"
#include "scan/InstallScan.h"
#include "bench/support/BenchBundles.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    // getNonexistentChildFile picks a name not yet present in the temporary folder, so leftovers
    // from an earlier run are not reused.
    auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("fernhall-scan-bench", {}, false);
    auto folder = root.getChildFile ("VST3");
    folder.createDirectory();

    // Foreign identifiers spread over 37 vendor prefixes, with versions 1.0 to 1.999.
    for (int i = 0; i < 1000; ++i)
        bench::makeBundle (folder, "Foreign " + juce::String (i) + ".vst3", "com.vendor" + juce::String (i % 37) + ".plugin" + juce::String (i), "1." + juce::String (i));
    for (auto& e : hub::ProductTable::all())
        bench::makeBundle (folder, e.name + ".vst3", e.bundleId, "2.0.0");

    const std::vector<hub::InstallScan::SearchPath> paths { { folder, hub::InstalledArtifact::VST3, hub::InstalledArtifact::System } };
    const auto ids = hub::ProductTable::bundleIds();

    size_t found = 0;
    const int runs = 9;
    // Warm the file cache for both.
    found = hub::InstallScan::scan (paths, ids).size();
    // The warm-up command splits find's output on newlines for xargs, because the bundle names
    // contain spaces, as in "Foreign 12.vst3".
    const auto catCommand = "find '" + folder.getFullPathName().toStdString() + "' -name Info.plist -o -name moduleinfo.json | xargs -d '\\n' cat > /dev/null";
    (void) std::system (catCommand.c_str());

    // Each run overwrites found, so it holds the last scan's count; the program exits with 0 only
    // when that count is 3.
    const double scanMs = bench::medianMilliseconds ([&] { found = hub::InstallScan::scan (paths, ids).size(); }, runs);
    // The parentheses make -exec apply to both -name tests, and "cat {} +" hands many files to
    // each cat process.
    const auto findCat = "find '" + folder.getFullPathName().toStdString() + "' \\( -name Info.plist -o -name moduleinfo.json \\) -exec cat {} + > /dev/null";
    const double catMs = bench::medianMilliseconds ([&] { (void) std::system (findCat.c_str()); }, runs);

    std::printf ("scan of 1003 bundles (found %zu): %.2f ms (median of %d)\n", found, scanMs, runs);
    std::printf ("find -exec cat of the same files:  %.2f ms (median of %d)\n", catMs, runs);
    std::printf ("ratio scan / cat: %.2f (goal: at most 2.00)\n", scanMs / catMs);

    root.deleteRecursively();
    return found == 3 ? 0 : 1;
}
