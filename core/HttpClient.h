#pragma once

#include "core/HttpAddress.h"
#include "core/HttpSink.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace hub
{
    // The one way this program talks to the vendor's servers: HTTPS GET requests,
    // with certificate and host name checks always on (system trust store) and no
    // proxy, cookie or credential files. Redirects are followed here, one hop at a
    // time: every address, the first and each redirect target, must pass the
    // caller's rule before anything is sent to it.
    //
    // A client object runs one request at a time, on the calling thread, which it
    // blocks until the request ends. Another thread may call wakeUp() at any time
    // to make the request look at its stop request at once; without it the stop
    // request is still asked at least every `pollSliceMs`, in every phase (name
    // lookup, connecting, TLS handshake, waiting for the answer, reading the body).
    // The rule, the stop request, the progress report and the sink are all called
    // on the calling thread.
    //
    // Each request has a connection of its own for now; the transfer engine belongs
    // to the client object so that connections can later be kept per host.
    class HttpClient
    {
    public:
        // Asked for every address before it is used; true lets the request go there.
        using AddressRule = std::function<bool (const HttpAddress&)>;
        // Asked between steps of the transfer; true ends the request as `stopped`.
        using StopRequest = std::function<bool()>;
        // Body bytes stored so far and the announced length (-1 when unknown).
        using Progress = std::function<void (juce::int64 received, juce::int64 total)>;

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
        };

        enum class Outcome
        {
            complete,           // a final response was read whole (or up to maxBytes); see `status`
            stopped,            // the stop request said so
            refused,            // the address, or a redirect's target, is not allowed or not readable
            tooManyRedirects,   // more than maxRedirects redirects in a row
            timedOut,           // no connection within connectTimeoutMs
            stalled,            // the stall rule ended it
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
            juce::String error;              // the failure in words; empty when complete

            bool complete() const { return outcome == Outcome::complete; }
        };

        HttpClient();
        ~HttpClient();

        // Runs one GET request; the final response's body goes to `sink`. Never throws;
        // every failure is in the response. Not to be called from two threads at once.
        Response get (const Request& request, HttpSink& sink);

        // Wakes a running get() so that it asks its stop request now. Any thread.
        void wakeUp();

        // Texts of the failures that reach the user.
        static juce::String writeErrorText (int errorNumber);   // "Not enough disk space" / "Could not write the file"
        static constexpr const char* stalledText = "The download stalled";

        static constexpr int maxRedirects = 3;
        static constexpr int pollSliceMs = 20;

    private:
        struct Hop;
        // One request to one address; a redirect's Location (raw bytes) goes to `location`.
        Response runHop (const HttpAddress& address, const Request& request, HttpSink& sink, std::string& location);

        void* multi = nullptr;   // the transfer engine's handle, owned

        JUCE_DECLARE_NON_COPYABLE (HttpClient)
    };
}
