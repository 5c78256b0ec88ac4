// Start-up and memory of the web view against headless chromium on the same page.
//
// Both load a page whose script makes one native call at once through the page-side
// bridge: in the web view through the helper to the probe program's native function,
// in chromium through the bridge's HTTP fallback (POST /__native/call) to a tiny
// loopback server here. Measured for each, the same way:
//   - time from starting the process to that call's arrival;
//   - memory of the whole process tree half a second later: sum of RSS and of PSS.
// Prints the medians of a few rounds and the ratios web view / chromium.
// Run it as it is; without a display it starts itself under Xvfb.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so each browser sees this process's environment, including the marker
// variable that main sets before relaunching under Xvfb.
extern char** environ;

namespace
{
    using Clock = std::chrono::steady_clock;

    // The page loads bridge.js from the same origin and calls getNativeFunction('ready') as soon
    // as the body is parsed. In chromium that call reaches PageServer as POST /__native/call,
    // which is the moment runChromium waits for.
    const char* page = R"(<!doctype html><html><head><meta charset="utf-8"><script src="bridge.js"></script></head>
<body><h1>ready</h1><script>getNativeFunction('ready')();</script></body></html>)";

    // Reads the whole file in binary mode. A missing file gives an empty string, not an error.
    std::string readFile (const char* path)
    {
        std::ifstream in (path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // ---- process tree memory
    struct Memory
    {
        // Values are in megabytes: the kB figures from /proc divided by 1024. processes counts
        // every pid visited from the root.
        double rssMb = 0, pssMb = 0;
        int processes = 0;
        std::string parts;   // "name PSS MB" of each process
    };

    // comm holds the kernel's short name of the process, which the kernel truncates to 15 bytes.
    // The name is empty if the process has already gone.
    std::string processName (pid_t pid)
    {
        std::ifstream in ("/proc/" + std::to_string (pid) + "/comm");
        std::string name;
        std::getline (in, name);
        return name;
    }

    // Returns the number after the first line that starts with key. For example, "VmRSS:    20480
    // kB" gives 20480, because atol skips the blanks and stops at " kB". A missing file or line
    // gives 0, so a process that exits during the walk adds nothing.
    long statusField (const std::string& file, const char* key)
    {
        std::ifstream in (file);
        std::string line;
        const size_t n = std::strlen (key);
        while (std::getline (in, line))
            if (line.compare (0, n, key) == 0)
                return std::atol (line.c_str() + n);
        return 0;
    }

    // First builds a parent-to-children map from every /proc/<pid>/stat, then walks depth-first
    // from root, adding VmRSS and the Pss of smaps_rollup for each process. RSS counts a shared
    // page once in every process that maps it, while PSS divides it among those processes, so the
    // PSS sum is not inflated by sharing.
    Memory treeMemory (pid_t root)
    {
        std::map<pid_t, std::vector<pid_t>> children;
        if (DIR* d = ::opendir ("/proc"))
        {
            while (auto* e = ::readdir (d))
            {
                // Non-numeric entries such as "self" make atoi return 0, and they are skipped
                // here.
                const pid_t pid = std::atoi (e->d_name);
                if (pid <= 0)
                    continue;
                std::ifstream in ("/proc/" + std::string (e->d_name) + "/stat");
                std::string stat;
                std::getline (in, stat);
                // The command name sits in parentheses and may itself contain spaces or ')', so
                // the last ')' is searched for, and the state and ppid follow after ") ". For
                // example, "123 (a b) S 1 ..." gives state S and ppid 1.
                const auto close = stat.rfind (')');
                if (close == std::string::npos)
                    continue;
                std::istringstream rest (stat.substr (close + 2));
                char state;
                pid_t ppid = 0;
                rest >> state >> ppid;
                // Each process is filed under its parent, so the walk below also reaches
                // grandchildren. A process that starts or ends between this scan and the walk is
                // missed or reads as zero.
                children[ppid].push_back (pid);
            }
            ::closedir (d);
        }

        Memory m;
        std::vector<pid_t> todo { root };
        while (! todo.empty())
        {
            const pid_t pid = todo.back();
            todo.pop_back();
            const std::string base = "/proc/" + std::to_string (pid);
            m.rssMb += (double) statusField (base + "/status", "VmRSS:") / 1024.0;
            const double pss = (double) statusField (base + "/smaps_rollup", "Pss:") / 1024.0;
            m.pssMb += pss;
            ++m.processes;
            char part[160];
            std::snprintf (part, sizeof part, "%s%s %.0f MB", m.parts.empty() ? "" : ", ", processName (pid).c_str(), pss);
            m.parts += part;
            for (auto c : children[pid])
                todo.push_back (c);
        }
        return m;
    }

    // ---- starting and stopping
    pid_t spawn (const std::vector<std::string>& args, int stdoutFd)
    {
        // The child's stdout goes to stdoutFd when one is given. Its stderr always goes to
        // /dev/null, so browser messages never mix into the report.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2 (&actions, stdoutFd, 1);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init (&attr);
        // A process group of 0 gives the child a new group whose id is its own pid. That is what
        // lets stopGroup reach the whole tree with kill(-pid).
        posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup (&attr, 0);

        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so args[0] must be a full path. A failure gives -1,
        // which the run functions treat as "no sample".
        if (::posix_spawn (&pid, argv[0], &actions, &attr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attr);
        return pid;
    }

    // Waits up to graceMs for the group leader to exit, checking every 20 ms, then SIGKILLs the
    // whole group and reaps the leader. With graceMs 0, as runChromium passes, the loop body never
    // runs and the group is killed at once.
    void stopGroup (pid_t pid, int graceMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (graceMs);
        while (Clock::now() < end)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                ::kill (-pid, SIGKILL);   // stragglers of the group
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        ::kill (-pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    // startMs stays at -1 when the call never arrived. main treats a negative value as a failed
    // round and keeps it out of the medians.
    struct Sample { double startMs = -1; Memory memory; };

    // Starts the probe with --ready and reads its stdout through a pipe until "ready\n" appears,
    // the pipe reaches end of file, or 30 s pass. The time until that line is the start time.
    Sample runWebView()
    {
        int out[2];
        if (::pipe (out) != 0)
            return {};
        const auto t0 = Clock::now();
        const pid_t pid = spawn ({ FERNHALL_WEBVIEW_PROBE, "--ready" }, out[1]);
        ::close (out[1]);
        Sample s;
        std::string got;
        const auto end = t0 + std::chrono::seconds (30);
        // Output is gathered into got because "ready\n" may arrive split across two reads.
        while (pid > 0 && got.find ("ready\n") == std::string::npos && Clock::now() < end)
        {
            pollfd p { out[0], POLLIN, 0 };
            if (::poll (&p, 1, 100) > 0)
            {
                char buf[256];
                const auto n = ::read (out[0], buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append (buf, (size_t) n);
            }
        }
        if (got.find ("ready\n") != std::string::npos)
        {
            s.startMs = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
            // Memory is taken 500 ms after the call, the same delay runChromium uses, so both
            // trees are measured at the same point after their first call.
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            s.memory = treeMemory (pid);
        }
        ::close (out[0]);
        // The probe gets up to 5 s to exit by itself before its whole group is killed.
        if (pid > 0)
            stopGroup (pid, 5000);
        return s;
    }

    // A loopback HTTP server for chromium: the page, the bridge, and the native call.
    class PageServer
    {
    public:
        // Binding to loopback port 0 lets the kernel pick a free port, which getsockname then
        // reads back. The serving thread starts last, once fd, bridge and port are set.
        PageServer()
        {
            bridge = readFile (FERNHALL_BRIDGE_JS);
            fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            ::bind (fd, (sockaddr*) &addr, sizeof addr);
            ::listen (fd, 16);
            socklen_t len = sizeof addr;
            ::getsockname (fd, (sockaddr*) &addr, &len);
            port = ntohs (addr.sin_port);
            thread = std::thread ([this] { serve(); });
        }

        ~PageServer()
        {
            // stop is set before shutdown, so the serve loop sees it on its next pass and returns,
            // and join does not wait forever.
            stop = true;
            ::shutdown (fd, SHUT_RDWR);
            thread.join();
            ::close (fd);
        }

        int getPort() const { return port; }
        // The server thread sets called on the first POST /__native/call after runChromium resets
        // it. calledAt holds the time of that first call only.
        std::atomic<bool> called { false };
        Clock::time_point calledAt;

    private:
        // Serves one connection at a time: accept, read until the blank line after the headers
        // (giving up after 2 s without data), answer according to the start of the request line,
        // then close.
        void serve()
        {
            while (! stop)
            {
                pollfd p { fd, POLLIN, 0 };
                if (::poll (&p, 1, 100) <= 0)
                    continue;
                const int c = ::accept (fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                std::string req;
                char buf[4096];
                // Headers, then the body by Content-Length.
                while (req.find ("\r\n\r\n") == std::string::npos)
                {
                    pollfd q { c, POLLIN, 0 };
                    if (::poll (&q, 1, 2000) <= 0) break;
                    const auto n = ::recv (c, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    req.append (buf, (size_t) n);
                }
                std::string body, type = "text/plain";
                int status = 200;
                // The prefixes include the space before the HTTP version, so only the exact paths
                // match. For example, "GET /?x" gets a 404.
                if (req.rfind ("GET / ", 0) == 0) { body = page; type = "text/html"; }
                else if (req.rfind ("GET /bridge.js ", 0) == 0) { body = bridge; type = "text/javascript"; }
                else if (req.rfind ("POST /__native/call ", 0) == 0)
                {
                    // exchange lets only the first call of a round stamp calledAt. Later calls in
                    // the same round get the same answer without moving the time.
                    if (! called.exchange (true))
                        calledAt = Clock::now();
                    body = R"({"ok": true, "result": true})";
                    type = "application/json";
                }
                else { status = 404; body = "Not found"; }
                // The exact Content-Length and Connection: close tell chromium where the body
                // ends. MSG_NOSIGNAL keeps a peer that has already hung up from raising SIGPIPE in
                // this process.
                const std::string head = "HTTP/1.1 " + std::to_string (status) + (status == 200 ? " OK" : " Not Found")
                                       + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string (body.size())
                                       + "\r\nConnection: close\r\n\r\n";
                const std::string all = head + body;
                ::send (c, all.data(), all.size(), MSG_NOSIGNAL);
                ::close (c);
            }
        }

        int fd = -1, port = 0;
        std::string bridge;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    // Each round gets a fresh profile in a temporary folder, so nothing cached in an earlier round
    // shortens start-up. startMs runs from spawn to the server thread's calledAt, not to the
    // moment this loop notices the call.
    Sample runChromium (PageServer& server)
    {
        char dir[] = "/tmp/fernhall-bench-chromium-XXXXXX";
        if (::mkdtemp (dir) == nullptr)
            return {};
        // Reset before spawning, so a call left over from the previous round cannot count for this
        // one.
        server.called = false;
        const int devNull = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        const auto t0 = Clock::now();
        const pid_t pid = spawn ({ "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                   std::string ("--user-data-dir=") + dir,
                                   "http://127.0.0.1:" + std::to_string (server.getPort()) + "/" }, devNull);
        ::close (devNull);
        Sample s;
        const auto end = t0 + std::chrono::seconds (30);
        // The 2 ms sleep does not limit the precision of startMs, because calledAt is stamped by
        // the server thread.
        while (pid > 0 && ! server.called && Clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        if (server.called)
        {
            s.startMs = std::chrono::duration<double, std::milli> (server.calledAt - t0).count();
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            s.memory = treeMemory (pid);
        }
        if (pid > 0)
            stopGroup (pid, 0);
        // Removes this round's profile folder once the group is gone.
        std::system ((std::string ("rm -rf ") + dir).c_str());
        return s;
    }

    // v is taken by value, so sorting does not reorder the caller's list. For an even count this
    // is the upper middle: {4,1,3,2} sorts to {1,2,3,4} and gives v[2], which is 3. An empty list
    // gives -1.
    double median (std::vector<double> v)
    {
        if (v.empty()) return -1;
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }
}

int main (int argc, char** argv)
{
    // Without a display, the program re-executes itself through bash, running the Xvfb script with
    // this program's argv appended. The marker variable stops the relaunched copy from relaunching
    // again.
    const char* display = std::getenv ("DISPLAY");
    if ((display == nullptr || *display == '\0') && std::getenv ("FERNHALL_BENCH_UNDER_XVFB") == nullptr)
    {
        ::setenv ("FERNHALL_BENCH_UNDER_XVFB", "1", 1);
        std::vector<char*> args { const_cast<char*> ("/bin/bash"), const_cast<char*> (FERNHALL_WITH_XVFB) };
        for (int i = 0; i < argc; ++i)
            args.push_back (argv[i]);
        args.push_back (nullptr);
        ::execv ("/bin/bash", args.data());
        // execv returns only when it failed.
        std::perror ("execv");
        return 1;
    }

    // The number of rounds comes from the first argument and is at least 1 ("0" or "x" both give
    // 1). It is 3 when no argument is given.
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    // One server serves every round, so its port stays the same throughout.
    PageServer server;
    std::vector<double> ourStart, ourRss, ourPss, chrStart, chrRss, chrPss;
    std::string ourParts;
    for (int i = 0; i < rounds; ++i)
    {
        const auto a = runWebView();
        const auto b = runChromium (server);
        std::printf ("round %d: web view %.0f ms, %.0f MB RSS / %.0f MB PSS in %d processes; "
                     "chromium %.0f ms, %.0f MB RSS / %.0f MB PSS in %d processes\n",
                     i + 1, a.startMs, a.memory.rssMb, a.memory.pssMb, a.memory.processes,
                     b.startMs, b.memory.rssMb, b.memory.pssMb, b.memory.processes);
        std::fflush (stdout);
        // Keeps the per-process breakdown of the last web view round that succeeded.
        if (a.startMs >= 0) ourParts = a.memory.parts;
        if (a.startMs >= 0) { ourStart.push_back (a.startMs); ourRss.push_back (a.memory.rssMb); ourPss.push_back (a.memory.pssMb); }
        if (b.startMs >= 0) { chrStart.push_back (b.startMs); chrRss.push_back (b.memory.rssMb); chrPss.push_back (b.memory.pssMb); }
    }
    // A ratio needs a median from each side, and median returns -1 for an empty list.
    if (ourStart.empty() || chrStart.empty())
    {
        std::printf ("no complete measurement (web view %zu, chromium %zu rounds)\n", ourStart.size(), chrStart.size());
        return 1;
    }

    // rounds is the number run. Failed rounds are left out of the medians, so fewer values may lie
    // behind each figure.
    std::printf ("\nmedians over %d rounds\n", rounds);
    std::printf ("start to first answered native call: web view %.0f ms, chromium %.0f ms, ratio %.2f\n",
                 median (ourStart), median (chrStart), median (ourStart) / median (chrStart));
    std::printf ("process tree RSS sum: web view %.0f MB, chromium %.0f MB, ratio %.2f\n",
                 median (ourRss), median (chrRss), median (ourRss) / median (chrRss));
    std::printf ("process tree PSS sum: web view %.0f MB, chromium %.0f MB, ratio %.2f\n",
                 median (ourPss), median (chrPss), median (ourPss) / median (chrPss));
    std::printf ("web view PSS by process (last round): %s\n", ourParts.c_str());
    return 0;
}
