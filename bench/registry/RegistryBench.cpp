// A full registry refresh (catalog, three product documents, mascots, modules, one
// banner) from the loopback HTTPS server, and an unchanged one (everything kept, every
// address asked with its validators), next to curl fetching the same addresses in the
// same run: one process per address, and one process for all of them on one kept
// connection (plain, and with If-None-Match). Medians of several rounds. Needs the test
// certificates (run the test fixture "vendor_tls_setup" first); FERNHALL_TLS_DIR is
// set as the tests have it when missing.
#include "core/MemorySink.h"
#include "registry/ReleaseIndex.h"
#include "support/MessagePump.h"
#include "support/SignedCatalog.h"
#include "support/TempFolder.h"
#include "support/VendorServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

int main()
{
    if (std::getenv ("FERNHALL_TLS_DIR") == nullptr)
        ::setenv ("FERNHALL_TLS_DIR", FERNHALL_TLS_DIR, 1);
    juce::ScopedJuceInitialiser_GUI framework;

    test::TempFolder root;
    test::VendorServer server (root.dir);
    if (! server.running())
    {
        std::printf ("the test server did not start\n");
        return 1;
    }
    const auto o = server.origin();
    juce::StringArray urls { o + "/registry/v1/catalog.json" };
    juce::String products;
    for (auto id : { "grumbot-2", "grumbot-lite", "hissmoth" })
    {
        const juce::String i (id);
        products << (products.isEmpty() ? "" : ",") << R"({"id":")" << i << R"(","mascot":")" << o << "/m/" << i
                 << R"(.svg","mascotModule":")" << o << "/m/" << i << R"(.mjs","latest":{"stable":"2.0.0"}})";
        test::writeFile (root / ("registry/v1/products/" + i + ".json"),
                         R"({"releases":[{"version":"2.0.0","artifacts":[{"platform":"macos","url":"https://x/a.pkg","size":1}]}]})");
        test::writeFile (root / ("m/" + i + ".svg"), "<svg>" + juce::String::repeatedString ("<rect/>", 2000) + "</svg>");
        test::writeFile (root / ("m/" + i + ".mjs"), "export const poseSvg = () => '" + juce::String::repeatedString ("x", 8000) + "';");
        urls.add (o + "/registry/v1/products/" + i + ".json");
        urls.add (o + "/m/" + i + ".svg");
        urls.add (o + "/m/" + i + ".mjs");
    }
    test::writeFile (root / "b/spring.svg", "<svg>" + juce::String::repeatedString ("<circle/>", 3000) + "</svg>");
    // Signed with the sample key, which development builds accept; the refresh asks for
    // the signature beside the catalog, and so does curl.
    test::publishCatalog (root / "registry/v1/catalog.json",
                          test::withTrustFields ("{\"products\":[" + products + R"(],"notices":[{"id":"spring","image":")" + o + "/b/spring.svg\"}]}"),
                          test::CatalogKey::sample());
    urls.add (o + "/registry/v1/catalog.json.sig");
    urls.add (o + "/b/spring.svg");

    using Clock = std::chrono::steady_clock;
    auto msSince = [] (Clock::time_point t0) { return std::chrono::duration<double, std::milli> (Clock::now() - t0).count(); };
    auto runCurl = [] (const juce::StringArray& args)
    {
        juce::ChildProcess p;   // an argument list, no shell; its output is dropped
        if (! p.start (args, 0))
            return false;
        p.waitForProcessToFinish (60000);
        return p.getExitCode() == 0;
    };

    // The addresses' ETags, for curl's conditional run.
    juce::StringArray etags;
    {
        hub::HttpClient client;
        for (auto& u : urls)
        {
            hub::HttpClient::Request r;
            r.url = u;
            hub::MemorySink sink;
            etags.add (client.get (r, sink).etag);
        }
    }

    // One curl process for all addresses, one after another on one kept connection;
    // the second form asks each address with its ETag (If-None-Match), as an
    // unchanged refresh does.
    juce::StringArray curlAll { "curl", "-s" }, curlUnchanged { "curl", "-s" };
    for (int i = 0; i < urls.size(); ++i)
    {
        curlAll.addArray ({ "-o", "/dev/null", urls[i] });
        if (i > 0)
            curlUnchanged.addArray ({ "--next", "-s" });
        curlUnchanged.addArray ({ "-o", "/dev/null", "-H", "If-None-Match: " + etags[i], urls[i] });
    }

    const int runs = 7;
    std::vector<double> full, unchanged, oneByOne, curlFull, curlConditional;
    bool curlOk = true;
    for (int i = 0; i < runs; ++i)
    {
        // A full refresh: nothing kept from before (the banner is fetched every time).
        test::TempFolder fresh;
        {
            hub::ReleaseIndex index (hub::AppFolders (fresh.dir), o);
            const auto t0 = Clock::now();
            bool done = false;
            index.refreshAsync ([&] (hub::ReleaseIndex::Result) { done = true; });
            test::pumpUntil ([&] { return done; }, 60000);
            full.push_back (msSince (t0));
        }

        // An unchanged registry: the same index again, everything kept.
        {
            hub::ReleaseIndex index (hub::AppFolders (fresh.dir), o);
            (fresh.dir.getChildFile ("banners/spring.svg")).setLastModificationTime (juce::Time (0));   // old: asked again
            const auto t0 = Clock::now();
            bool done = false;
            index.refreshAsync ([&] (hub::ReleaseIndex::Result) { done = true; });
            test::pumpUntil ([&] { return done; }, 60000);
            unchanged.push_back (msSince (t0));
        }

        const auto c0 = Clock::now();
        for (auto& u : urls)
            curlOk = runCurl ({ "curl", "-s", "-o", "/dev/null", u }) && curlOk;
        oneByOne.push_back (msSince (c0));

        const auto k0 = Clock::now();
        curlOk = runCurl (curlAll) && curlOk;
        curlFull.push_back (msSince (k0));

        const auto n0 = Clock::now();
        curlOk = runCurl (curlUnchanged) && curlOk;
        curlConditional.push_back (msSince (n0));
    }
    if (! curlOk)
    {
        std::printf ("curl failed (is the test CA trusted?); no ratio\n");
        return 1;
    }
    auto median = [] (std::vector<double> v) { std::sort (v.begin(), v.end()); return v[v.size() / 2]; };
    const double a = median (full), u = median (unchanged), b = median (oneByOne), c = median (curlFull), n = median (curlConditional);
    std::printf ("full refresh (%d documents and files):      %.1f ms (median of %d)\n", urls.size(), a, runs);
    std::printf ("unchanged refresh (the same, all kept):      %.1f ms\n", u);
    std::printf ("curl, the same addresses one by one:         %.1f ms\n", b);
    std::printf ("curl, all addresses in one process:          %.1f ms\n", c);
    std::printf ("curl, all in one process with If-None-Match: %.1f ms\n", n);
    std::printf ("ratio full refresh / curl one by one: %.2f\n", a / b);
    std::printf ("ratio full refresh / curl one process: %.2f (goal <= 1.5)\n", a / c);
    std::printf ("ratio unchanged refresh / curl one process with If-None-Match: %.2f (goal <= 1.5)\n", u / n);
    return 0;
}
