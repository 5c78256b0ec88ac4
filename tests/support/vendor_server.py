#!/usr/bin/env python3
"""A small HTTPS server on loopback that stands in for the vendor's download server.

    vendor_server.py --root DIR --cert CERT --key KEY [--port 0] [--silent]

Prints "PORT <n> PLAIN <m>" on its first line of output once it listens, then serves
files from DIR (read from disk at every request, so tests may change them while it
runs): over HTTPS on port n, and the same in the clear (plain HTTP, same paths, same
request log) on port m, so a test can tell whether a client followed a redirect to
http://. (With --silent: "PORT <n>" only.)
Paths beginning with one of these prefixes behave specially:

    /status/<code>/<path>        answers with that status code and a short body
    /nolength/<path>             the file without Content-Length (connection closes at the end)
    /stall/<n>/<path>            headers with the full Content-Length, the first n bytes,
                                 then nothing more until the client goes away (or 60 s)
    /hang/<anything>             accepts the connection and never answers (60 s at most)
    /slow/<bytesPerSecond>/<path> the file, sent at that rate
    /redirect/<n>/<path>         n redirects (302) in a row, the last one to /<path>
    /redirect-to/<location>      one redirect (302) to the percent-decoded <location>, as it is:
                                 any address (http://, another host) or a relative one
    /novalidators/<path>         the file without ETag and Last-Modified (and never 304)
    /norange/<path>              the file with its validators, but Range is ignored (always 200)
    /drop/<n>/<path>             the first request for this address gets the headers of the
                                 whole file and its first n bytes, then the connection is
                                 closed; later ones are answered as usual (with "?norange"
                                 after the path: Range ignored, as /norange/ does)
    /endless/<path>              no Content-Length, then the file's bytes over and over until
                                 the client goes away (or 60 s)
    /retry/<code>/<value>/<path> answers with that status code, "Retry-After: <value>"
                                 (percent-decoded) and a short body
    /__requests                  a JSON array of every path requested so far, in order
                                 (requests of the /__ paths themselves are not listed)
    /__answers                   the same requests as "<status> <path>", with "range=<Range>"
                                 and "if-none-match" / "if-modified-since" / "if-range" marks
                                 for the headers the request carried
    /__connections               {"connections": n}: how many connections have carried a request
                                 so far (those that asked only for /__ paths are not counted)

Files are served over HTTP/1.1 with kept connections. Every file answer carries an ETag
(from its content) and a Last-Modified (its modification time); If-None-Match and
If-Modified-Since are answered with 304 when they match, "Range: bytes=<n>-" (and
"<n>-<m>") with 206 and Content-Range, unless an If-Range names another version of the
file (then the whole file, 200); a range that starts past the end gets 416.

A missing file answers 404, unless a file of the same name with ".location" added
exists: then the answer is a redirect (302) to the text of that file (trimmed), so a
test can send one document of a fixture elsewhere. With --silent the server accepts
connections and never answers at all, not even the TLS handshake. The server ends when
its standard input closes (so it goes away with the test process that started it).
"""
import argparse
import email.utils
import hashlib
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

requests_seen = []
answers_seen = []
connections_seen = [0]
dropped = set()
requests_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VendorTest/1"
    disable_nagle_algorithm = True   # headers and body go out in separate writes

    counted = False

    def log_message(self, fmt, *args):
        pass

    def send_response(self, code, message=None):
        with requests_lock:
            if getattr(self, "answer_note", None) is not None:
                answers_seen.append("%d %s" % (code, self.answer_note))
                self.answer_note = None
        super().send_response(code, message)

    def read_file(self, path):
        root = os.path.realpath(self.server.root)
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def send_body(self, status, body, content_type="application/octet-stream", length=True):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        self.answer_note = None
        if path in ("/__requests", "/__answers", "/__connections"):
            with requests_lock:
                value = {"/__requests": requests_seen, "/__answers": answers_seen,
                         "/__connections": {"connections": connections_seen[0]}}[path]
                body = json.dumps(value).encode()
            return self.send_body(200, body, "application/json")
        note = self.path
        if self.headers.get("Range"):
            note += " range=" + self.headers.get("Range")
        for name in ("If-None-Match", "If-Modified-Since", "If-Range"):
            if self.headers.get(name):
                note += " " + name.lower()
        with requests_lock:
            requests_seen.append(self.path)
            if not self.counted:
                self.counted = True
                connections_seen[0] += 1
        self.answer_note = note

        parts = path.split("/")
        try:
            if path.startswith("/status/"):
                return self.send_body(int(parts[2]), b"status %s\n" % parts[2].encode(), "text/plain")
            if path.startswith("/redirect/"):
                n = int(parts[2])
                rest = "/".join(parts[3:])
                target = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path.startswith("/redirect-to/"):
                location = urllib.parse.unquote(self.path[len("/redirect-to/"):])
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path.startswith("/retry/"):
                self.send_response(int(parts[2]))
                self.send_header("Retry-After", urllib.parse.unquote(parts[3]))
                self.send_header("Content-Length", "6")
                self.end_headers()
                self.wfile.write(b"later\n")
                return
            if path.startswith("/novalidators/"):
                return self.send_file("/".join(parts[2:]), validators=False)
            if path.startswith("/norange/"):
                return self.send_file("/".join(parts[2:]), ranges=False)
            if path.startswith("/drop/"):
                ranges = not self.path.endswith("?norange")
                return self.send_file("/".join(parts[3:]), ranges=ranges, drop_after=int(parts[2]))
            if path.startswith("/endless/"):
                data = self.read_file("/".join(parts[2:]))
                if data is None or not data:
                    return self.send_body(404, b"not found\n", "text/plain")
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                end = time.time() + 60
                while time.time() < end:
                    self.wfile.write(data)
                return
            if path.startswith("/hang/"):
                self.close_connection = True
                self.wait_for_client(60)
                return
            if path.startswith("/nolength/"):
                data = self.read_file("/".join(parts[2:]))
                if data is None:
                    return self.send_body(404, b"not found\n", "text/plain")
                return self.send_body(200, data, length=False)
            if path.startswith("/stall/"):
                n = int(parts[2])
                data = self.read_file("/".join(parts[3:]))
                if data is None:
                    return self.send_body(404, b"not found\n", "text/plain")
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:n])
                self.wfile.flush()
                self.close_connection = True
                self.wait_for_client(60)
                return
            if path.startswith("/slow/"):
                rate = max(1, int(parts[2]))
                data = self.read_file("/".join(parts[3:]))
                if data is None:
                    return self.send_body(404, b"not found\n", "text/plain")
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                chunk = max(1, rate // 20)
                for i in range(0, len(data), chunk):
                    self.wfile.write(data[i:i + chunk])
                    self.wfile.flush()
                    time.sleep(chunk / rate)
                return
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, ValueError, IndexError):
            self.close_connection = True
            return

        if self.read_file(path) is None:
            location = self.read_file(path + ".location")
            if location is not None:
                self.send_response(302)
                self.send_header("Location", location.decode("latin-1").strip())
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        try:
            self.send_file(path)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def send_file(self, path, validators=True, ranges=True, drop_after=None):
        """A file answer: validators, 304, ranges (see the module's notes)."""
        data = self.read_file(path)
        if data is None:
            return self.send_body(404, b"not found\n", "text/plain")
        ctype = "application/json" if path.endswith(".json") else "image/svg+xml" if path.endswith(".svg") else "application/octet-stream"
        root = os.path.realpath(self.server.root)
        mtime = os.path.getmtime(os.path.join(root, path.lstrip("/")))
        etag = '"%s"' % hashlib.sha256(data).hexdigest()[:20]
        modified = email.utils.formatdate(int(mtime), usegmt=True)

        def validator_headers():
            if validators:
                self.send_header("ETag", etag)
                self.send_header("Last-Modified", modified)

        if validators:
            inm = self.headers.get("If-None-Match")
            ims = self.headers.get("If-Modified-Since")
            unchanged = False
            if inm is not None:
                unchanged = inm.strip() == "*" or etag in [t.strip() for t in inm.split(",")]
            elif ims is not None:
                try:
                    unchanged = int(mtime) <= email.utils.parsedate_to_datetime(ims).timestamp()
                except (TypeError, ValueError):
                    unchanged = False
            if unchanged:
                self.send_response(304)
                validator_headers()
                self.end_headers()
                return

        first, last = None, None
        wanted = self.headers.get("Range")
        if ranges and wanted and wanted.startswith("bytes=") and "," not in wanted:
            start, _, end = wanted[6:].partition("-")
            guard = self.headers.get("If-Range")
            if guard is None or (validators and guard.strip() in (etag, modified)):
                try:
                    first = int(start)
                    last = int(end) if end else len(data) - 1
                except ValueError:
                    first = None
        if first is not None and first >= len(data):
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(data))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if first is not None:
            last = min(last, len(data) - 1)
            body = data[first:last + 1]
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
        else:
            body = data
            self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        validator_headers()
        if ranges:
            self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        if drop_after is not None:
            with requests_lock:
                first_time = self.path not in dropped
                dropped.add(self.path)
        if drop_after is not None and first_time:
            self.wfile.write(body[:drop_after])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    def wait_for_client(self, seconds):
        """Blocks until the client closes its side or the time is up."""
        end = time.time() + seconds
        sock = self.connection
        sock.settimeout(0.2)
        while time.time() < end:
            try:
                if sock.recv(1) == b"":
                    return
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            except (OSError, ssl.SSLError):
                return


class Server(ThreadingHTTPServer):
    """Accepts plain connections and does the TLS handshake on each connection's own
    thread, so a client that connects and never completes its handshake cannot hold
    up the others."""
    daemon_threads = True
    allow_reuse_address = True
    context = None

    def finish_request(self, request, client_address):
        request.settimeout(15)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            tls.settimeout(70)   # longer than /stall/ and /hang/ wait, so those end on their own
            self.RequestHandlerClass(tls, client_address, self)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


class PlainServer(ThreadingHTTPServer):
    """The same files in the clear."""
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--silent", action="store_true", help="accept connections but never answer (no TLS handshake)")
    args = parser.parse_args()

    if args.silent:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", args.port))
        listener.listen(64)
        print("PORT %d" % listener.getsockname()[1], flush=True)
        held = []

        def accept_loop():
            while True:
                try:
                    conn, _ = listener.accept()
                    held.append(conn)
                except OSError:
                    return
        threading.Thread(target=accept_loop, daemon=True).start()
    else:
        httpd = Server(("127.0.0.1", args.port), Handler)
        httpd.root = args.root
        httpd.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        httpd.context.load_cert_chain(args.cert, args.key)
        plain = PlainServer(("127.0.0.1", 0), Handler)
        plain.root = args.root
        print("PORT %d PLAIN %d" % (httpd.server_address[1], plain.server_address[1]), flush=True)
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        threading.Thread(target=plain.serve_forever, daemon=True).start()

    # Ends with its parent: standard input closes when the test process goes away.
    try:
        sys.stdin.read()
    except Exception:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
