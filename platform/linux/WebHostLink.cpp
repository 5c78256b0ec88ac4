/*
 * Runs the link's two threads around one socket: the reader hands received lines to onLine, and
 * the writer drains the queue that send fills. Both share queueLock, the queue, the closed flag
 * and the queued event; once closed is set, send queues nothing and the writer returns. The
 * constructor only creates the threads, and start must follow to run them.
 */
#include "platform/linux/WebHostLink.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo
{
    class WebHostLink::Reader : public juce::Thread
    {
    public:
        explicit Reader (WebHostLink& l) : juce::Thread ("tarvo-webview-read"), link (l), lines (l.maxLine) {}

        void run() override
        {
            std::vector<char> chunk (64 * 1024);
            for (;;)
            {
                const auto n = ::recv (link.fd, chunk.data(), chunk.size(), 0);
                // A signal interruption retries; zero bytes (peer gone or socket shut down), an
                // error or an exit request end the loop.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || threadShouldExit())
                    break;
                lines.feed (chunk.data(), (size_t) n, link.onLine);
            }

            bool byUs = false;
            {
                const juce::ScopedLock sl (link.queueLock);
                // byUs is true when close() had already set closed, so only an end caused by the
                // helper reaches onClosed.
                byUs = link.closed;
                link.closed = true;
                link.queue.clear();
            }
            // Wakes a writer blocked on the event so that it sees closed and returns.
            link.queued.signal();
            if (! byUs && ! threadShouldExit() && link.onClosed)
                link.onClosed();
        }

    private:
        WebHostLink& link;
        WebHostLineReader lines;
    };

    class WebHostLink::Writer : public juce::Thread
    {
    public:
        explicit Writer (WebHostLink& l) : juce::Thread ("tarvo-webview-write"), link (l) {}

        void run() override
        {
            while (! threadShouldExit())
            {
                std::string line;
                {
                    const juce::ScopedLock sl (link.queueLock);
                    // Checked under the lock before each line, so nothing is taken from the queue
                    // after close.
                    if (link.closed)
                        return;
                    if (! link.queue.empty())
                    {
                        line = std::move (link.queue.front());
                        link.queue.pop_front();
                    }
                }
                if (line.empty())
                {
                    // send() and close() signal after they change the queue or
                    // `closed`, and the event stays set until this wait: nothing is
                    // missed, and an idle link does not wake.
                    link.queued.wait (-1);
                    continue;
                }
                if (! writeAll (line))
                {
                    // The helper's end is gone; the reader reports it.
                    ::shutdown (link.fd, SHUT_RDWR);
                    return;
                }
            }
        }

    private:
        bool writeAll (const std::string& line)
        {
            size_t done = 0;
            while (done < line.size())
            {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
                // would end the process.
                const auto n = ::send (link.fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
                if (n < 0)
                {
                    if (errno == EINTR)
                        continue;
                    return false;
                }
                // send may write only part of the line: if 40 of 100 bytes go out, the next call
                // starts at byte 40 with 60 left.
                done += (size_t) n;
            }
            return true;
        }

        WebHostLink& link;
    };

    WebHostLink::WebHostLink (int socketFd, size_t maxIncomingLine, LineHandler onLineIn, ClosedHandler onClosedIn)
        : fd (socketFd), maxLine (maxIncomingLine), onLine (std::move (onLineIn)), onClosed (std::move (onClosedIn))
    {
        // The threads are only created here; start runs them, after the owner has stored the link
        // for its handlers.
        reader = std::make_unique<Reader> (*this);
        writer = std::make_unique<Writer> (*this);
    }

    WebHostLink::~WebHostLink()
    {
        // After an explicit close, fd is already -1, so this second call does not shut down or
        // close the socket again.
        close();
    }

    void WebHostLink::start()
    {
        reader->startThread();
        writer->startThread();
    }

    void WebHostLink::send (std::string line)
    {
        {
            const juce::ScopedLock sl (queueLock);
            if (closed)
                return;
            queue.push_back (std::move (line));
        }
        queued.signal();
    }

    void WebHostLink::close (int timeoutMs)
    {
        {
            const juce::ScopedLock sl (queueLock);
            closed = true;
            queue.clear();
        }
        // Shutting the socket down makes the reader's blocked recv return 0, so it leaves its loop
        // without waiting for the timeout.
        if (fd >= 0)
            ::shutdown (fd, SHUT_RDWR);
        queued.signal();

        reader->signalThreadShouldExit();
        writer->signalThreadShouldExit();
        reader->stopThread (timeoutMs);
        writer->stopThread (timeoutMs);

        // The descriptor is closed only after both threads have stopped, so neither can use a
        // number the system may hand out again.
        if (fd >= 0)
        {
            ::close (fd);
            fd = -1;
        }
    }

    bool WebHostLink::isOpen() const
    {
        const juce::ScopedLock sl (queueLock);
        return ! closed;
    }
}
