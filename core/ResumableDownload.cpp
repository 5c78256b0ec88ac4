#include "core/ResumableDownload.h"

#include "core/FileSink.h"
#include "core/HttpHeaders.h"
#include "core/JsonFile.h"
#include "core/JsonReader.h"

#include <cerrno>
#include <optional>

namespace hub
{
    namespace
    {
        // What the part file's bytes are: the address and the validator of their answer.
        struct Note
        {
            juce::String url;
            juce::String validator;
        };

        std::optional<Note> readNote (const juce::File& f)
        {
            if (! f.existsAsFile() || f.getSize() > 16384)
                return std::nullopt;
            juce::MemoryBlock data;
            if (! f.loadFileAsData (data))
                return std::nullopt;
            const auto parsed = JsonReader::parse (data).value;
            auto* o = parsed.getDynamicObject();
            if (o == nullptr || parsed.isArray())
                return std::nullopt;
            const auto url = o->getProperty ("url");
            const auto validator = o->getProperty ("validator");
            if (! url.isString() || ! validator.isString())
                return std::nullopt;
            Note note { url.toString(), HttpHeaders::validator (validator.toString().toStdString()) };
            if (note.url.isEmpty() || note.validator.isEmpty())
                return std::nullopt;
            return note;
        }

        void writeNote (const juce::File& f, const Note& note)
        {
            auto* o = new juce::DynamicObject();
            juce::var value (o);
            o->setProperty ("url", note.url);
            o->setProperty ("validator", note.validator);
            if (JsonFile::write (f, value).failed())
                (void) f.deleteFile();   // no note: the next attempt starts from zero
        }

        // The body's way into the part file, opened once the answer's head says where
        // the bytes go; holds the file to its expected size.
        struct PartSink : HttpSink
        {
            std::unique_ptr<HttpSink> file;
            juce::int64 room = -1;   // bytes the file may still take; -1: no limit
            bool tooLong = false;

            int write (const void* data, size_t size) override
            {
                if (file == nullptr)
                    return EBADF;
                auto take = size;
                if (room >= 0 && (juce::int64) size > room)
                {
                    take = (size_t) room;
                    tooLong = true;
                }
                if (take > 0)
                {
                    if (const auto error = file->write (data, take))
                        return error;
                    if (room >= 0)
                        room -= (juce::int64) take;
                }
                return tooLong ? EFBIG : 0;   // more than the file can be: end the transfer now
            }

            int finish() override
            {
                return file != nullptr ? file->finish() : 0;
            }
        };
    }

    juce::File ResumableDownload::noteFor (const juce::File& part)
    {
        return part.getSiblingFile (part.getFileName() + ".resume");
    }

    void ResumableDownload::discard (const juce::File& part)
    {
        (void) part.deleteFile();
        (void) noteFor (part).deleteFile();
    }

    ResumableDownload::Result ResumableDownload::run (HttpClient& client, HttpClient::Request request, const juce::File& part,
                                                      juce::int64 expectedSize, const OpenSink& openIn)
    {
        const OpenSink open = openIn != nullptr ? openIn : OpenSink ([] (const juce::File& f, bool append)
        {
            return std::unique_ptr<HttpSink> (append ? FileSink::append (f) : FileSink::create (f));
        });
        const auto noteFile = noteFor (part);
        const auto report = request.progress;

        juce::int64 have = part.existsAsFile() ? part.getSize() : 0;
        const auto note = readNote (noteFile);
        bool resume = have > 0 && note.has_value() && note->url == request.url && (expectedSize <= 0 || have < expectedSize);
        if (! resume)
        {
            discard (part);
            have = 0;
        }

        Result result;
        for (int round = 0;; ++round)
        {
            PartSink sink;
            juce::int64 base = 0;
            bool badRange = false;

            auto r = request;
            r.rangeFrom = -1;
            r.ifRange = {};
            if (resume)
            {
                r.rangeFrom = have;
                r.ifRange = note->validator;
            }
            r.acceptHead = [&] (const HttpClient::Response& head)
            {
                if (head.status == 206)
                {
                    // Only the rest of the same file, from exactly where the part ends.
                    if (! resume || head.rangeFirst != have || (expectedSize > 0 && head.rangeTotal >= 0 && head.rangeTotal != expectedSize))
                    {
                        badRange = true;
                        return false;
                    }
                    sink.file = open (part, true);
                    base = have;
                }
                else if (head.status >= 200 && head.status < 300)
                {
                    // The whole file: from zero, and what its bytes are from now on.
                    (void) noteFile.deleteFile();
                    sink.file = open (part, false);
                    base = 0;
                    const auto validator = HttpHeaders::isStrongEntityTag (head.etag) ? head.etag : head.lastModified;
                    if (sink.file != nullptr && validator.isNotEmpty())
                        writeNote (noteFile, { request.url, validator });
                }
                else
                {
                    // No file in this answer; the part stays for the next attempt, unless
                    // the server says that its range cannot be served.
                    badRange = head.status == 416 && resume;
                    return false;
                }
                if (sink.file == nullptr)
                {
                    result.notOpened = true;
                    return false;
                }
                sink.room = expectedSize > 0 ? expectedSize - base : -1;
                return true;
            };
            r.progress = [&] (juce::int64 got, juce::int64 total)
            {
                if (report != nullptr)
                    report (base + got, total >= 0 ? base + total : -1);
            };

            result.response = client.get (r, sink);
            result.tooLong = sink.tooLong;
            result.resumed = base > 0;
            result.resumedFrom = base;
            sink.file.reset();   // closes the part file

            if (badRange && round == 0)
            {
                // The part is not what the server has: start again from zero, once.
                discard (part);
                have = 0;
                resume = false;
                continue;
            }
            return result;
        }
    }
}
