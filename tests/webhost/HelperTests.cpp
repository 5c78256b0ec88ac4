// The real helper program (fernhall-webhost) on a private Xvfb display, driven over
// its socket by the test: it must survive malformed and hostile lines from the
// application, hand over page files and calls, settle the page's promises with
// whatever comes back (bad answers reject), and quit when the socket closes. Only the
// page itself may call, and nothing the page starts (a worker, a frame, a vendor file
// shown as a document) reaches the message handler.
#include "platform/WebHostProtocol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn below passes environ, so each child inherits the test's environment as it stands at
// spawn time; the helpers start after SetUp has set DISPLAY and the GDK variables, so they see
// them.
extern char** environ;

using tarvo::WebHostProtocol;

namespace
{
    // Wraps the protocol's own encoder, so hand-written lines carry the same base64 the helper
    // decodes.
    std::string b64 (const std::string& s) { return WebHostProtocol::encodeBase64 (s.data(), s.size()); }
    // Returns the marker "<bad base64>" instead of an empty optional, so a bad field fails a
    // comparison rather than throwing on value().
    std::string unb64 (const std::string& s) { return WebHostProtocol::decodeBase64 (s).value_or ("<bad base64>"); }

    // A private X display for the helper, for the whole program.
    class XvfbDisplay : public testing::Environment
    {
    public:
        // Takes the first display number from 300 to 399 with no socket and no lock file; if none
        // is free, no Xvfb starts and DISPLAY stays as inherited.
        void SetUp() override
        {
            for (int n = 300; n < 400; ++n)
            {
                // Either file means another X server, running or stale, holds that number.
                if (juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists() || juce::File ("/tmp/.X" + juce::String (n) + "-lock").exists())
                    continue;
                const auto display = ":" + std::to_string (n);
                std::vector<std::string> args { "/usr/bin/Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp" };
                std::vector<char*> argv;
                for (auto& a : args) argv.push_back (a.data());
                argv.push_back (nullptr);
                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init (&actions);
                // Xvfb's stderr goes to /dev/null so its start-up chatter stays out of the test
                // output.
                posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
                ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
                posix_spawn_file_actions_destroy (&actions);
                // Waits at most 100 × 50 ms = 5 s for the display's socket before exporting
                // DISPLAY.
                for (int i = 0; i < 100 && ! juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists(); ++i)
                    juce::Thread::sleep (50);
                ::setenv ("DISPLAY", display.c_str(), 1);
                ::setenv ("GDK_BACKEND", "x11", 1);
                ::setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
                ::unsetenv ("WAYLAND_DISPLAY");
                // Returning after the first free display starts exactly one Xvfb.
                return;
            }
        }

        // pid is still -1 when no display was free, so nothing is signalled; otherwise the server
        // is stopped and reaped.
        void TearDown() override
        {
            if (pid > 0)
            {
                ::kill (pid, SIGTERM);
                ::waitpid (pid, nullptr, 0);
            }
        }

    private:
        // Process id of the spawned Xvfb; -1 until one starts.
        pid_t pid = -1;
    };

    // Registering at namespace scope makes gtest run SetUp once before the first test and TearDown
    // after the last; gtest takes ownership of the environment object.
    [[maybe_unused]] auto* const display = testing::AddGlobalTestEnvironment (new XvfbDisplay);

    // One running helper with the test holding the application's end of the socket.
    struct RunningHelper
    {
        // The test's end of the socketpair; -1 once closed, so the destructor does not close it
        // again.
        int sock = -1;
        // Set to -1 once exitsWithin has reaped the helper, so the destructor never signals a
        // reaped pid.
        pid_t pid = -1;
        // Bytes received after the last complete line, kept between readLine calls.
        std::string buffered;

        RunningHelper()
        {
            int fds[2];
            // SOCK_CLOEXEC keeps both ends out of the helper except the copy dup2'd onto fd 3
            // below, since a dup2 target does not inherit the close-on-exec flag.
            EXPECT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            // The "3" must match the dup2 target below; the other values are passed as they stand.
            std::vector<std::string> args { FERNHALL_WEBHOST, "3", std::to_string (::getpid()), "1" };
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back (a.data());
            argv.push_back (nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            // The helper finds its end of the socket at fd 3, whatever number fds[1] had here.
            posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
            posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
            EXPECT_EQ (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy (&actions);
            ::close (fds[1]);
            sock = fds[0];
        }

        // Runs even when an ASSERT leaves a test early, so no helper outlives its test; SIGKILL
        // then waitpid leaves no zombie.
        ~RunningHelper()
        {
            if (sock >= 0) ::close (sock);
            if (pid > 0)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
        }

        // Loops because ::send may write only part of a large line; MSG_NOSIGNAL turns a closed
        // peer into an error instead of a SIGPIPE that would kill the test process.
        void send (const std::string& line)
        {
            size_t done = 0;
            while (done < line.size())
            {
                const auto n = ::send (sock, line.data() + done, line.size() - done, MSG_NOSIGNAL);
                // A failed ASSERT here returns only from send, not from the calling test.
                ASSERT_GT (n, 0);
                done += (size_t) n;
            }
        }

        // Returns the next line without its '\n', reading only when buffered holds no complete
        // line; gives nullopt on deadline, poll time-out or error, end-of-file or a recv error,
        // and keeps any partial line for the next call.
        std::optional<std::string> readLine (int timeoutMs = 15000)
        {
            // Absolute deadline on the millisecond counter, e.g. now + 15000 for the default.
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            for (;;)
            {
                const auto nl = buffered.find ('\n');
                if (nl != std::string::npos)
                {
                    auto line = buffered.substr (0, nl);
                    buffered.erase (0, nl + 1);
                    return line;
                }
                const auto now = juce::Time::getMillisecondCounter();
                // Checked before end - now is computed, so the poll timeout is never negative.
                if (now > end)
                    return std::nullopt;
                pollfd p { sock, POLLIN, 0 };
                if (::poll (&p, 1, (int) (end - now)) <= 0)
                    return std::nullopt;
                // A large line arrives over several 64 KiB reads and gathers in buffered until its
                // newline.
                char chunk[65536];
                const auto n = ::recv (sock, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return std::nullopt;
                buffered.append (chunk, (size_t) n);
            }
        }

        // The next line that starts with `verb`, skipping others (LOADED, ...).
        std::optional<std::string> expect (const std::string& verb)
        {
            // Each readLine has its own 15 s, so the total wait can run longer while unmatched
            // lines keep arriving; rfind (verb, 0) == 0 tests for a prefix.
            while (auto line = readLine())
                if (line->rfind (verb, 0) == 0)
                    return line;
            return std::nullopt;
        }

        // Polls with WNOHANG every 20 ms, ms / 20 times (5000 gives 250 tries).
        bool exitsWithin (int ms)
        {
            for (int i = 0; i < ms / 20; ++i)
            {
                if (::waitpid (pid, nullptr, WNOHANG) == pid) { pid = -1; return true; }
                juce::Thread::sleep (20);
            }
            return false;
        }
    };

    std::vector<std::string> fields (const std::string& line)
    {
        std::vector<std::string> out;
        for (auto& t : juce::StringArray::fromTokens (juce::String (line), " ", ""))
            out.push_back (t.toStdString());
        return out;
    }

    // The page: calls "first" and reports what came back, through "report".
    const std::string page = R"(<!doctype html><html><body><script>
const pending = new Map(); let next = 1;
window.__tarvoNative = { complete(id, ok, v) { const p = pending.get(id); if (!p) return; pending.delete(id); ok ? p.res(v) : p.rej(new Error(v)); } };
function call(name, ...args) { return new Promise((res, rej) => { const id = next++; pending.set(id, {res, rej});
  window.webkit.messageHandlers.tarvoNative.postMessage(JSON.stringify({id, name, args})); }); }
(async () => {
  const seen = [];
  for (let i = 0; i < 4; ++i) { try { seen.push(['ok', await call('value', i)]); } catch (e) { seen.push(['rejected', e.message]); } }
  call('report', seen);
})();
</script></body></html>)";
}

// Waits for PLUG, floods the helper with bad lines, then loads the page, serves its GET, answers
// four calls (each after an answer addressed to another page), checks what the page reports and
// finally closes the socket.
TEST (WebHostHelper, SurvivesBadLinesAndSettlesEveryCall)
{
    RunningHelper helper;
    const auto plug = helper.expect ("PLUG ");
    ASSERT_TRUE (plug.has_value());
    // The PLUG line must also pass the protocol's own parser.
    EXPECT_EQ (WebHostProtocol::parseHelperLine (*plug).kind, WebHostProtocol::HelperMessage::Kind::plug);

    // Nothing of this may crash the helper or reach the page.
    for (const std::string& bad : {
             // Empty lines, LOAD with no or bad base64, a RES without its fields, RES for an
             // unknown request, a non-numeric request and status 9999, RET with bad base64, flag
             // 2, a page field holding script text, NULs, 300 bytes of 0xff and a 97 MiB line.
             std::string ("\n\n"), std::string ("LOAD\n"), std::string ("LOAD %%%\n"), std::string ("RES 1 200\n"),
             "RES 99 200 " + b64 ("text/html") + " " + b64 ("<p>") + "\n",
             "RES x 200 " + b64 ("text/html") + " " + b64 ("<p>") + "\n",
             "RES 1 9999 " + b64 ("text/html") + " " + b64 ("<p>") + "\n",
             std::string ("RET 0 1 1 %%%\n"), "RET 0 1 2 " + b64 ("1") + "\n", "RET 0 1);alert(1);( 1 " + b64 ("1") + "\n",
             std::string ("RET 0 1 1 \0\0\n", 14), std::string (300, '\xff') + "\n",
             std::string (97u * 1024u * 1024u, 'A') + "\n" })
        helper.send (bad);

    // The real LOAD goes out only after all bad lines, so a helper that died on any of them never
    // sends the GET awaited next.
    helper.send (WebHostProtocol::loadLine ("tarvo://app/"));
    const auto get = helper.expect ("GET ");
    ASSERT_TRUE (get.has_value());
    // "GET <request> <base64 path>": the request field is echoed in the RES, the path decoded for
    // checking.
    const auto g = fields (*get);
    ASSERT_EQ (g.size(), 3u);
    EXPECT_EQ (unb64 (g[2]), "/");
    // "RES <request> <status> <base64 mime> <base64 body>".
    helper.send ("RES " + g[1] + " 200 " + b64 ("text/html") + " " + b64 (page) + "\n");

    // Four calls, answered: a tricky string, a non-JSON answer, a rejection, no value.
    const std::string tricky = "quote \" backslash \\ line\xe2\x80\xa8sep </script> ');alert(1);('";
    // Each answer is "<ok flag> <base64 JSON text>"; the page should record ok with the tricky
    // string, a rejection for the text that is not JSON, a rejection carrying "refused", and ok
    // with no value for the empty text.
    const std::string answers[] {
        "1 " + b64 (juce::JSON::toString (juce::String (juce::CharPointer_UTF8 (tricky.c_str()))).toStdString()),
        "1 " + b64 ("{not json"),
        "0 " + b64 ("\"refused\""),
        "1 ",
    };
    // The page field of the current CALL; a RET must carry it back to reach this page.
    std::string pageNumber;
    for (auto& a : answers)
    {
        const auto call = helper.expect ("CALL ");
        ASSERT_TRUE (call.has_value());
        const auto c = fields (*call);
        ASSERT_EQ (c.size(), 3u);
        pageNumber = c[1];
        const auto parsed = WebHostProtocol::parseCall (juce::String::fromUTF8 (unb64 (c[2]).c_str()));
        ASSERT_TRUE (parsed.has_value());
        // An answer for another page is dropped; the right one follows.
        helper.send ("RET " + std::to_string (std::stoll (pageNumber) + 1) + " " + std::to_string (parsed->id) + " 1 " + b64 ("\"wrong page\"") + "\n");
        helper.send ("RET " + pageNumber + " " + std::to_string (parsed->id) + " " + a + "\n");
    }

    // The fifth call is report, whose first argument is the seen array.
    const auto report = helper.expect ("CALL ");
    ASSERT_TRUE (report.has_value());
    const auto r = WebHostProtocol::parseCall (juce::String::fromUTF8 (unb64 (fields (*report)[2]).c_str()));
    ASSERT_TRUE (r.has_value());
    EXPECT_EQ (r->name, "report");
    const auto seen = r->args[0];
    // One entry per loop turn in the page's script.
    ASSERT_EQ (seen.size(), 4);
    EXPECT_EQ (seen[0][0].toString(), "ok");
    EXPECT_EQ (seen[0][1].toString(), juce::String (juce::CharPointer_UTF8 (tricky.c_str())));
    // An answer flagged ok whose text is not JSON still settles the promise as a rejection.
    EXPECT_EQ (seen[1][0].toString(), "rejected");
    EXPECT_EQ (seen[2][0].toString(), "rejected");
    EXPECT_EQ (seen[2][1].toString(), "refused");
    EXPECT_EQ (seen[3][0].toString(), "ok");
    EXPECT_TRUE (seen[3][1].isVoid());

    // The socket closes: the helper quits on its own.
    ::close (helper.sock);
    // Marks the socket as closed so the destructor does not close it again.
    helper.sock = -1;
    // The helper must exit by itself within 5 s; if it does not, the destructor kills it.
    EXPECT_TRUE (helper.exitsWithin (5000));
}

TEST (WebHostHelper, KeepsThePageAtTheAppsAddress)
{
    RunningHelper helper;
    ASSERT_TRUE (helper.expect ("PLUG ").has_value());
    helper.send (WebHostProtocol::loadLine ("tarvo://app/"));
    const auto get = helper.expect ("GET ");
    ASSERT_TRUE (get.has_value());
    // The page tries to leave, then calls home.
    const std::string leaving = R"(<!doctype html><script>
location.href = 'about:blank';
setTimeout(() => window.webkit.messageHandlers.tarvoNative.postMessage(JSON.stringify({id: 1, name: 'still', args: [location.href]})), 500);
</script>)";
    helper.send ("RES " + fields (*get)[1] + " 200 " + b64 ("text/html") + " " + b64 (leaving) + "\n");
    const auto call = helper.expect ("CALL ");
    ASSERT_TRUE (call.has_value());
    const auto parsed = WebHostProtocol::parseCall (juce::String::fromUTF8 (unb64 (fields (*call)[2]).c_str()));
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->name, "still");
    EXPECT_EQ (parsed->args[0].toString(), "tarvo://app/");
}

namespace
{
    // What the view asked for and called while the test served it.
    struct Session
    {
        // Decoded request paths in arrival order, duplicates kept.
        std::vector<std::string> gets;
        std::vector<WebHostProtocol::Call> calls;

        // Exact match, query and fragment included.
        bool got (const std::string& path) const { return std::find (gets.begin(), gets.end(), path) != gets.end(); }
        // Returns the first recorded call with that name, as a pointer into calls that stays valid
        // while the Session is alive and unchanged.
        const WebHostProtocol::Call* call (const juce::String& name) const
        {
            for (auto& c : calls)
                if (c.name == name)
                    return &c;
            return nullptr;
        }
    };

    // Serves `files` (path -> {mime, body}; anything else 404) and records the calls
    // until a call named `last` arrives or `ms` have passed.
    Session serve (RunningHelper& helper, const std::map<std::string, std::pair<std::string, std::string>>& files,
                   const juce::String& last, int ms = 15000)
    {
        Session s;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        // Checked around each read, so a silent helper ends the loop after about ms plus one 200
        // ms read.
        while (juce::Time::getMillisecondCounter() < end)
        {
            // A short read keeps the loop returning to the deadline; a missing line, end-of-file
            // included, just retries.
            const auto line = helper.readLine (200);
            if (! line)
                continue;
            const auto f = fields (*line);
            // Any other line (PLUG, LOADED, malformed) is ignored.
            if (f.size() == 3 && f[0] == "GET")
            {
                s.gets.push_back (unb64 (f[2]));
                // Files are keyed by the decoded path exactly, so "/index.html?again#top" is its
                // own entry.
                const auto it = files.find (s.gets.back());
                if (it == files.end())
                    helper.send ("RES " + f[1] + " 404 " + b64 ("text/plain") + " \n");
                else
                    helper.send ("RES " + f[1] + " 200 " + b64 (it->second.first) + " " + b64 (it->second.second) + "\n");
            }
            else if (f.size() == 3 && f[0] == "CALL")
            {
                // Calls that fail to parse are not recorded.
                if (auto c = WebHostProtocol::parseCall (juce::String::fromUTF8 (unb64 (f[2]).c_str())))
                {
                    s.calls.push_back (*c);
                    // Lines received after this one stay in helper.buffered for the next serve.
                    if (c->name == last)
                        break;
                }
            }
        }
        return s;
    }

    // A call with fixed id 1 and no promise, prefixed to page scripts that only need to send.
    const std::string callScript = R"(
function call(name, ...args) { window.webkit.messageHandlers.tarvoNative.postMessage(JSON.stringify({id: 1, name, args})); }
)";

    // A vendor file that, shown as a document, would call home.
    const std::string callingSvg = R"(<svg xmlns="http://www.w3.org/2000/svg"><script>
window.webkit.messageHandlers.tarvoNative.postMessage(JSON.stringify({id: 7, name: 'evil', args: [location.href]}));
</script></svg>)";
}

// The page runs mascot modules in a blob module worker under its policy: there the
// module finds no message handler and, the policy being inherited, no network.
TEST (WebHostHelper, AWorkerOfThePageHasNoHandlerAndNoNetwork)
{
    RunningHelper helper;
    ASSERT_TRUE (helper.expect ("PLUG ").has_value());
    const std::string page = R"(<!doctype html><html><head>
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'self'; worker-src blob:; connect-src 'none'">
<script src="page.js"></script></head><body></body></html>)";
    const std::string pageJs = callScript + R"(
const source = `import('tarvo://app/mascots/probe.mjs').then(async (m) => postMessage({ ...m.found, fetch: await m.fetched }),
                                                            (e) => postMessage({ failed: String(e) }));`;
const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })), { type: 'module' });
worker.onmessage = (ev) => call('report', ev.data);
)";
    const std::string probe = R"(
export const found = {
  webkit: typeof self.webkit,
  handler: (() => { try { return typeof self.webkit.messageHandlers.tarvoNative; } catch (e) { return 'none'; } })(),
  window: typeof self.window, document: typeof self.document
};
export const fetched = fetch('tarvo://app/steal').then(() => 'fetched', () => 'refused');
)";
    helper.send (WebHostProtocol::loadLine ("tarvo://app/"));
    // Serves the page, its script and the probe module; any other path, /steal included, gets a
    // 404.
    const auto s = serve (helper, { { "/", { "text/html", page } }, { "/page.js", { "text/javascript", pageJs } },
                                    { "/mascots/probe.mjs", { "text/javascript", probe } } }, "report");
    const auto* report = s.call ("report");
    ASSERT_NE (report, nullptr) << "gets: " << s.gets.size();
    // Keys come in the module's order with fetch last: no webkit, no handler, no window or
    // document, and the fetch refused.
    EXPECT_EQ (juce::JSON::toString (report->args[0], true),
               R"({"webkit": "undefined", "handler": "none", "window": "undefined", "document": "undefined", "fetch": "refused"})");
    // The refused fetch never reached the helper's request side, so the policy stopped it inside
    // the view.
    EXPECT_FALSE (s.got ("/steal"));
}

// Vendor files under the application's address never become documents: neither the
// page nor a frame may navigate to them, and a document the application loads at any
// other address of its own may not call.
TEST (WebHostHelper, OnlyThePageItselfIsShownAndCalls)
{
    RunningHelper helper;
    ASSERT_TRUE (helper.expect ("PLUG ").has_value());
    const std::string page = "<!doctype html><body><script src=\"page.js\"></script></body>";
    const std::string pageJs = callScript + R"(
const frame = document.createElement('iframe');
frame.src = 'tarvo://app/banners/evil.svg';
document.body.appendChild(frame);
setTimeout(() => { location.href = 'tarvo://app/mascots/evil.svg'; }, 300);
setTimeout(() => { location.href = 'tarvo://app/index.html?again#top'; }, 900);
)";
    const std::string againJs = callScript + "call('still', location.href);";
    // Both SVG files are served, so a missing GET for them cannot come from a 404; shown as
    // documents, they would send the call evil.
    const std::map<std::string, std::pair<std::string, std::string>> files {
        { "/", { "text/html", page } }, { "/page.js", { "text/javascript", pageJs } },
        { "/index.html?again#top", { "text/html", "<!doctype html><script src=\"again.js\"></script>" } },
        { "/again.js", { "text/javascript", againJs } },
        { "/other.html", { "text/html", "<!doctype html><script src=\"again.js\"></script>" } },
        { "/mascots/evil.svg", { "image/svg+xml", callingSvg } }, { "/banners/evil.svg", { "image/svg+xml", callingSvg } } };

    helper.send (WebHostProtocol::loadLine ("tarvo://app/"));
    // Runs until the reloaded index reports still, which also lets the frame and the navigation to
    // the SVG have their chance.
    const auto first = serve (helper, files, "still");
    EXPECT_FALSE (first.got ("/mascots/evil.svg"));
    EXPECT_FALSE (first.got ("/banners/evil.svg"));
    EXPECT_EQ (first.call ("evil"), nullptr);
    const auto* still = first.call ("still");
    ASSERT_NE (still, nullptr);
    // Navigation to the app's own index is allowed and keeps its query and fragment.
    EXPECT_EQ (still->args[0].toString(), "tarvo://app/index.html?again#top");

    // Loaded by the application itself, another address shows, but its calls go nowhere.
    helper.send (WebHostProtocol::loadLine ("tarvo://app/other.html"));
    // No call is expected here, so this serve runs until its 3 s are up.
    const auto other = serve (helper, files, "still", 3000);
    // The fetch of again.js shows the other address was loaded and its script requested.
    EXPECT_TRUE (other.got ("/again.js"));
    EXPECT_TRUE (other.calls.empty());
}
