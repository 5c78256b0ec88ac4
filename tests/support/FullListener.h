#pragma once

// A loopback listener whose accept queue is full: the kernel drops further connection
// requests, so a client that connects to it waits in the TCP handshake for as long
// as it lets itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace test
{
    struct FullListener
    {
        int listener = -1;
        int port = 0;
        std::vector<int> held;

        FullListener()
        {
            listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (listener < 0 || ::bind (listener, (sockaddr*) &a, sizeof a) != 0 || ::listen (listener, 0) != 0
                || ::getsockname (listener, (sockaddr*) &a, &len) != 0)
                return;
            port = ntohs (a.sin_port);
            // A queue of length 0 still takes one connection; the next ones fill the rest.
            for (int i = 0; i < 3; ++i)
            {
                const int s = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                (void) ::connect (s, (sockaddr*) &a, sizeof a);
                held.push_back (s);
            }
            ::usleep (100000);
        }

        ~FullListener()
        {
            for (int s : held)
                ::close (s);
            if (listener >= 0)
                ::close (listener);
        }

        FullListener (const FullListener&) = delete;
        FullListener& operator= (const FullListener&) = delete;
    };
}
