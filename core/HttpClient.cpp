#include "core/HttpClient.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <string_view>

namespace hub
{
    namespace
    {
        void initialiseOnce()
        {
            static std::once_flag once;
            std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
        }

        double nowMs()
        {
            using namespace std::chrono;
            return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
        }

        bool isRedirectStatus (long code)
        {
            return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        }

        std::string_view trimmed (std::string_view s)
        {
            while (! s.empty() && (s.front() == ' ' || s.front() == '\t'))
                s.remove_prefix (1);
            while (! s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
                s.remove_suffix (1);
            return s;
        }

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

        // Bytes that arrived and when, for the stall rule.
        struct Sample
        {
            double ms;
            juce::int64 bytes;
        };
    }

    // What one hop's transfer callbacks see and leave behind.
    struct HttpClient::Hop
    {
        const Request& request;
        HttpSink& sink;
        CURL* easy = nullptr;

        long status = 0;
        juce::int64 contentLength = -1;
        std::string location;
        bool redirect = false;     // headers of a redirect are in; the transfer was ended there
        bool truncated = false;
        int writeError = 0;
        juce::int64 received = 0;  // body bytes stored
        juce::int64 seen = 0;      // header and body bytes that arrived

        static size_t onHeader (char* data, size_t size, size_t count, void* user)
        {
            auto& hop = *static_cast<Hop*> (user);
            const auto length = size * count;
            hop.seen += (juce::int64) length;
            const auto line = trimmed (std::string_view (data, length));

            if (startsWithIgnoreCase (line, "HTTP/"))
            {
                // A new response (after an interim one): forget the last one's headers.
                hop.location.clear();
                return length;
            }
            if (startsWithIgnoreCase (line, "location:"))
            {
                hop.location = std::string (trimmed (line.substr (9)));
                return length;
            }
            if (! line.empty())
                return length;

            // The end of a response's headers.
            long code = 0;
            curl_easy_getinfo (hop.easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 100 && code < 200)
                return length;   // interim; the real answer follows
            hop.status = code;
            curl_off_t announced = -1;
            if (curl_easy_getinfo (hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
                hop.contentLength = announced;
            if (isRedirectStatus (code) && ! hop.location.empty())
            {
                // The redirect's body is of no use: end the transfer here.
                hop.redirect = true;
                return 0;
            }
            return length;
        }

        static size_t onBody (char* data, size_t size, size_t count, void* user)
        {
            auto& hop = *static_cast<Hop*> (user);
            const auto length = size * count;
            hop.seen += (juce::int64) length;
            if (hop.redirect)
                return 0;

            auto take = length;
            if (hop.request.maxBytes >= 0)
            {
                const auto room = (size_t) juce::jmax<juce::int64> (0, hop.request.maxBytes - hop.received);
                if (take > room)
                {
                    take = room;
                    hop.truncated = true;
                }
            }
            if (take > 0)
            {
                if (const auto error = hop.sink.write (data, take))
                {
                    hop.writeError = error;
                    return 0;
                }
                hop.received += (juce::int64) take;
            }
            return hop.truncated ? 0 : length;   // past the cap: end the transfer
        }
    };

    //==============================================================================
    HttpClient::HttpClient()
    {
        initialiseOnce();
        multi = curl_multi_init();
    }

    HttpClient::~HttpClient()
    {
        if (multi != nullptr)
            curl_multi_cleanup (static_cast<CURLM*> (multi));
    }

    void HttpClient::wakeUp()
    {
        if (multi != nullptr)
            curl_multi_wakeup (static_cast<CURLM*> (multi));
    }

    juce::String HttpClient::writeErrorText (int errorNumber)
    {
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
        Response response;
        auto address = HttpAddress::parse (request.url);
        for (int hop = 0;; ++hop)
        {
            response.redirects = hop;
            if (! address.has_value())
            {
                response.outcome = Outcome::refused;
                response.error = hop == 0 ? "The address cannot be read" : "The server redirected to an address that cannot be read";
                return response;
            }

            // The same rule for every hop: https, no user part, no escaped host name,
            // and whatever the caller asks.
            response.url = address->text;
            const bool allowed = address->scheme == "https" && ! address->hasUserInfo
                              && ! address->host.containsChar ('%')
                              && (request.allow == nullptr || request.allow (*address));
            if (! allowed)
            {
                response.outcome = Outcome::refused;
                response.error = hop == 0 ? "The address is not allowed" : "The server redirected to an address that is not allowed";
                return response;
            }

            std::string location;
            auto answer = runHop (*address, request, sink, location);
            answer.redirects = hop;
            if (location.empty())
            {
                if (answer.complete())
                    if (const auto error = sink.finish())
                    {
                        answer.outcome = Outcome::writeFailed;
                        answer.writeError = error;
                        answer.error = writeErrorText (error);
                    }
                return answer;
            }

            response = answer;
            response.redirects = hop + 1;
            if (hop == maxRedirects)
            {
                response.outcome = Outcome::tooManyRedirects;
                response.error = "Too many redirects";
                return response;
            }
            address = address->resolve (location);
        }
    }

    HttpClient::Response HttpClient::runHop (const HttpAddress& address, const Request& request, HttpSink& sink, std::string& location)
    {
        Response response;
        response.url = address.text;
        auto* m = static_cast<CURLM*> (multi);
        std::unique_ptr<CURL, void (*) (CURL*)> easy (curl_easy_init(), curl_easy_cleanup);
        if (m == nullptr || easy == nullptr)
        {
            response.error = "The transfer could not be set up";
            return response;
        }

        Hop hop { request, sink };
        hop.easy = easy.get();
        char errorText[CURL_ERROR_SIZE] = {};
        static const juce::String userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

        auto* e = easy.get();
        bool setUp = true;
        auto set = [&setUp] (CURLcode c) { setUp = setUp && c == CURLE_OK; };
        set (curl_easy_setopt (e, CURLOPT_URL, address.text.toRawUTF8()));
        set (curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "https"));
        set (curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
        set (curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L));
        set (curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L));
        set (curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L));
        set (curl_easy_setopt (e, CURLOPT_PROXY, ""));            // no proxy from the environment
        set (curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L));
        set (curl_easy_setopt (e, CURLOPT_QUICK_EXIT, 1L));       // a stopped name lookup is not waited for
        set (curl_easy_setopt (e, CURLOPT_FORBID_REUSE, 1L));     // one connection per request, for now
        set (curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, request.connectTimeoutMs)));
        set (curl_easy_setopt (e, CURLOPT_BUFFERSIZE, 65536L));
        set (curl_easy_setopt (e, CURLOPT_USERAGENT, userAgent.toRawUTF8()));
        set (curl_easy_setopt (e, CURLOPT_ERRORBUFFER, errorText));
        set (curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, &Hop::onHeader));
        set (curl_easy_setopt (e, CURLOPT_HEADERDATA, &hop));
        set (curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &Hop::onBody));
        set (curl_easy_setopt (e, CURLOPT_WRITEDATA, &hop));
        if (! setUp || curl_multi_add_handle (m, e) != CURLM_OK)
        {
            response.error = "The transfer could not be set up";
            return response;
        }

        const bool stallRule = request.stallBytesPerSecond > 0 && request.stallWindowMs > 0;
        const double window = request.stallWindowMs;
        const double floorBytes = (double) request.stallBytesPerSecond * window / 1000.0;
        std::deque<Sample> samples;
        bool sent = false;
        bool done = false, stopped = false, stalled = false;
        CURLcode result = CURLE_OK;
        juce::int64 reported = -1;

        for (;;)
        {
            if (request.shouldStop != nullptr && request.shouldStop())
            {
                stopped = true;
                break;
            }

            int running = 0;
            curl_multi_perform (m, &running);
            int queued = 0;
            while (auto* message = curl_multi_info_read (m, &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == e)
                {
                    result = message->data.result;
                    done = true;
                }

            if (request.progress != nullptr && hop.received != reported && ! hop.redirect)
            {
                reported = hop.received;
                request.progress (hop.received, hop.contentLength);
            }
            if (done)
                break;

            if (stallRule)
            {
                const auto now = nowMs();
                if (! sent)
                {
                    curl_off_t pretransfer = 0;
                    if (curl_easy_getinfo (e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0)
                    {
                        sent = true;
                        samples.push_back ({ now, hop.seen });
                    }
                }
                else
                {
                    if (now - samples.back().ms >= 100.0)
                        samples.push_back ({ now, hop.seen });
                    // The newest sample at least one window old is the reference.
                    while (samples.size() >= 2 && samples[1].ms <= now - window)
                        samples.pop_front();
                    if (samples.front().ms <= now - window && (double) (hop.seen - samples.front().bytes) < floorBytes)
                    {
                        stalled = true;
                        break;
                    }
                }
            }

            curl_multi_poll (m, nullptr, 0, pollSliceMs, nullptr);
        }

        curl_multi_remove_handle (m, e);

        response.status = (int) hop.status;
        response.contentLength = hop.contentLength;
        response.received = hop.received;
        response.truncated = hop.truncated;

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
        else if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && hop.truncated && hop.writeError == 0))
        {
            response.outcome = Outcome::complete;
        }
        else if (result == CURLE_WRITE_ERROR && hop.redirect)
        {
            response.outcome = Outcome::complete;
            location = hop.location;
            if (location.empty())
            {
                response.outcome = Outcome::refused;
                response.error = "The server redirected to an address that cannot be read";
            }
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
            response.error = errorText[0] != 0 ? juce::String (errorText) : juce::String (curl_easy_strerror (result));
        }
        return response;
    }
}
