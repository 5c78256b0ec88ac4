#pragma once

// Starts tests/support/vendor_server.py on a free loopback port for the life of the
// object. The test program must run with FERNHALL_TLS_DIR set to the folder the
// "vendor_tls" fixture filled (see tests/support/CMakeLists.txt).
#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test
{
    class VendorServer
    {
    public:
        enum class Mode { trusted, untrustedCertificate, silent };

        explicit VendorServer (const juce::File& root, Mode mode = Mode::trusted)
        {
            const char* tls = std::getenv ("FERNHALL_TLS_DIR");
            const juce::String dir = tls != nullptr ? tls : "";
            const juce::String name = mode == Mode::untrustedCertificate ? "rogue" : "server";

            std::vector<std::string> args { "python3", FERNHALL_VENDOR_SERVER, "--root", root.getFullPathName().toStdString(),
                                            "--cert", (dir + "/" + name + ".crt").toStdString(),
                                            "--key", (dir + "/" + name + ".key").toStdString() };
            if (mode == Mode::silent)
                args.push_back ("--silent");

            // Close-on-exec, so that a second server started later does not inherit this
            // one's standard input and keep it alive after its owner has gone.
            int in[2], out[2];
            if (::pipe (in) != 0 || ::pipe (out) != 0)
                return;
            for (int fd : { in[0], in[1], out[0], out[1] })
                ::fcntl (fd, F_SETFD, FD_CLOEXEC);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
            posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
            posix_spawn_file_actions_addclose (&actions, in[1]);
            posix_spawn_file_actions_addclose (&actions, out[0]);

            std::vector<char*> argv;
            for (auto& a : args) argv.push_back (a.data());
            argv.push_back (nullptr);
            if (posix_spawnp (&pid, "python3", &actions, nullptr, argv.data(), environ) != 0)
                pid = -1;
            posix_spawn_file_actions_destroy (&actions);
            ::close (in[0]);
            ::close (out[1]);
            toServer = in[1];

            FILE* f = ::fdopen (out[0], "r");
            char line[64] = {};
            if (f != nullptr && std::fgets (line, sizeof line, f) != nullptr && std::strncmp (line, "PORT ", 5) == 0)
            {
                portNumber = std::atoi (line + 5);
                if (auto* plain = std::strstr (line, " PLAIN "))
                    plainPortNumber = std::atoi (plain + 7);
            }
            if (f != nullptr)
                std::fclose (f);
        }

        ~VendorServer()
        {
            if (toServer >= 0)
                ::close (toServer);
            if (pid > 0)
            {
                for (int i = 0; i < 100; ++i)
                {
                    if (::waitpid (pid, nullptr, WNOHANG) == pid) return;
                    ::usleep (20000);
                }
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
        }

        // The path of the server's one redirect to `location` (any address, as it is).
        static juce::String redirectTo (const juce::String& location)
        {
            juce::String path = "/redirect-to/";
            for (auto* p = location.toRawUTF8(); *p != 0; ++p)
            {
                const auto c = (unsigned char) *p;
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                    path << (char) c;
                else
                    path << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
            }
            return path;
        }

        bool running() const { return portNumber > 0; }
        int port() const { return portNumber; }
        juce::String origin() const { return "https://localhost:" + juce::String (portNumber); }

        // The same files in the clear (not in silent mode), logged in the same list.
        int plainPort() const { return plainPortNumber; }
        juce::String plainOrigin() const { return "http://localhost:" + juce::String (plainPortNumber); }

        // The paths requested so far, in order.
        juce::StringArray requests() const { return texts ("/__requests"); }

        // The answers so far, in order: "<status> <path>", then " range=<Range>" and
        // " if-none-match", " if-modified-since", " if-range" for what the request carried.
        juce::StringArray answers() const { return texts ("/__answers"); }

        // How many connections have carried a request so far (those of the
        // bookkeeping paths not counted); -1 when the server cannot be asked.
        int connections() const
        {
            const auto count = ask ("/__connections").getProperty ("connections", {});
            return count.isInt() || count.isInt64() ? (int) count : -1;
        }

        VendorServer (const VendorServer&) = delete;
        VendorServer& operator= (const VendorServer&) = delete;

    private:
        // One bookkeeping document, over a connection of its own.
        juce::var ask (const juce::String& path) const
        {
            auto stream = juce::URL (origin() + path).createInputStream (
                juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (3000));
            if (stream == nullptr)
                return {};
            return juce::JSON::parse (stream->readEntireStreamAsString());
        }

        juce::StringArray texts (const juce::String& path) const
        {
            juce::StringArray list;
            const auto parsed = ask (path);
            if (auto* a = parsed.getArray())
                for (auto& v : *a)
                    list.add (v.toString());
            return list;
        }

        pid_t pid = -1;
        int toServer = -1;
        int portNumber = 0;
        int plainPortNumber = 0;
    };
}
