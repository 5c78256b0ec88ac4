/*
 * Gathers scanned artifacts into one product per bundle id, and picks a product's highest version
 * through Versions::highestOf.
 */
#include "scan/ProductInstall.h"

#include "scan/Versions.h"

#include <algorithm>

namespace hub
{
    juce::String ProductInstall::highestVersion() const
    {
        juce::StringArray versions;
        for (auto& a : artifacts)
            versions.add (a.version);
        return Versions::highestOf (versions);
    }

    std::vector<ProductInstall> ProductInstall::group (const std::vector<InstalledArtifact>& scanned)
    {
        std::vector<ProductInstall> products;
        for (auto& a : scanned)
        {
            auto it = std::find_if (products.begin(), products.end(),
                                    [&] (const ProductInstall& p) { return p.bundleId == a.bundleId; });
            // Products keep the order in which their bundle id first appears, and each takes its
            // name from its first artifact; the names of later artifacts are ignored.
            if (it == products.end())
                products.push_back ({ a.bundleId, a.name, { a } });
            else
                it->artifacts.push_back (a);
        }
        return products;
    }
}
