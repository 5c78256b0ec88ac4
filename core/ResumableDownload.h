#pragma once

#include "core/HttpClient.h"
#include "core/HttpSink.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace hub
{
    // One attempt to download a file into its ".part" file, continuing where an
    // earlier attempt for the same address stopped.
    //
    // Beside the part file a note (the part's name + ".resume", written aside and
    // moved into place) records the address and the validator of the answer the bytes
    // came from: a strong ETag, else the Last-Modified. The next attempt then asks for
    // the rest ("Range: bytes=<size>-") guarded by that validator ("If-Range"): a 206
    // that starts exactly at the part's end is appended; a 200 (the server ignores
    // ranges, or the file behind the address changed) starts the file from zero; a
    // 206 that starts elsewhere, or a 416, discards the part and asks once more for
    // the whole file. Without a note, for another address, or with a part that is
    // already as long as the expected size, the attempt starts from zero.
    //
    // A body that would make the file longer than `expectedSize` is cut off at once
    // (`tooLong`); the caller checks size and digest over the whole file as always.
    // Runs on the calling thread through the caller's HttpClient; the request's
    // progress gets the whole file's bytes (those kept from before included).
    class ResumableDownload
    {
    public:
        // Opens where the body goes: a fresh (emptied) part file, or the existing one
        // to append to. Null when it cannot be opened.
        using OpenSink = std::function<std::unique_ptr<HttpSink> (const juce::File& part, bool append)>;

        struct Result
        {
            HttpClient::Response response;   // of the last request made
            bool resumed = false;            // bytes were appended to an earlier attempt's
            juce::int64 resumedFrom = 0;     //   at this offset
            bool tooLong = false;            // the body went past expectedSize and was cut there
            bool notOpened = false;          // the part file could not be opened
        };

        // `request` carries the address, rule, time-outs, stop request and progress;
        // its range fields are set here. expectedSize <= 0: no size is known. Null
        // `open`: FileSink::create / FileSink::append.
        static Result run (HttpClient& client, HttpClient::Request request, const juce::File& part,
                           juce::int64 expectedSize, const OpenSink& open = {});

        // Deletes the part file and its note.
        static void discard (const juce::File& part);

        // The note's file for a part file.
        static juce::File noteFor (const juce::File& part);
    };
}
