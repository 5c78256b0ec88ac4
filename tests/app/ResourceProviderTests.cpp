/*
 * Checks ManagerWindow::serveResource, which answers a page request by path with either an
 * embedded page file or a file from the mascots or banners folder, and with nothing for any other
 * path. Each test builds its own CacheFolders, a temporary root holding both folders, a JSON file
 * beside them, a nested subfolder and a few files, and the root is deleted when the test ends.
 * Embedded answers are compared with BinaryData looked up by resource id, and folder answers with
 * the text written to disk. The tables fix which spellings are refused, how percent escapes are
 * decoded, and which MIME type each ending gets.
 */
#include "app/ManagerWindow.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
    // Each instance gets its own root, and the destructor removes it recursively, so no files
    // carry over from one test to the next.
    struct CacheFolders
    {
        juce::File root = juce::File::createTempFile ("fernhall-provider");
        juce::File mascots = root.getChildFile ("mascots");
        juce::File banners = root.getChildFile ("banners");

        CacheFolders()
        {
            mascots.createDirectory();
            banners.createDirectory();
            // This file sits in the root, beside the served folders and outside them, so any path
            // that escapes a folder and reaches it would come back as an answer.
            root.getChildFile ("registry-cache.json").replaceWithText ("{\"secret\":1}");
            mascots.getChildFile ("a.svg").replaceWithText ("<svg id='a'/>");
            mascots.getChildFile ("a.mjs").replaceWithText ("export const x = 1;");
            // The nested copy has different content from mascots/a.svg, so an answer served from
            // the subfolder could be told apart.
            mascots.getChildFile ("sub").createDirectory();
            mascots.getChildFile ("sub").getChildFile ("a.svg").replaceWithText ("<svg id='sub'/>");
            banners.getChildFile ("b.png").replaceWithText ("PNG");
        }
        ~CacheFolders() { root.deleteRecursively(); }

        // serveResource takes both folders as arguments, which lets the tests point it at
        // temporary ones.
        std::optional<tarvo::WebBrowserComponent::Resource> get (const juce::String& path) const
        {
            return ManagerWindow::serveResource (path, mascots, banners);
        }
    };

    juce::String text (const tarvo::WebBrowserComponent::Resource& r)
    {
        // Reads the resource bytes as UTF-8 with an explicit length, since the data need not end
        // with a zero byte.
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
    }

    juce::String embedded (const char* id)
    {
        int size = 0;
        auto* data = BinaryData::getNamedResource (id, size);
        return juce::String::fromUTF8 (data, size);
    }
}

TEST (ResourceProvider, ServesEmbeddedPageFiles)
{
    CacheFolders c;
    struct Case { const char* path; const char* id; const char* mime; };
    // "/" and "" both give the index page, and the query after "?" is dropped before the name is
    // matched.
    for (auto k : { Case { "/", "index_html", "text/html" },
                    Case { "", "index_html", "text/html" },
                    Case { "/index.html", "index_html", "text/html" },
                    Case { "/index.html?x=1", "index_html", "text/html" },
                    Case { "/bundle.js", "bundle_js", "text/javascript" },
                    Case { "/tarvo-logo.svg", "tarvologo_svg", "image/svg+xml" } })
    {
        SCOPED_TRACE (k.path);
        auto r = c.get (k.path);
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (r->mimeType, k.mime);
        EXPECT_EQ (text (*r), embedded (k.id));
        // Without this check, a missing resource and a missing embedded id would both read as
        // empty text and pass the comparison.
        EXPECT_FALSE (r->data.empty());
    }
}

TEST (ResourceProvider, ServesCacheFilesWithTheirTypes)
{
    CacheFolders c;
    struct Case { const char* path; const char* body; const char* mime; };
    // The query is ignored here too; .png falls back to application/octet-stream because
    // mimeForFile names only html, css, js, mjs and svg.
    for (auto k : { Case { "/mascots/a.svg?v=3", "<svg id='a'/>", "image/svg+xml" },
                    Case { "/mascots/a.mjs", "export const x = 1;", "text/javascript" },
                    Case { "/banners/b.png", "PNG", "application/octet-stream" } })
    {
        SCOPED_TRACE (k.path);
        auto r = c.get (k.path);
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (text (*r), k.body);
        EXPECT_EQ (r->mimeType, k.mime);
    }
}

TEST (ResourceProvider, RefusesEverythingElse)
{
    CacheFolders c;
    // The name is "/index.htm", which is not served; the same huge query on "/index.html" is
    // served at the end of the test, so a query's length alone does not cause a refusal.
    const juce::String hugeQuery = "/index.htm?" + juce::String::repeatedString ("q", 1 << 20);
    // Names match exactly and case-sensitively: a leading slash is required, a trailing one is not
    // allowed, only direct children of the two folders are served, and empty, ".", ".." and
    // doubled-slash segments are refused. The adjacent literals join into "/mascots//etc/passwd".
    for (auto path : { "/Index.html", "/foo/index.html", "/INDEX.HTML", "/index.html/", "index.html",
                       "/mascots/sub/a.svg", "/mascots/../registry-cache.json", "/mascots/", "/mascots",
                       "/mascots/%2e%2e/registry-cache.json", "/mascots/..%2fregistry-cache.json",
                       "/mascots/sub", "/mascots/.", "/mascots/..", "/mascots//a.svg",
                       "/banners/missing.png", "/banners/../mascots/a.svg", "/banners/" , "/Mascots/a.svg",
                       "/registry-cache.json", "/../registry-cache.json", "/mascots/a.svg/..",
                       "/mascots/" "/etc/passwd", "/mascots/~/x" })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (c.get (path).has_value());
    }
    EXPECT_FALSE (c.get (hugeQuery).has_value());

    // Names are percent-decoded before they are matched; what they decode to is held
    // to the same rules, and a broken escape refuses the request.
    for (auto path : { "/mascots/%2e%2e", "/mascots/%2E%2E%2Fregistry-cache.json", "/mascots/..%5Cregistry-cache.json",
                       "/mascots/%2Fetc%2Fpasswd", "/mascots/sub%2Fa.svg", "/mascots/%2e", "/banners/%2e%2e%2fmascots%2fa.svg",
                       "/mascots/a.svg%00", "/mascots/a.svg%00.png", "/mascots/%00", "/mascots/%zz.svg", "/mascots/a%2",
                       "/mascots/a.svg%", "/mascots/%C0%AE%C0%AE", "/mascots/%C0%AE%C0%AE%C0%AFregistry-cache.json",
                       "/mascots/%FF.svg", "/mascots/%ED%A0%80.svg", "/%2e%2e/registry-cache.json", "/index.html%00",
                       "/mascots%2Fa.svg" })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (c.get (path).has_value());
    }
    // This is the counterpart to hugeQuery: a million-character query does not stop the index page
    // from being served.
    EXPECT_TRUE (c.get ("/index.html?" + juce::String::repeatedString ("q", 1 << 20)).has_value());
}

TEST (ResourceProvider, DecodesEscapedNames)
{
    CacheFolders c;
    // A non-ASCII character built from its UTF-8 bytes, so an escaped multi-byte name can be
    // checked in both upper- and lower-case hex.
    const auto e = juce::String::fromUTF8 ("\xc3\xa9");
    // Spaces, "%", "#" and "?" all have meaning in a URL, so these files can be reached only
    // through the escaped form of their names.
    for (auto name : { juce::String ("two words.svg"), e + "clair.svg", juce::String ("100%.svg"), juce::String ("c#.svg"),
                       juce::String ("what?.svg"), juce::String ("%41.svg") })
        c.mascots.getChildFile (name).replaceWithText ("<svg id='" + name + "'/>");

    struct Case { const char* path; juce::String body; const char* mime; };
    for (auto k : { Case { "/mascots/two%20words.svg?v=1", "<svg id='two words.svg'/>", "image/svg+xml" },
                    Case { "/mascots/%C3%A9clair.svg", "<svg id='" + e + "clair.svg'/>", "image/svg+xml" },
                    Case { "/mascots/%c3%a9clair.svg", "<svg id='" + e + "clair.svg'/>", "image/svg+xml" },
                    Case { "/mascots/100%25.svg", "<svg id='100%.svg'/>", "image/svg+xml" },
                    Case { "/mascots/c%23.svg", "<svg id='c#.svg'/>", "image/svg+xml" },
                    Case { "/mascots/what%3F.svg?v=2", "<svg id='what?.svg'/>", "image/svg+xml" },
                    Case { "/mascots/%2541.svg", "<svg id='%41.svg'/>", "image/svg+xml" },   // decoded once only
                    Case { "/mascots/%61.svg", "<svg id='a'/>", "image/svg+xml" },
                    Case { "/mascots/a%2Esvg", "<svg id='a'/>", "image/svg+xml" },            // the type follows the decoded name
                    Case { "/index%2Ehtml", embedded ("index_html"), "text/html" } })
    {
        SCOPED_TRACE (k.path);
        auto r = c.get (k.path);
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (text (*r), k.body);
        EXPECT_EQ (r->mimeType, k.mime);
    }
}

// The first request misses and the file is written afterwards; the second request finds it, so an
// earlier miss is not remembered.
TEST (ResourceProvider, FindsABannerThatAppearsWhileRunning)
{
    CacheFolders c;
    EXPECT_FALSE (c.get ("/banners/new.svg").has_value());
    c.banners.getChildFile ("new.svg").replaceWithText ("<svg/>");
    auto r = c.get ("/banners/new.svg");
    ASSERT_TRUE (r.has_value());
    EXPECT_EQ (r->mimeType, "image/svg+xml");
}

// The ending is matched case-sensitively and only the last one counts, so ".HTML" and ".svg.gz"
// both fall back, as do an unknown ending and an empty name.
TEST (ResourceProvider, MimeTypesByEnding)
{
    struct Case { const char* path; const char* mime; };
    for (auto k : { Case { "a.html", "text/html" }, Case { "a.css", "text/css" }, Case { "a.js", "text/javascript" },
                    Case { "a.mjs", "text/javascript" }, Case { "a.svg", "image/svg+xml" },
                    Case { "a.png", "application/octet-stream" }, Case { "a.HTML", "application/octet-stream" },
                    Case { "a.svg.gz", "application/octet-stream" }, Case { "", "application/octet-stream" } })
    {
        EXPECT_EQ (mimeForFile (k.path), k.mime) << k.path;
    }
}
