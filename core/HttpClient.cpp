/*
 * Runs HTTPS GET requests, several at once, on one libcurl multi handle. Redirects are followed by
 * the client itself, one hop at a time, so every hop's address passes the same checks before it is
 * fetched. getAll starts Transfers up to its limit. startHop checks an address and sets up an easy
 * handle whose header and body callbacks fill a Hop. endHop turns a finished hop into a Response
 * and then either ends the Transfer or resolves the Location and starts the next hop; between
 * polls getAll also reports progress, honours shouldStop and ends stalled transfers.
 */
#include "core/HttpClient.h"

#include "core/HttpHeaders.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <string_view>

namespace hub
{
    namespace
    {
        // curl_global_init must run before any handle is made and is not thread-safe. call_once
        // lets whichever client or version query comes first do it, exactly once.
        void initialiseOnce()
        {
            static std::once_flag once;
            std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
        }

        // Only differences between these values are used, by the stall rule, so the steady clock's
        // epoch does not matter.
        double nowMs()
        {
            using namespace std::chrono;
            return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
        }

        bool isRedirectStatus (long code)
        {
            // Only these codes are followed. Any other status, 300 and 304 included, is taken as
            // the final answer.
            return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        }


        // Compares byte by byte after lowering each byte's case, so "ETag: x" matches the prefix
        // "etag:".
        bool startsWithIgnoreCase (std::string_view s, std::string_view prefix)
        {
            if (s.size() < prefix.size())
                return false;
            for (size_t i = 0; i < prefix.size(); ++i)
                if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) s[i])
                    != juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) prefix[i]))
                    return false;
            return true;
        }

        // https only, for the request and (were the transfer ever to follow one) its
        // redirects. By name from libcurl 7.85.0 on; older ones know only the bit mask,
        // which newer headers mark as deprecated.
        CURLcode allowOnlyHttps (CURL* e, bool byName)
        {
            if (byName)
            {
                const auto c = curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "https");
                return c != CURLE_OK ? c : curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
            }
           #if defined (__GNUC__)
            #pragma GCC diagnostic push
            #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
           #endif
            const auto c = curl_easy_setopt (e, CURLOPT_PROTOCOLS, (long) CURLPROTO_HTTPS);
            return c != CURLE_OK ? c : curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS, (long) CURLPROTO_HTTPS);
           #if defined (__GNUC__)
            #pragma GCC diagnostic pop
           #endif
        }

        // Bytes that arrived and when, for the stall rule.
        struct Sample
        {
            // ms comes from nowMs(). bytes is the hop's total seen count at that moment, not the
            // bytes since the previous sample.
            double ms;
            juce::int64 bytes;
        };
    }

    // What one hop's transfer callbacks see and leave behind.
    struct HttpClient::Hop
    {
        // A reference into the Exchange, which getAll keeps alive longer than the Transfer and
        // this Hop.
        const Request& request;
        HttpSink* sink = nullptr;
        CURL* easy = nullptr;

        long status = 0;
        // -1 until the final head reports a length, and it stays -1 when curl does not know one.
        juce::int64 contentLength = -1;
        std::string location;
        std::string etag, lastModified, retryAfter, contentRange;   // of the response being read
        bool redirect = false;     // the answer is a redirect; its body is not kept
        bool rejected = false;     // the head check refused the final answer; ended there
        bool headDone = false;     // the final answer's head is in
        bool truncated = false;
        int writeError = 0;
        juce::int64 received = 0;  // body bytes stored
        // Header bytes count too, so a head or a redirect body that is still arriving counts as
        // progress for the stall rule.
        juce::int64 seen = 0;      // header and body bytes that arrived
        juce::int64 skipped = 0;   // body bytes of a redirect, read past

        // 65536 bytes is 64 KiB.
        static constexpr juce::int64 maxSkippedBytes = 65536;   // a longer redirect body ends the transfer

        // The final answer's head as the caller sees it.
        void describeHead (Response& r) const
        {
            r.status = (int) status;
            r.contentLength = contentLength;
            r.etag = HttpHeaders::validator (etag);
            r.lastModified = HttpHeaders::validator (lastModified);
            // -1 means the answer had no Retry-After header.
            r.retryAfterSeconds = retryAfter.empty() ? -1 : HttpHeaders::retryAfterSeconds (retryAfter, juce::Time::getCurrentTime());
            r.rangeFirst = r.rangeTotal = -1;
            // The range fields are filled only for 206. Any other status leaves them at -1, even
            // when a Content-Range header came.
            if (status == 206)
                if (const auto range = HttpHeaders::contentRange (contentRange))
                {
                    r.rangeFirst = range->first;
                    r.rangeTotal = range->total;
                }
        }

        // The name includes the colon, and the value is trimmed: "location: /a" stores "/a". It
        // returns true only on a match, so the caller's || chain stops at the first header that
        // matches.
        static bool headerValue (std::string_view line, std::string_view name, std::string& into)
        {
            if (! startsWithIgnoreCase (line, name))
                return false;
            into = std::string (HttpHeaders::trimmed (line.substr (name.size())));
            return true;
        }

        // curl calls this for each header line, including the status line and the blank line that
        // ends every head. Returning anything other than length makes curl end the transfer with
        // CURLE_WRITE_ERROR.
        static size_t onHeader (char* data, size_t size, size_t count, void* user)
        {
            auto& hop = *static_cast<Hop*> (user);
            const auto length = size * count;
            hop.seen += (juce::int64) length;
            const auto line = HttpHeaders::trimmed (std::string_view (data, length));

            // A status line opens every response, a 100 Continue and each redirect included.
            if (startsWithIgnoreCase (line, "HTTP/"))
            {
                // A new response (after an interim one): forget the last one's headers.
                hop.location.clear();
                hop.etag.clear();
                hop.lastModified.clear();
                hop.retryAfter.clear();
                hop.contentRange.clear();
                return length;
            }
            if (headerValue (line, "location:", hop.location) || headerValue (line, "etag:", hop.etag)
                || headerValue (line, "last-modified:", hop.lastModified) || headerValue (line, "retry-after:", hop.retryAfter)
                || headerValue (line, "content-range:", hop.contentRange))
                return length;
            if (! line.empty())
                return length;

            // The end of a response's headers.
            long code = 0;
            // At the end of a head the code is read from curl. 1xx heads are passed over, so the
            // real answer that follows sets status and the other fields.
            curl_easy_getinfo (hop.easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 100 && code < 200)
                return length;   // interim; the real answer follows
            hop.status = code;
            curl_off_t announced = -1;
            if (curl_easy_getinfo (hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
                hop.contentLength = announced;
            // A redirect status without a Location header is treated as the final answer.
            if (isRedirectStatus (code) && ! hop.location.empty())
            {
                // The redirect's body is of no use; a short one is read past so that
                // the connection stays usable for the next hop.
                hop.redirect = true;
                return length;
            }
            hop.headDone = true;
            // Returning 0 below makes curl end with CURLE_WRITE_ERROR. endHop reads that error
            // together with rejected as Outcome::rejected.
            if (hop.request.acceptHead != nullptr)
            {
                Response head;
                hop.describeHead (head);
                if (! hop.request.acceptHead (head))
                {
                    hop.rejected = true;
                    return 0;
                }
            }
            return length;
        }

        static size_t onBody (char* data, size_t size, size_t count, void* user)
        {
            auto& hop = *static_cast<Hop*> (user);
            const auto length = size * count;
            hop.seen += (juce::int64) length;
            if (hop.redirect)
            {
                hop.skipped += (juce::int64) length;
                // Up to 64 KiB of a redirect's body is read and dropped. Anything more aborts the
                // transfer, and endHop still follows the redirect because redirect is set.
                return hop.skipped <= maxSkippedBytes ? length : 0;
            }
            // Guards any body bytes curl still delivers after the head callback refused the
            // answer.
            if (hop.rejected)
                return 0;

            auto take = length;
            if (hop.request.maxBytes >= 0)
            {
                // room is what is left under the cap. For example, with maxBytes 1000, 900 bytes
                // received and a 300-byte chunk, take becomes 100 and truncated is set.
                const auto room = (size_t) juce::jmax<juce::int64> (0, hop.request.maxBytes - hop.received);
                if (take > room)
                {
                    take = room;
                    hop.truncated = true;
                }
            }
            if (take > 0)
            {
                // Without a sink the bytes are only counted.
                if (hop.sink != nullptr)
                    if (const auto error = hop.sink->write (data, take))
                    {
                        hop.writeError = error;
                        return 0;
                    }
                hop.received += (juce::int64) take;
            }
            // Returning 0 ends the transfer with CURLE_WRITE_ERROR. endHop counts truncation with
            // no write error as complete.
            return hop.truncated ? 0 : length;   // past the cap: end the transfer
        }
    };

    // One exchange on its way through its hops.
    struct HttpClient::Transfer
    {
        explicit Transfer (Exchange& e) : exchange (e) {}

        Exchange& exchange;
        std::optional<HttpAddress> address;
        // 0 for the requested address, and one more for each redirect followed.
        int hopNumber = 0;
        // Set by end() once the response is stored. getAll then drops the transfer from its
        // running list.
        bool ended = false;

        // The Hop is what the curl callbacks point at, so it is replaced only when a new hop's
        // easy handle is set up, after endHop has removed the old handle.
        std::unique_ptr<Hop> hop;
        std::unique_ptr<CURL, void (*) (CURL*)> easy { nullptr, curl_easy_cleanup };
        std::unique_ptr<curl_slist, void (*) (curl_slist*)> headers { nullptr, curl_slist_free_all };
        char errorText[CURL_ERROR_SIZE] = {};

        // The window of byte counts the stall rule compares against, oldest first.
        std::deque<Sample> samples;   // for the stall rule
        // Becomes true once curl reports a pretransfer time, so the stall clock starts only when
        // the request has been sent. Connecting falls under the connect timeout instead.
        bool sent = false;
        // The last received count passed to progress. It starts at -1 so that the first report is
        // made even at 0 bytes.
        juce::int64 reported = -1;

        const Request& request() const { return exchange.request; }

        void end (Response r)
        {
            exchange.response = std::move (r);
            ended = true;
        }
    };

    //==============================================================================
    unsigned int HttpClient::runningCurlVersion()
    {
        // 0 when curl gives no version information, and optionsFor then turns both options off.
        initialiseOnce();
        const auto* info = curl_version_info (CURLVERSION_NOW);
        return info != nullptr ? info->version_num : 0u;
    }

    HttpClient::OptionChoice HttpClient::optionsFor (unsigned int version)
    {
        OptionChoice c;
        c.protocolsByName = version >= 0x075500u;   // 7.85.0
        c.quickExit = version >= 0x075700u;         // 7.87.0
        return c;
    }

    // Tests can pass a VersionAnswer to choose the options as if a different curl were running.
    HttpClient::HttpClient (const VersionAnswer& curlVersion)
        : options (optionsFor (curlVersion != nullptr ? curlVersion() : runningCurlVersion()))
    {
        initialiseOnce();
        multi = curl_multi_init();
        // If curl_multi_init fails, multi stays null and every startHop ends with "The transfer
        // could not be set up".
        if (auto* m = static_cast<CURLM*> (multi))
        {
            // One connection per host: HTTP/2 multiplexes the requests on it, HTTP/1.1
            // requests wait their turn for it rather than opening more.
            curl_multi_setopt (m, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
            curl_multi_setopt (m, CURLMOPT_PIPELINING, (long) CURLPIPE_MULTIPLEX);
        }
    }

    HttpClient::~HttpClient()
    {
        if (multi != nullptr)
            curl_multi_cleanup (static_cast<CURLM*> (multi));
    }

    // Interrupts a curl_multi_poll in getAll from another thread, so a stop request is seen before
    // pollSliceMs runs out.
    void HttpClient::wakeUp()
    {
        if (multi != nullptr)
            curl_multi_wakeup (static_cast<CURLM*> (multi));
    }

    juce::String HttpClient::writeErrorText (int errorNumber)
    {
        // EDQUOT is not defined on every platform, hence the guard.
        if (errorNumber == ENOSPC
           #ifdef EDQUOT
            || errorNumber == EDQUOT
           #endif
           )
            return "Not enough disk space";
        return "Could not write the file";
    }

    //==============================================================================
    HttpClient::Response HttpClient::get (const Request& request, HttpSink& sink)
    {
        // A single exchange through getAll, so one request follows exactly the same path as a
        // batch.
        std::vector<Exchange> one (1);
        one[0].request = request;
        one[0].sink = &sink;
        getAll (one, 1);
        return one[0].response;
    }

    // Returns false when the transfer ended here, with its response already stored in the
    // exchange.
    bool HttpClient::startHop (Transfer& t)
    {
        const auto& request = t.request();
        Response response;
        response.redirects = t.hopNumber;
        if (! t.address.has_value())
        {
            response.outcome = Outcome::refused;
            response.error = t.hopNumber == 0 ? "The address cannot be read" : "The server redirected to an address that cannot be read";
            t.end (response);
            return false;
        }

        // The same rule for every hop: https, no user part, no escaped host name,
        // and whatever the caller asks.
        const auto& address = *t.address;
        response.url = address.text;
        const bool allowed = address.scheme == "https" && ! address.hasUserInfo
                          && ! address.host.containsChar ('%')
                          && (request.allow == nullptr || request.allow (address));
        if (! allowed)
        {
            response.outcome = Outcome::refused;
            response.error = t.hopNumber == 0 ? "The address is not allowed" : "The server redirected to an address that is not allowed";
            t.end (response);
            return false;
        }

        auto* m = static_cast<CURLM*> (multi);
        t.easy.reset (curl_easy_init());
        // Every per-hop field is reset, so counts, samples and error text from the previous hop do
        // not leak into this one.
        t.hop = std::make_unique<Hop> (Hop { request, t.exchange.sink });
        t.headers.reset();
        t.samples.clear();
        t.sent = false;
        t.reported = -1;
        t.errorText[0] = 0;
        if (m == nullptr || t.easy == nullptr)
        {
            response.error = "The transfer could not be set up";
            t.end (response);
            return false;
        }

        auto* e = t.easy.get();
        t.hop->easy = e;
        // Built once, from the version of the curl that is actually running.
        static const juce::String userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

        // Only headers whose values cannot break the request's lines.
        curl_slist* list = nullptr;
        auto addHeader = [&list] (const char* name, const juce::String& value)
        {
            // Each value passes through HttpHeaders::validator. An empty result drops the header
            // entirely, so an empty ifNoneMatch adds nothing.
            const auto checked = HttpHeaders::validator (value.toStdString());
            if (checked.isNotEmpty())
                if (auto* grown = curl_slist_append (list, (juce::String (name) + ": " + checked).toRawUTF8()))
                    list = grown;
        };
        addHeader ("If-None-Match", request.ifNoneMatch);
        addHeader ("If-Modified-Since", request.ifModifiedSince);
        juce::String range;
        if (request.rangeFrom >= 0)
        {
            // For example, rangeFrom 1000 gives "1000-", which asks for everything from byte 1000
            // on. If-Range is sent only together with a range.
            range = juce::String (request.rangeFrom) + "-";
            addHeader ("If-Range", request.ifRange);
        }
        t.headers.reset (list);

        bool setUp = true;
        // setUp remembers any failure. Later options are still applied, but the hop is refused
        // below.
        auto set = [&setUp] (CURLcode c) { setUp = setUp && c == CURLE_OK; };
        set (curl_easy_setopt (e, CURLOPT_URL, address.text.toRawUTF8()));
        set (allowOnlyHttps (e, options.protocolsByName));
        // Redirects are not followed by curl. They come back through endHop, so each new address
        // meets the same checks.
        set (curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L));
        set (curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L));
        set (curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L));
        set (curl_easy_setopt (e, CURLOPT_PROXY, ""));            // no proxy from the environment
        set (curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L));
        if (options.quickExit)
            set (curl_easy_setopt (e, CURLOPT_QUICK_EXIT, 1L));   // a stopped name lookup is not waited for
        set (curl_easy_setopt (e, CURLOPT_PIPEWAIT, 1L));         // wait for the host's connection to multiplex on it
        // At least 1 ms, since 0 would make curl fall back to its own default timeout.
        set (curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, request.connectTimeoutMs)));
        set (curl_easy_setopt (e, CURLOPT_BUFFERSIZE, 65536L));
        set (curl_easy_setopt (e, CURLOPT_USERAGENT, userAgent.toRawUTF8()));
        set (curl_easy_setopt (e, CURLOPT_ERRORBUFFER, t.errorText));
        set (curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, &Hop::onHeader));
        set (curl_easy_setopt (e, CURLOPT_HEADERDATA, t.hop.get()));
        set (curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &Hop::onBody));
        set (curl_easy_setopt (e, CURLOPT_WRITEDATA, t.hop.get()));
        // Lets getAll find the Transfer again from a finished easy handle.
        set (curl_easy_setopt (e, CURLOPT_PRIVATE, &t));
        if (list != nullptr)
            set (curl_easy_setopt (e, CURLOPT_HTTPHEADER, list));
        if (range.isNotEmpty())
            set (curl_easy_setopt (e, CURLOPT_RANGE, range.toRawUTF8()));
        // HTTP/2 where the server offers it; a build without it keeps HTTP/1.1.
        (void) curl_easy_setopt (e, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2TLS);

        if (! setUp || curl_multi_add_handle (m, e) != CURLM_OK)
        {
            response.error = "The transfer could not be set up";
            t.easy.reset();
            t.end (response);
            return false;
        }
        return true;
    }

    // Stopped and stalled hops are passed CURLE_OK, so those two flags are checked before the
    // result code.
    void HttpClient::endHop (Transfer& t, int resultCode, bool stopped, bool stalled)
    {
        const auto result = (CURLcode) resultCode;
        auto* m = static_cast<CURLM*> (multi);
        // The handle has to leave the multi handle before t.easy.reset() destroys it below.
        if (t.easy != nullptr)
            curl_multi_remove_handle (m, t.easy.get());

        const auto& hop = *t.hop;
        Response response;
        response.url = t.address->text;
        response.redirects = t.hopNumber;
        hop.describeHead (response);
        response.received = hop.received;
        response.truncated = hop.truncated;

        std::string location;
        if (stopped)
        {
            response.outcome = Outcome::stopped;
            response.error = "Stopped";
        }
        else if (stalled)
        {
            response.outcome = Outcome::stalled;
            response.error = stalledText;
        }
        else if (hop.redirect && (result == CURLE_OK || result == CURLE_WRITE_ERROR))
        {
            response.outcome = Outcome::complete;
            location = hop.location;
        }
        else if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && hop.truncated && hop.writeError == 0))
        {
            response.outcome = Outcome::complete;
        }
        else if (result == CURLE_WRITE_ERROR && hop.rejected)
        {
            response.outcome = Outcome::rejected;
            response.error = "The answer was not the one asked for";
        }
        else if (result == CURLE_WRITE_ERROR && hop.writeError != 0)
        {
            response.outcome = Outcome::writeFailed;
            response.writeError = hop.writeError;
            response.error = writeErrorText (hop.writeError);
        }
        else if (result == CURLE_OPERATION_TIMEDOUT)
        {
            response.outcome = Outcome::timedOut;
            response.error = "The connection timed out";
        }
        else
        {
            response.outcome = Outcome::transferFailed;
            response.error = t.errorText[0] != 0 ? juce::String (t.errorText) : juce::String (curl_easy_strerror (result));
        }
        t.easy.reset();
        t.headers.reset();

        // The sink is finished only for a final answer that completed. Redirect hops leave it open
        // for the next hop, and stopped or failed ones leave it unfinished.
        if (location.empty())
        {
            if (response.complete() && t.exchange.sink != nullptr)
                if (const auto error = t.exchange.sink->finish())
                {
                    response.outcome = Outcome::writeFailed;
                    response.writeError = error;
                    response.error = writeErrorText (error);
                }
            t.end (response);
            return;
        }

        // A redirect: the next hop, held to the same rule.
        response.redirects = t.hopNumber + 1;
        // The count is checked before following, so at most maxRedirects redirects are followed
        // after the first request.
        if (t.hopNumber == maxRedirects)
        {
            response.outcome = Outcome::tooManyRedirects;
            response.error = "Too many redirects";
            t.end (response);
            return;
        }
        // resolve may give nothing, and startHop then ends the transfer as refused.
        t.address = t.address->resolve (location);
        ++t.hopNumber;
        (void) startHop (t);
    }

    void HttpClient::getAll (std::vector<Exchange>& exchanges, int atOnce)
    {
        auto* m = static_cast<CURLM*> (multi);
        // An atOnce below 1 is treated as 1.
        const auto limit = (size_t) juce::jmax (1, atOnce);
        std::vector<std::unique_ptr<Transfer>> running;
        size_t next = 0;

        auto wantsStop = [] (const Transfer& t) { return t.request().shouldStop != nullptr && t.request().shouldStop(); };
        auto dropEnded = [&running]
        {
            running.erase (std::remove_if (running.begin(), running.end(), [] (auto& t) { return t->ended; }), running.end());
        };

        for (;;)
        {
            // Transfers whose shouldStop answers true end with Outcome::stopped at the top of each
            // pass.
            for (auto& t : running)
                if (! t->ended && wantsStop (*t))
                    endHop (*t, CURLE_OK, true, false);
            dropEnded();

            while (running.size() < limit && next < exchanges.size())
            {
                auto t = std::make_unique<Transfer> (exchanges[next++]);
                // An exchange stopped before it started is answered at once and never opens a
                // connection.
                if (wantsStop (*t))
                {
                    Response r;
                    r.outcome = Outcome::stopped;
                    r.error = "Stopped";
                    r.url = t->request().url;
                    t->end (r);
                    continue;
                }
                // An empty parse result is not checked here, because startHop turns it into a
                // refused response.
                t->address = HttpAddress::parse (t->request().url);
                // A transfer that ends inside startHop is not kept, since its response is already
                // in its exchange.
                if (startHop (*t))
                    running.push_back (std::move (t));
            }
            if (running.empty())
                return;

            int stillRunning = 0;
            // The header and body callbacks run inside this call.
            curl_multi_perform (m, &stillRunning);
            int queued = 0;
            while (auto* message = curl_multi_info_read (m, &queued))
            {
                if (message->msg != CURLMSG_DONE)
                    continue;
                Transfer* t = nullptr;
                curl_easy_getinfo (message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**> (&t));
                // Only a message for the transfer's current handle ends its hop.
                if (t != nullptr && ! t->ended && t->easy.get() == message->easy_handle)
                {
                    const auto result = message->data.result;
                    // Reports the last bytes before the hop ends.
                    if (t->request().progress != nullptr && t->hop->received != t->reported && ! t->hop->redirect)
                    {
                        t->reported = t->hop->received;
                        t->request().progress (t->hop->received, t->hop->contentLength);
                    }
                    endHop (*t, result, false, false);
                }
            }

            const auto now = nowMs();
            for (auto& tp : running)
            {
                auto& t = *tp;
                if (t.ended || t.easy == nullptr)
                    continue;
                const auto& request = t.request();
                const auto& hop = *t.hop;
                if (request.progress != nullptr && hop.received != t.reported && ! hop.redirect)
                {
                    t.reported = hop.received;
                    request.progress (hop.received, hop.contentLength);
                }

                // The stall rule is off when either setting is 0 or less.
                if (request.stallBytesPerSecond <= 0 || request.stallWindowMs <= 0)
                    continue;
                const double window = request.stallWindowMs;
                // For example, 1000 bytes per second over a 10000 ms window means at least 10000
                // bytes must arrive in every window.
                const double floorBytes = (double) request.stallBytesPerSecond * window / 1000.0;
                if (! t.sent)
                {
                    curl_off_t pretransfer = 0;
                    if (curl_easy_getinfo (t.easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0)
                    {
                        t.sent = true;
                        t.samples.push_back ({ now, hop.seen });
                    }
                }
                else
                {
                    // Samples are taken at most every 100 ms, which keeps the deque short.
                    if (now - t.samples.back().ms >= 100.0)
                        t.samples.push_back ({ now, hop.seen });
                    // The newest sample at least one window old is the reference.
                    while (t.samples.size() >= 2 && t.samples[1].ms <= now - window)
                        t.samples.pop_front();
                    // If the reference sample is at least one window old and fewer than floorBytes
                    // arrived since it, the hop ends as stalled.
                    if (t.samples.front().ms <= now - window && (double) (hop.seen - t.samples.front().bytes) < floorBytes)
                        endHop (t, CURLE_OK, false, true);
                }
            }
            dropEnded();
            if (running.empty() && next >= exchanges.size())
                return;
            // The poll is skipped here so that a free place is filled without waiting.
            if (running.size() < limit && next < exchanges.size())
                continue;   // a place came free: start the next one at once

            // Waits for socket activity or for pollSliceMs, so stop checks and the stall rule run
            // at least that often. wakeUp ends the wait early.
            curl_multi_poll (m, nullptr, 0, pollSliceMs, nullptr);
        }
    }
}
