#pragma once

#include "core/HttpAddress.h"
#include "core/HttpSink.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace hub
{
    // The one way this program talks to the vendor's servers: HTTPS GET requests,
    // with certificate and host name checks always on (system trust store) and no
    // proxy, cookie or credential files. Redirects are followed here, one hop at a
    // time: every address, the first and each redirect target, must pass the
    // caller's rule before anything is sent to it.
    //
    // A client object runs its requests on the calling thread, which it blocks until
    // they end: one with get(), several at once with getAll(). Another thread may
    // call wakeUp() at any time to make the requests look at their stop requests at
    // once; without it each stop request is still asked at least every `pollSliceMs`,
    // in every phase (name lookup, connecting, TLS handshake, waiting for the answer,
    // reading the body). The rule, the stop request, the progress report, the head
    // check and the sink are all called on the calling thread.
    //
    // Connections are kept: the client holds one connection per host (host and port)
    // and reuses it for the next request there, HTTP/2 where the server offers it
    // (several requests at once then share the connection), HTTP/1.1 otherwise (the
    // requests to one host then take turns on it). Name lookups are remembered the
    // same way. Clients share nothing; each thread that talks to the vendor has its
    // own.
    class HttpClient
    {
    public:
        // Asked for every address before it is used; true lets the request go there.
        using AddressRule = std::function<bool (const HttpAddress&)>;
        // Asked between steps of the transfer; true ends the request as `stopped`.
        using StopRequest = std::function<bool()>;
        // Body bytes stored so far and the announced length (-1 when unknown).
        using Progress = std::function<void (juce::int64 received, juce::int64 total)>;

        struct Response;

        struct Request
        {
            juce::String url;
            AddressRule allow;               // null: any https address
            int connectTimeoutMs = 10000;    // name lookup, TCP and TLS handshake together
            juce::int64 maxBytes = -1;       // body cap; reaching it ends the request complete and `truncated`
            int stallBytesPerSecond = 0;     // once the request is sent, fewer bytes than this per second,
            int stallWindowMs = 0;           //   averaged over this window, end it as `stalled`; 0: no rule
            StopRequest shouldStop;
            Progress progress;

            // Conditional and partial requests; empty fields send nothing. Values are
            // sent only when HttpHeaders::validator accepts them.
            juce::String ifNoneMatch;        // If-None-Match: a stored ETag
            juce::String ifModifiedSince;    // If-Modified-Since: a stored Last-Modified
            juce::int64 rangeFrom = -1;      // 0 or more: "Range: bytes=<rangeFrom>-"
            juce::String ifRange;            // If-Range with the range: a strong ETag or a Last-Modified

            // Asked once with the final response's head (status, length, validators,
            // range), before any of its body reaches the sink; false ends the request
            // as `rejected`. Null: every answer is taken.
            std::function<bool (const Response&)> acceptHead;
        };

        enum class Outcome
        {
            complete,           // a final response was read whole (or up to maxBytes); see `status`
            stopped,            // the stop request said so
            refused,            // the address, or a redirect's target, is not allowed or not readable
            tooManyRedirects,   // more than maxRedirects redirects in a row
            timedOut,           // no connection within connectTimeoutMs
            stalled,            // the stall rule ended it
            rejected,           // the head check refused the answer
            writeFailed,        // the sink could not store the body (`writeError` says why)
            transferFailed      // no connection, TLS refused, connection broken, ...
        };

        struct Response
        {
            Outcome outcome = Outcome::transferFailed;
            int status = 0;                  // HTTP status of the last response, 0 when none
            juce::int64 contentLength = -1;  // announced by the last response, -1 when unknown
            juce::int64 received = 0;        // body bytes handed to the sink
            bool truncated = false;          // the body went on past maxBytes
            int redirects = 0;               // redirect answers received (a refused or one too many included)
            int writeError = 0;              // the sink's error number, for writeFailed
            juce::String url;                // the last address asked (or refused)
            juce::String etag;               // the final response's ETag, when readable (HttpHeaders::validator)
            juce::String lastModified;       // its Last-Modified, likewise
            int retryAfterSeconds = -1;      // its Retry-After, -1 when none or unreadable
            juce::int64 rangeFirst = -1;     // its Content-Range: first byte, -1 when none
            juce::int64 rangeTotal = -1;     //   and the whole size, -1 when not given
            juce::String error;              // the failure in words; empty when complete

            bool complete() const { return outcome == Outcome::complete; }
        };

        // The running libcurl's version, as curl_version_info gives it (0x075800 is
        // 7.88.0). Options newer than the oldest libcurl a supported system brings are
        // set only when the running one is at least their version; tests hand in a
        // stand-in answer.
        using VersionAnswer = std::function<unsigned int()>;
        static unsigned int runningCurlVersion();

        // What is set for a libcurl of `version`: the allowed protocols by name
        // (7.85.0 on; before, the same rule as a bit mask) and no waiting for a stopped
        // name lookup when the transfer is cleaned up (7.87.0 on; before, the cleanup
        // may wait for the lookup to end).
        struct OptionChoice
        {
            bool protocolsByName = false;
            bool quickExit = false;
        };
        static OptionChoice optionsFor (unsigned int version);

        explicit HttpClient (const VersionAnswer& curlVersion = {});
        ~HttpClient();

        // Runs one GET request; the final response's body goes to `sink`. Never throws;
        // every failure is in the response. Not to be called from two threads at once.
        Response get (const Request& request, HttpSink& sink);

        // One request of several run together, with its sink and, afterwards, its response.
        struct Exchange
        {
            Request request;
            HttpSink* sink = nullptr;   // not owned; null: the body is dropped
            Response response;
        };

        // Runs the requests together, at most `atOnce` at a time (taken in list order
        // as places free up), and returns when all have ended; each gets the response
        // get() would have given it. Each request's own stop request, progress and
        // sink are used. Not to be called from two threads at once.
        void getAll (std::vector<Exchange>& exchanges, int atOnce);

        // Wakes a running get() so that it asks its stop request now. Any thread.
        void wakeUp();

        // Texts of the failures that reach the user.
        static juce::String writeErrorText (int errorNumber);   // "Not enough disk space" / "Could not write the file"
        static constexpr const char* stalledText = "The download stalled";

        static constexpr int maxRedirects = 3;
        static constexpr int pollSliceMs = 20;

    private:
        struct Hop;
        struct Transfer;
        bool startHop (Transfer& transfer);
        void endHop (Transfer& transfer, int result, bool stopped, bool stalled);

        void* multi = nullptr;   // the transfer engine's handle, owned; holds the kept connections
        OptionChoice options;    // for the running libcurl

        JUCE_DECLARE_NON_COPYABLE (HttpClient)
    };
}
