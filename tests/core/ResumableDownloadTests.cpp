// A download's part file continued or started again, against the loopback server:
// the cases the install job's tests do not reach (it always knows the size).
#include "core/HttpClient.h"
#include "core/ResumableDownload.h"
#include "support/TempFolder.h"
#include "support/VendorServer.h"

#include <gtest/gtest.h>

using hub::HttpClient;
using hub::ResumableDownload;

TEST (ResumableDownload, StartsAgainWhenThePartCannotBeContinued)
{
    test::TempFolder root { "fernhall-resume-root" }, dir { "fernhall-resume" };
    juce::MemoryBlock content (50000);
    juce::Random (5).fillBitsRandomly (content.getData(), content.getSize());
    (root / "files/big.bin").getParentDirectory().createDirectory();
    (root / "files/big.bin").replaceWithData (content.getData(), content.getSize());
    test::VendorServer server (root.dir);
    ASSERT_TRUE (server.running());
    const auto url = server.origin() + "/files/big.bin";
    const auto part = dir / "big.bin.part";

    struct Case
    {
        const char* what;
        juce::String earlierUrl;        // what the earlier, whole download was of
        juce::int64 expectedSize;
        juce::StringArray answers;      // the server's answers to this attempt
    };
    const std::vector<Case> cases {
        // The part already holds the whole file, the size is not known: the range
        // starts past the end (416) and the file is asked for whole.
        { "range past the end", url, -1, { "416 /files/big.bin range=bytes=50000- if-range", "200 /files/big.bin" } },
        { "part as long as the expected size", url, 50000, { "200 /files/big.bin" } },
        { "part of another address", server.origin() + "/novalidators/../files/big.bin", -1, { "200 /files/big.bin" } },
    };
    HttpClient client;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ResumableDownload::discard (part);
        HttpClient::Request earlier;
        earlier.url = c.earlierUrl;
        ASSERT_TRUE (ResumableDownload::run (client, earlier, part, -1).response.complete());
        ASSERT_EQ (part.getSize(), 50000);

        const auto before = server.answers().size();
        HttpClient::Request r;
        r.url = url;
        const auto result = ResumableDownload::run (client, r, part, c.expectedSize);
        EXPECT_TRUE (result.response.complete()) << result.response.error;
        EXPECT_FALSE (result.resumed);
        auto answers = server.answers();
        answers.removeRange (0, before);
        EXPECT_EQ (answers.joinIntoString ("|"), c.answers.joinIntoString ("|"));
        juce::MemoryBlock got;
        part.loadFileAsData (got);
        EXPECT_TRUE (got == content);
    }
}
