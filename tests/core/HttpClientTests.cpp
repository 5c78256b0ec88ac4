// The HTTP client against the loopback HTTPS server: redirects followed hop by hop
// under the caller's rule, stop requests in every phase, time-outs, the stall rule,
// the body cap and write errors of the sink, kept connections, several requests at
// once, conditional and range requests.
#include "core/FileSink.h"
#include "core/HttpClient.h"
#include "core/MemorySink.h"
#include "support/FullListener.h"
#include "support/TempFolder.h"
#include "support/VendorServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

using hub::HttpAddress;
using hub::HttpClient;
using Outcome = hub::HttpClient::Outcome;

namespace
{
    double nowMs()
    {
        using namespace std::chrono;
        return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
    }

    struct Served
    {
        test::TempFolder root { "fernhall-core-root" };
        std::unique_ptr<test::VendorServer> server;
        juce::MemoryBlock big;

        Served()
        {
            test::writeFile (root / "files/a.txt", "the file a");
            big.setSize (50000);
            juce::Random (3).fillBitsRandomly (big.getData(), big.getSize());
            (root / "files/big.bin").replaceWithData (big.getData(), big.getSize());
            server = std::make_unique<test::VendorServer> (root.dir);
        }

        juce::String origin() const { return server->origin(); }
        juce::String otherHost() const { return "https://127.0.0.1:" + juce::String (server->port()); }
    };

    juce::String text (const hub::MemorySink& sink)
    {
        return sink.data().toString();
    }

    // One request on a thread of its own, stopped from the test's thread.
    struct Background
    {
        HttpClient client;
        hub::MemorySink sink;
        std::atomic<bool> stop { false };
        std::atomic<bool> ended { false };
        std::atomic<juce::int64> received { 0 };
        HttpClient::Response response;
        double endedMs = 0;
        std::thread thread;

        explicit Background (HttpClient::Request r)
        {
            r.shouldStop = [this] { return stop.load(); };
            r.progress = [this] (juce::int64 got, juce::int64) { received = got; };
            thread = std::thread ([this, r] {
                response = client.get (r, sink);
                endedMs = nowMs();
                ended = true;
            });
        }

        ~Background()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }

        // Milliseconds from the stop request to the end of get().
        double stopNow (bool wake)
        {
            const auto t0 = nowMs();
            stop = true;
            if (wake)
                client.wakeUp();
            thread.join();
            return endedMs - t0;
        }
    };

    bool waitUntil (const std::function<bool()>& condition, int ms)
    {
        const auto end = nowMs() + ms;
        while (! condition())
        {
            if (nowMs() > end)
                return false;
            juce::Thread::sleep (10);
        }
        return true;
    }

    struct FailingSink : hub::HttpSink
    {
        int onWrite = 0, onFinish = 0;
        juce::int64 stored = 0;
        int write (const void*, size_t size) override
        {
            if (onWrite != 0)
                return onWrite;
            stored += (juce::int64) size;
            return 0;
        }
        int finish() override { return onFinish; }
    };
}

TEST (HttpClient, RedirectsAreFollowedOnlyWhereTheRuleAllows)
{
    Served s;
    ASSERT_TRUE (s.server->running() && s.server->plainPort() > 0);
    const auto port = juce::String (s.server->port());
    const auto localhostOnly = [] (const HttpAddress& a) { return a.isHttpsOn ({ "localhost" }); };
    const auto bothHosts = [] (const HttpAddress& a) { return a.isHttpsOn ({ "localhost", "127.0.0.1" }); };

    struct Case
    {
        const char* what;
        juce::String path;
        HttpClient::AddressRule rule;
        Outcome outcome;
        int redirects;
        juce::StringArray asked;   // what the server was asked for, in order
    };
    const auto to = [] (const juce::String& location) { return test::VendorServer::redirectTo (location); };
    const std::vector<Case> cases {
        { "plain", "/files/a.txt", localhostOnly, Outcome::complete, 0, { "/files/a.txt" } },
        { "to http", to (s.server->plainOrigin() + "/files/a.txt"), localhostOnly, Outcome::refused, 1,
          { to (s.server->plainOrigin() + "/files/a.txt") } },
        { "to another host", to (s.otherHost() + "/files/a.txt"), localhostOnly, Outcome::refused, 1,
          { to (s.otherHost() + "/files/a.txt") } },
        { "to another host the rule allows", to (s.otherHost() + "/files/a.txt"), bothHosts, Outcome::complete, 1,
          { to (s.otherHost() + "/files/a.txt"), "/files/a.txt" } },
        { "to the right host", to (s.origin() + "/files/a.txt"), localhostOnly, Outcome::complete, 1,
          { to (s.origin() + "/files/a.txt"), "/files/a.txt" } },
        { "relative", to ("../files/a.txt"), localhostOnly, Outcome::complete, 1, { to ("../files/a.txt"), "/files/a.txt" } },
        { "with a user part", to ("https://me@localhost:" + port + "/files/a.txt"), localhostOnly, Outcome::refused, 1,
          { to ("https://me@localhost:" + port + "/files/a.txt") } },
        { "to a local file", to ("file:///etc/passwd"), nullptr, Outcome::refused, 1, { to ("file:///etc/passwd") } },
        { "3 hops", "/redirect/3/files/a.txt", localhostOnly, Outcome::complete, 3,
          { "/redirect/3/files/a.txt", "/redirect/2/files/a.txt", "/redirect/1/files/a.txt", "/files/a.txt" } },
        { "4 hops", "/redirect/4/files/a.txt", localhostOnly, Outcome::tooManyRedirects, 4,
          { "/redirect/4/files/a.txt", "/redirect/3/files/a.txt", "/redirect/2/files/a.txt", "/redirect/1/files/a.txt" } },
        { "2 hops then another host", "/redirect/2" + to (s.otherHost() + "/files/a.txt"), localhostOnly, Outcome::refused, 3,
          { "/redirect/2" + to (s.otherHost() + "/files/a.txt"), "/redirect/1" + to (s.otherHost() + "/files/a.txt"),
            to (s.otherHost() + "/files/a.txt") } },
    };

    HttpClient client;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = s.server->requests().size();
        HttpClient::Request r;
        r.url = s.origin() + c.path;
        r.allow = c.rule;
        hub::MemorySink sink;
        const auto response = client.get (r, sink);
        EXPECT_EQ (response.outcome, c.outcome) << response.error;
        EXPECT_EQ (response.redirects, c.redirects);
        if (c.outcome == Outcome::complete)
        {
            EXPECT_EQ (response.status, 200);
            EXPECT_EQ (text (sink), "the file a");
        }
        else
        {
            EXPECT_EQ (sink.data().getSize(), 0u) << "no redirect body reaches the sink";
            EXPECT_TRUE (response.error.isNotEmpty());
        }
        auto asked = s.server->requests();
        asked.removeRange (0, before);
        EXPECT_EQ (asked.joinIntoString ("\n"), c.asked.joinIntoString ("\n"));
    }

    // The first address is held to the same rule: nothing is sent.
    const auto before = s.server->requests().size();
    for (auto url : { s.otherHost() + "/files/a.txt", s.server->plainOrigin() + "/files/a.txt" })
    {
        HttpClient::Request r;
        r.url = url;
        r.allow = localhostOnly;
        hub::MemorySink sink;
        EXPECT_EQ (client.get (r, sink).outcome, Outcome::refused) << url;
    }
    EXPECT_EQ (s.server->requests().size(), before);
}

TEST (HttpClient, StopEndsTheRequestWithin100msInEveryPhase)
{
    Served s;
    test::VendorServer silent (s.root.dir, test::VendorServer::Mode::silent);
    test::FullListener full;
    ASSERT_TRUE (s.server->running() && silent.running() && full.port > 0);

    struct Phase
    {
        const char* what;
        juce::String url;
        std::function<bool (Background&)> reached;
    };
    const std::vector<Phase> phases {
        { "connecting", "https://127.0.0.1:" + juce::String (full.port) + "/files/a.txt",
          [] (Background&) { juce::Thread::sleep (300); return true; } },
        { "TLS handshake", silent.origin() + "/files/a.txt",
          [] (Background&) { juce::Thread::sleep (300); return true; } },
        { "waiting for the answer", s.origin() + "/hang/files/a.txt",
          [&] (Background&) { return waitUntil ([&] { return s.server->requests().contains ("/hang/files/a.txt"); }, 5000); } },
        { "receiving the body", s.origin() + "/stall/1000/files/big.bin",
          [] (Background& b) { return waitUntil ([&] { return b.received.load() == 1000; }, 5000); } },
    };

    // A phase counts as stopped in time when one of up to three tries ends within 100 ms:
    // a busy machine may hold up one try's thread, a transfer that does not listen to
    // its stop request misses every time.
    for (auto& p : phases)
        for (bool wake : { false, true })
        {
            SCOPED_TRACE (juce::String (p.what) + (wake ? " (woken)" : " (asked only)"));
            double best = 1.0e9;
            for (int attempt = 0; attempt < 3 && best >= 100.0; ++attempt)
            {
                HttpClient::Request r;
                r.url = p.url;
                r.connectTimeoutMs = 20000;
                Background b (r);
                ASSERT_TRUE (p.reached (b));
                juce::Thread::sleep (100);
                ASSERT_FALSE (b.ended.load()) << "the request was still in this phase";
                const auto ms = b.stopNow (wake);
                std::printf ("  %s%s: ended %.1f ms after the stop request\n", p.what, wake ? " (woken)" : "", ms);
                best = juce::jmin (best, ms);
                EXPECT_EQ (b.response.outcome, Outcome::stopped);
            }
            EXPECT_LT (best, 100.0);
        }
}

TEST (HttpClient, ConnectTimeOutAndStallRule)
{
    Served s;
    test::VendorServer silent (s.root.dir, test::VendorServer::Mode::silent);
    test::FullListener full;
    ASSERT_TRUE (s.server->running() && silent.running() && full.port > 0);
    HttpClient client;

    // No connection (TCP or TLS) within the time-out.
    for (auto url : { silent.origin() + "/files/a.txt", "https://127.0.0.1:" + juce::String (full.port) + "/files/a.txt" })
    {
        SCOPED_TRACE (url);
        HttpClient::Request r;
        r.url = url;
        r.connectTimeoutMs = 500;
        hub::MemorySink sink;
        const auto t0 = nowMs();
        const auto response = client.get (r, sink);
        EXPECT_EQ (response.outcome, Outcome::timedOut) << response.error;
        EXPECT_GE (nowMs() - t0, 450.0);
        EXPECT_LT (nowMs() - t0, 3000.0);
    }

    // Below 1 KiB/s over one second: a body that stops after 1000 bytes, and an answer
    // that never comes. A body at 8 KiB/s is not stalled.
    struct Case { juce::String path; Outcome outcome; juce::int64 received; };
    const Case cases[] = {
        { "/stall/1000/files/big.bin", Outcome::stalled, 1000 },
        { "/hang/files/big.bin", Outcome::stalled, 0 },
        { "/slow/8192/files/a.txt", Outcome::complete, 10 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        HttpClient::Request r;
        r.url = s.origin() + c.path;
        r.stallBytesPerSecond = 1024;
        r.stallWindowMs = 1000;
        hub::MemorySink sink;
        const auto t0 = nowMs();
        const auto response = client.get (r, sink);
        const auto ms = nowMs() - t0;
        EXPECT_EQ (response.outcome, c.outcome) << response.error;
        EXPECT_EQ (response.received, c.received);
        if (c.outcome == Outcome::stalled)
        {
            EXPECT_EQ (response.error, "The download stalled");
            EXPECT_GE (ms, 950.0);
            EXPECT_LT (ms, 3000.0);
        }
    }

    // A body slower than the floor that keeps coming: still stalled.
    juce::MemoryBlock slowBody (4000);
    (s.root / "files/slow.bin").replaceWithData (slowBody.getData(), slowBody.getSize());
    HttpClient::Request r;
    r.url = s.origin() + "/slow/400/files/slow.bin";
    r.stallBytesPerSecond = 1024;
    r.stallWindowMs = 1000;
    hub::MemorySink sink;
    const auto response = client.get (r, sink);
    EXPECT_EQ (response.outcome, Outcome::stalled);
    EXPECT_GT (response.received, 0);
    EXPECT_LT (response.received, 1500);
}

TEST (HttpClient, StatusLengthProgressAndTheBodyCap)
{
    Served s;
    ASSERT_TRUE (s.server->running());
    HttpClient client;
    const auto size = (juce::int64) s.big.getSize();

    struct Case { const char* what; juce::String path; juce::int64 cap; int status; juce::int64 length; juce::int64 received; bool truncated; };
    const Case cases[] = {
        { "whole", "/files/big.bin", -1, 200, size, size, false },
        { "cap equal to the size", "/files/big.bin", size, 200, size, size, false },
        { "cap one byte short", "/files/big.bin", size - 1, 200, size, size - 1, true },
        { "small cap", "/files/big.bin", 10, 200, size, 10, true },
        { "no length", "/nolength/files/big.bin", -1, 200, -1, size, false },
        { "not found", "/status/404/files/big.bin", -1, 404, 11, 11, false },
        { "missing file", "/files/none.bin", -1, 404, 10, 10, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::pair<juce::int64, juce::int64>> reports;
        HttpClient::Request r;
        r.url = s.origin() + c.path;
        r.maxBytes = c.cap;
        r.progress = [&] (juce::int64 got, juce::int64 total) { reports.emplace_back (got, total); };
        hub::MemorySink sink;
        const auto response = client.get (r, sink);
        EXPECT_EQ (response.outcome, Outcome::complete) << response.error;
        EXPECT_EQ (response.status, c.status);
        EXPECT_EQ (response.contentLength, c.length);
        EXPECT_EQ (response.received, c.received);
        EXPECT_EQ ((juce::int64) sink.data().getSize(), c.received);
        EXPECT_EQ (response.truncated, c.truncated);
        ASSERT_FALSE (reports.empty());
        EXPECT_EQ (reports.back(), std::make_pair (c.received, c.length));
        for (size_t i = 1; i < reports.size(); ++i)
            EXPECT_GT (reports[i].first, reports[i - 1].first);
        if (c.status == 200)
        {
            EXPECT_EQ (0, std::memcmp (sink.data().getData(), s.big.getData(), (size_t) c.received));
        }
    }
}

TEST (HttpClient, WriteErrorsAreNamedAsSuch)
{
    Served s;
    ASSERT_TRUE (s.server->running());
    HttpClient client;

    // The real file sink on a device that is always full.
    {
        auto sink = hub::FileSink::create (juce::File ("/dev/full"));
        ASSERT_NE (sink, nullptr);
        HttpClient::Request r;
        r.url = s.origin() + "/files/big.bin";
        const auto response = client.get (r, *sink);
        EXPECT_EQ (response.outcome, Outcome::writeFailed);
        EXPECT_EQ (response.writeError, ENOSPC);
        EXPECT_EQ (response.error, "Not enough disk space");
        EXPECT_EQ (response.status, 200) << "the server delivered; the disk failed";
    }

    struct Case { int onWrite, onFinish; const char* text; };
    const Case cases[] = {
        { EDQUOT, 0, "Not enough disk space" },
        { EIO, 0, "Could not write the file" },
        { EROFS, 0, "Could not write the file" },
        { 0, ENOSPC, "Not enough disk space" },   // reported when the file is closed
        { 0, EIO, "Could not write the file" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text + juce::String (" ") + juce::String (c.onWrite) + "/" + juce::String (c.onFinish));
        FailingSink sink;
        sink.onWrite = c.onWrite;
        sink.onFinish = c.onFinish;
        HttpClient::Request r;
        r.url = s.origin() + "/files/big.bin";
        const auto response = client.get (r, sink);
        EXPECT_EQ (response.outcome, Outcome::writeFailed);
        EXPECT_EQ (response.error, c.text);
    }

    // A file sink on a real file keeps every byte.
    test::TempFolder dir;
    {
        auto sink = hub::FileSink::create (dir / "out.bin");
        ASSERT_NE (sink, nullptr);
        HttpClient::Request r;
        r.url = s.origin() + "/files/big.bin";
        EXPECT_TRUE (client.get (r, *sink).complete());
    }
    juce::MemoryBlock written;
    (dir / "out.bin").loadFileAsData (written);
    EXPECT_TRUE (written == s.big);
    EXPECT_EQ (hub::FileSink::create (dir / "missing-folder/out.bin"), nullptr);
}

TEST (HttpClient, UntrustedCertificateIsRefused)
{
    test::TempFolder root;
    test::writeFile (root / "files/a.txt", "the file a");
    test::VendorServer rogue (root.dir, test::VendorServer::Mode::untrustedCertificate);
    ASSERT_TRUE (rogue.running());
    HttpClient client;
    HttpClient::Request r;
    r.url = rogue.origin() + "/files/a.txt";
    hub::MemorySink sink;
    const auto response = client.get (r, sink);
    EXPECT_EQ (response.outcome, Outcome::transferFailed);
    EXPECT_EQ (response.status, 0);
    EXPECT_EQ (sink.data().getSize(), 0u);
}

TEST (HttpClient, KeepsOneConnectionPerHostAcrossRequests)
{
    Served s;
    ASSERT_TRUE (s.server->running());
    HttpClient client;

    // One after another, then several at once: all on the one connection.
    for (int i = 0; i < 3; ++i)
    {
        HttpClient::Request r;
        r.url = s.origin() + "/files/a.txt";
        hub::MemorySink sink;
        const auto response = client.get (r, sink);
        EXPECT_TRUE (response.complete()) << response.error;
        EXPECT_EQ (text (sink), "the file a");
    }
    EXPECT_EQ (s.server->connections(), 1);

    std::vector<HttpClient::Exchange> many (7);
    std::vector<hub::MemorySink> sinks (many.size());
    for (size_t i = 0; i < many.size(); ++i)
    {
        many[i].request.url = s.origin() + (i % 2 == 0 ? "/files/a.txt" : "/files/big.bin");
        many[i].sink = &sinks[i];
    }
    client.getAll (many, 4);
    for (size_t i = 0; i < many.size(); ++i)
    {
        SCOPED_TRACE ((int) i);
        EXPECT_TRUE (many[i].response.complete()) << many[i].response.error;
        if (i % 2 == 0)
            EXPECT_EQ (text (sinks[i]), "the file a");
        else
            EXPECT_TRUE (sinks[i].data() == s.big);
    }
    EXPECT_EQ (s.server->connections(), 1);

    // A request cut short (the body cap) gives up its connection; the next one gets a
    // new one and the whole body.
    HttpClient::Request capped;
    capped.url = s.origin() + "/files/big.bin";
    capped.maxBytes = 10;
    hub::MemorySink cut;
    EXPECT_TRUE (client.get (capped, cut).truncated);
    capped.maxBytes = -1;
    hub::MemorySink whole;
    EXPECT_TRUE (client.get (capped, whole).complete());
    EXPECT_TRUE (whole.data() == s.big);
    EXPECT_EQ (s.server->connections(), 2);

    // Another client has a connection of its own.
    HttpClient other;
    hub::MemorySink again;
    HttpClient::Request r;
    r.url = s.origin() + "/files/a.txt";
    EXPECT_TRUE (other.get (r, again).complete());
    EXPECT_EQ (s.server->connections(), 3);
}

TEST (HttpClient, SeveralRequestsAtOnceEachEndOnTheirOwn)
{
    Served s;
    ASSERT_TRUE (s.server->running());
    HttpClient client;

    // A refused address, a missing file, a redirect and a stalled answer among good
    // ones: each ends as get() would have ended it, and the good ones arrive whole.
    struct Case { juce::String path; Outcome outcome; int status; };
    const std::vector<Case> cases {
        { "/files/a.txt", Outcome::complete, 200 },
        { "/status/404/files/a.txt", Outcome::complete, 404 },
        { "/redirect/2/files/a.txt", Outcome::complete, 200 },
        { test::VendorServer::redirectTo (s.otherHost() + "/files/a.txt"), Outcome::refused, 0 },
        { "/stall/10/files/big.bin", Outcome::stalled, 200 },
        { "/files/big.bin", Outcome::complete, 200 },
    };
    std::vector<HttpClient::Exchange> exchanges (cases.size());
    std::vector<hub::MemorySink> sinks (cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        auto& r = exchanges[i].request;
        r.url = s.origin() + cases[i].path;
        r.allow = [] (const HttpAddress& a) { return a.isHttpsOn ({ "localhost" }); };
        r.stallBytesPerSecond = 1024;
        r.stallWindowMs = 1000;
        exchanges[i].sink = &sinks[i];
    }
    client.getAll (exchanges, 3);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].path);
        EXPECT_EQ (exchanges[i].response.outcome, cases[i].outcome) << exchanges[i].response.error;
        EXPECT_EQ (exchanges[i].response.status, cases[i].status);
    }
    EXPECT_EQ (text (sinks[0]), "the file a");
    EXPECT_EQ (text (sinks[2]), "the file a");
    EXPECT_TRUE (sinks[5].data() == s.big);

    // A stop request ends the ones running and the ones not yet started.
    std::vector<HttpClient::Exchange> stopped (5);
    for (auto& e : stopped)
    {
        e.request.url = s.origin() + "/hang/files/a.txt";
        e.request.shouldStop = [t0 = nowMs()] { return nowMs() - t0 > 300; };
    }
    const auto t0 = nowMs();
    client.getAll (stopped, 2);
    EXPECT_LT (nowMs() - t0, 3000.0);
    for (auto& e : stopped)
        EXPECT_EQ (e.response.outcome, Outcome::stopped);
}

TEST (HttpClient, ConditionalAndRangeRequests)
{
    Served s;
    ASSERT_TRUE (s.server->running());
    HttpClient client;
    const auto size = (juce::int64) s.big.getSize();

    HttpClient::Request first;
    first.url = s.origin() + "/files/big.bin";
    hub::MemorySink whole;
    const auto original = client.get (first, whole);
    ASSERT_TRUE (original.complete());
    ASSERT_TRUE (original.etag.startsWith ("\""));
    ASSERT_TRUE (original.lastModified.endsWith (" GMT"));

    struct Case
    {
        const char* what;
        juce::String path;
        std::function<void (HttpClient::Request&)> set;
        int status;
        juce::int64 from;            // the first body byte, -1: no body
        juce::String serverSaw;      // the marks the server's answer list shows
    };
    const std::vector<Case> cases {
        { "same ETag", "/files/big.bin", [&] (auto& r) { r.ifNoneMatch = original.etag; }, 304, -1, "if-none-match" },
        { "same date", "/files/big.bin", [&] (auto& r) { r.ifModifiedSince = original.lastModified; }, 304, -1, "if-modified-since" },
        { "other ETag", "/files/big.bin", [] (auto& r) { r.ifNoneMatch = "\"other\""; }, 200, 0, "if-none-match" },
        { "a value that would break the request's lines is not sent", "/files/big.bin",
          [&] (auto& r) { r.ifNoneMatch = original.etag + "\r\nX-Injected: 1"; }, 200, 0, "" },
        { "range", "/files/big.bin", [&] (auto& r) { r.rangeFrom = 1000; r.ifRange = original.etag; }, 206, 1000, "range=bytes=1000- if-range" },
        { "range guarded by the date", "/files/big.bin", [&] (auto& r) { r.rangeFrom = 1000; r.ifRange = original.lastModified; }, 206, 1000, "range=bytes=1000- if-range" },
        { "range of another version", "/files/big.bin", [] (auto& r) { r.rangeFrom = 1000; r.ifRange = "\"other\""; }, 200, 0, "range=bytes=1000- if-range" },
        { "range ignored", "/norange/files/big.bin", [&] (auto& r) { r.rangeFrom = 1000; r.ifRange = original.etag; }, 200, 0, "range=bytes=1000- if-range" },
        { "no validators", "/novalidators/files/big.bin", [&] (auto& r) { r.ifNoneMatch = original.etag; }, 200, 0, "if-none-match" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HttpClient::Request r;
        r.url = s.origin() + c.path;
        c.set (r);
        hub::MemorySink sink;
        const auto response = client.get (r, sink);
        EXPECT_TRUE (response.complete()) << response.error;
        EXPECT_EQ (response.status, c.status);
        if (c.from < 0)
        {
            EXPECT_EQ (sink.data().getSize(), 0u);
        }
        else
        {
            ASSERT_EQ ((juce::int64) sink.data().getSize(), size - c.from);
            EXPECT_EQ (0, std::memcmp (sink.data().getData(), s.big.begin() + c.from, (size_t) (size - c.from)));
        }
        if (c.status == 206)
        {
            EXPECT_EQ (response.rangeFirst, c.from);
            EXPECT_EQ (response.rangeTotal, size);
        }
        const auto answer = s.server->answers().strings.getLast();
        EXPECT_EQ (answer, juce::String (c.status) + " " + c.path + (c.serverSaw.isEmpty() ? "" : " " + c.serverSaw));
        if (c.path.startsWith ("/novalidators/"))
            EXPECT_TRUE (response.etag.isEmpty() && response.lastModified.isEmpty());
        else
            EXPECT_EQ (response.etag, original.etag);
    }
    EXPECT_EQ (s.server->connections(), 1) << "304 and 206 answers keep the connection";

    // The head check sees the answer first and may refuse it: nothing reaches the sink.
    HttpClient::Request r;
    r.url = s.origin() + "/retry/503/7/files/big.bin";
    int seen = 0;
    r.acceptHead = [&] (const HttpClient::Response& head) { seen = head.status; return head.status == 200; };
    hub::MemorySink sink;
    const auto refused = client.get (r, sink);
    EXPECT_EQ (refused.outcome, Outcome::rejected);
    EXPECT_EQ (seen, 503);
    EXPECT_EQ (refused.status, 503);
    EXPECT_EQ (refused.retryAfterSeconds, 7);
    EXPECT_EQ (sink.data().getSize(), 0u);
}

TEST (HttpClient, OptionsNewerThanTheOldestSystemCurlOnlyWhenTheRunningOneHasIt)
{
    struct Case { unsigned int version; bool protocolsByName, quickExit; };
    const Case cases[] = {
        { 0x074d00u, false, false },   // 7.77.0, the oldest a supported system brings
        { 0x075401u, false, false },
        { 0x075500u, true, false },    // 7.85.0: protocols by name
        { 0x075700u, true, true },     // 7.87.0: no waiting for a stopped name lookup
        { 0x080b00u, true, true },
    };
    for (const auto& c : cases)
    {
        const auto o = HttpClient::optionsFor (c.version);
        EXPECT_EQ (o.protocolsByName, c.protocolsByName) << std::hex << c.version;
        EXPECT_EQ (o.quickExit, c.quickExit) << std::hex << c.version;
    }
    EXPECT_GE (HttpClient::runningCurlVersion(), 0x074d00u);

    // A client told that the running libcurl is the oldest one still sets up, fetches
    // and keeps to https only, redirects included.
    Served s;
    ASSERT_TRUE (s.server->running() && s.server->plainPort() > 0);
    for (const unsigned int version : { 0x074d00u, HttpClient::runningCurlVersion() })
    {
        HttpClient client ([version] { return version; });
        hub::MemorySink sink;
        HttpClient::Request r;
        r.url = s.origin() + "/files/a.txt";
        const auto plain = client.get (r, sink);
        EXPECT_EQ (plain.outcome, Outcome::complete) << plain.error;
        EXPECT_EQ (text (sink), "the file a");

        hub::MemorySink other;
        r.url = s.origin() + test::VendorServer::redirectTo (s.server->plainOrigin() + "/files/a.txt");
        EXPECT_EQ (client.get (r, other).outcome, Outcome::refused);
        EXPECT_EQ (other.data().getSize(), 0u);
    }
}
