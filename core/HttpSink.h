#pragma once

#include <cstddef>

namespace hub
{
    // Where the HTTP client puts a response body. The client calls it on the thread
    // that runs the request, with the body of the final response only (never the
    // body of a redirect), in order.
    class HttpSink
    {
    public:
        virtual ~HttpSink() = default;

        // Stores the next piece. 0 when stored, otherwise the system's error number of
        // the failed write (ENOSPC, EDQUOT, EIO, ...); the transfer then ends.
        virtual int write (const void* data, size_t size) = 0;

        // Called once after the last piece of a complete transfer; 0 when everything
        // is stored, otherwise the error number (a file sink reports a failed close).
        virtual int finish() { return 0; }
    };
}
