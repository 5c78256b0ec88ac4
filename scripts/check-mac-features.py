#!/usr/bin/env python3
"""What the macOS build uses that Apple's systems offer only above the deployment target.

    check-mac-features.py [<source folder>]

Rules:
  target    CMAKE_OSX_DEPLOYMENT_TARGET is set once, in the top-level CMakeLists.txt, and
            nowhere else (no other setting, no -mmacosx-version-min); the README's macOS
            section names the same value; it is at least what the code needs (the page's
            mascot figures are drawn by module workers: WebKit runs them from macOS 12).
  c++       pieces of Apple's C++ library newer than the target: floating-point
            std::to_chars (13.3) and std::from_chars (not in Apple's library for any
            supported system; both are flagged in every form, since text cannot tell the
            integer ones apart: core/NumberText is the number text), std::format (13.3),
            std::pmr (14.0), waiting on atomics, barriers, latches, semaphores (11.0),
            std::filesystem (10.15), aligned_alloc (10.15).
  curl      libcurl options, flags, infos and functions newer than the libcurl of the
            oldest supported macOS (its system libcurl is what the application links).
            A use is accepted only where this script's list of checked uses says how
            the code copes with an older libcurl.
The versions are Apple's (the SDK's availability markup, the libcurl each macOS ships)
and libcurl's own (its symbols-in-versions list), written down here from their
documentation. Sources scanned: every C/C++ source that a macOS build compiles (the
Linux-only folders and files are left out); comments are not read.
"""
import os
import re
import sys

LINUX_ONLY = ("platform/linux/", "platform/webhost/", "platform/systeminstall/", "platform/applyupdate/",
              "tests/platform/linux/", "tests/signing/", "tests/package/", "bench/package/", "tools/", "fuzz/",
              "install/PackageArchive.cpp", "tests/install/ArchiveInstallTests.cpp", "build")
SOURCE_FOLDERS = ("core", "platform", "scan", "registry", "install", "selfupdate", "manager", "app", "tests", "bench")

# The libcurl each macOS release brings, by the first macOS version that has it.
SYSTEM_CURL = [((10, 15), (7, 64, 1)), ((11, 0), (7, 64, 1)), ((12, 0), (7, 77, 0)), ((12, 3), (7, 79, 1)),
               ((13, 0), (7, 84, 0)), ((13, 3), (7, 87, 0)), ((14, 0), (8, 1, 2)), ((14, 4), (8, 4, 0)),
               ((15, 0), (8, 7, 1))]

CXX_FEATURES = [
    (r"\bto_chars\b", (13, 3), "std::to_chars (floating point: macOS 13.3; use core/NumberText)"),
    (r"\bfrom_chars\b", (99, 0), "std::from_chars (floating point: not in Apple's library; use core/NumberText)"),
    (r"#\s*include\s*<format>|\bstd::v?format(_to)?\b", (13, 3), "std::format (macOS 13.3)"),
    (r"#\s*include\s*<memory_resource>|\bstd::pmr\b", (14, 0), "std::pmr (macOS 14)"),
    (r"#\s*include\s*<(barrier|latch|semaphore)>|\bstd::atomic_(wait|notify_one|notify_all)\b", (11, 0),
     "waiting on atomics, barriers, latches, semaphores (macOS 11)"),
    (r"#\s*include\s*<filesystem>|\bstd::filesystem\b", (10, 15), "std::filesystem (macOS 10.15)"),
    (r"\baligned_alloc\b", (10, 15), "aligned_alloc (macOS 10.15)"),
]

# libcurl symbols newer than the oldest libcurl above, with the version that added them.
CURL_SYMBOLS = {
    "CURLOPT_HTTP09_ALLOWED": "7.64.0", "CURLOPT_ALTSVC": "7.64.1", "CURLOPT_ALTSVC_CTRL": "7.64.1",
    "CURLOPT_MAXAGE_CONN": "7.65.0", "CURLUPART_ZONEID": "7.65.0", "CURLOPT_SASL_AUTHZID": "7.66.0",
    "CURLINFO_RETRY_AFTER": "7.66.0", "curl_multi_poll": "7.66.0", "CURLMOPT_MAX_CONCURRENT_STREAMS": "7.67.0",
    "CURLU_NO_AUTHORITY": "7.67.0", "curl_multi_wakeup": "7.68.0", "CURLOPT_MAIL_RCPT_ALLOWFAILS": "7.69.0",
    "CURLOPT_ISSUERCERT_BLOB": "7.71.0", "CURLOPT_SSLCERT_BLOB": "7.71.0", "CURLOPT_SSLKEY_BLOB": "7.71.0",
    "CURLOPT_PROXY_ISSUERCERT": "7.71.0", "CURLINFO_EFFECTIVE_METHOD": "7.72.0", "CURLOPT_SSL_EC_CURVES": "7.73.0",
    "CURLINFO_PROXY_ERROR": "7.73.0", "curl_easy_option_by_name": "7.73.0", "curl_easy_option_by_id": "7.73.0",
    "curl_easy_option_next": "7.73.0", "CURLOPT_HSTS": "7.74.0", "CURLOPT_HSTS_CTRL": "7.74.0",
    "CURLOPT_HSTSREADFUNCTION": "7.74.0", "CURLOPT_HSTSWRITEFUNCTION": "7.74.0", "CURLOPT_AWS_SIGV4": "7.75.0",
    "CURLOPT_DOH_SSL_VERIFYPEER": "7.76.0", "CURLOPT_DOH_SSL_VERIFYHOST": "7.76.0", "CURLINFO_REFERER": "7.76.0",
    "CURLOPT_CAINFO_BLOB": "7.77.0", "CURLOPT_PROXY_CAINFO_BLOB": "7.77.0", "CURLU_ALLOW_SPACE": "7.78.0",
    "CURLOPT_PREREQFUNCTION": "7.80.0", "CURLOPT_MAXLIFETIME_CONN": "7.80.0",
    "CURLOPT_SSH_HOST_PUBLIC_KEY_SHA256": "7.80.0", "curl_url_strerror": "7.80.0", "CURLOPT_MIME_OPTIONS": "7.81.0",
    "curl_easy_header": "7.83.0", "curl_easy_nextheader": "7.83.0", "CURLOPT_SSH_HOSTKEYFUNCTION": "7.84.0",
    "CURLINFO_CAINFO": "7.84.0", "CURLINFO_CAPATH": "7.84.0", "CURLOPT_PROTOCOLS_STR": "7.85.0",
    "CURLOPT_REDIR_PROTOCOLS_STR": "7.85.0", "CURLINFO_PROTOCOL_STR": "7.85.0", "CURLOPT_WS_OPTIONS": "7.86.0",
    "curl_ws_recv": "7.86.0", "curl_ws_send": "7.86.0", "curl_ws_meta": "7.86.0", "CURLOPT_QUICK_EXIT": "7.87.0",
    "CURLOPT_CA_CACHE_TIMEOUT": "7.87.0", "CURLU_PUNYCODE": "7.88.0", "CURLOPT_HAPROXY_CLIENT_IP": "8.2.0",
    "CURLINFO_XFER_ID": "8.2.0", "CURLINFO_CONN_ID": "8.2.0", "CURLU_PUNY2IDN": "8.3.0",
    "curl_multi_get_handles": "8.4.0", "CURLOPT_SERVER_RESPONSE_TIMEOUT_MS": "8.6.0",
    "CURLINFO_QUEUE_TIME_T": "8.6.0", "CURLINFO_USED_PROXY": "8.7.0", "CURLOPT_ECH": "8.8.0",
    "CURLU_GET_EMPTY": "8.8.0", "curl_multi_waitfds": "8.8.0", "CURLOPT_TCP_KEEPCNT": "8.9.0",
    "CURLU_NO_GUESS_SCHEME": "8.9.0", "CURLINFO_POSTTRANSFER_TIME_T": "8.10.0", "curl_easy_ssls_import": "8.12.0",
    "curl_easy_ssls_export": "8.12.0", "CURLOPT_UPLOAD_FLAGS": "8.13.0", "CURLOPT_SSL_SIGNATURE_ALGORITHMS": "8.14.0",
}

# Uses of newer libcurl symbols that cope with an older libcurl, and how.
CHECKED_CURL_USES = {
    ("core/HttpClient.cpp", "CURLOPT_PROTOCOLS_STR"): "set only when HttpClient::optionsFor says the running libcurl has it",
    ("core/HttpClient.cpp", "CURLOPT_REDIR_PROTOCOLS_STR"): "set only when HttpClient::optionsFor says the running libcurl has it",
    ("core/HttpClient.cpp", "CURLOPT_QUICK_EXIT"): "set only when HttpClient::optionsFor says the running libcurl has it",
    ("core/HttpAddress.cpp", "CURLU_ALLOW_SPACE"): "an older libcurl ignores the flag: an address with a space is then "
                                                   "refused as unreadable, never read otherwise",
}


def version(text):
    return tuple(int(p) for p in text.split("."))


def text_of(version_tuple):
    return ".".join(str(p) for p in version_tuple)


def without_comments(source):
    source = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), source, flags=re.S)
    return re.sub(r"//[^\n]*", "", source)


def sources(root):
    for folder in SOURCE_FOLDERS:
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = [d for d in dirs if d != "node_modules"]
            for name in sorted(files):
                if name.endswith((".cpp", ".h", ".mm", ".c")):
                    path = os.path.relpath(os.path.join(base, name), root)
                    if not path.startswith(LINUX_ONLY):
                        yield path


def check_target(root, failures):
    """The one deployment target, or None."""
    found = []
    for base, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(("build", ".git", "node_modules"))]
        for name in files:
            if name == "CMakeLists.txt" or name.endswith((".cmake", ".sh", ".py")):
                path = os.path.join(base, name)
                rel = os.path.relpath(path, root)
                if rel.startswith(("tests/structure/", "tests/macstub/", "scripts/check-mac-features")):
                    continue   # the checks themselves, and the stand-ins they configure with
                for n, line in enumerate(open(path, errors="replace"), 1):
                    code = line.split("#", 1)[0]
                    if re.search(r"CMAKE_OSX_DEPLOYMENT_TARGET|mmacosx-version-min|MACOSX_DEPLOYMENT_TARGET", code):
                        found.append((rel, n, code.strip()))
    settings = [f for f in found if f[0] == "CMakeLists.txt" and re.match(r'set\(CMAKE_OSX_DEPLOYMENT_TARGET\s+"', f[2])]
    for rel, n, code in found:
        if (rel, n, code) not in settings:
            failures.append("target: %s:%d sets or names the deployment target a second time: %s" % (rel, n, code))
    if len(settings) != 1:
        failures.append("target: CMakeLists.txt must set CMAKE_OSX_DEPLOYMENT_TARGET exactly once (found %d)" % len(settings))
        return None
    target = version(re.search(r'"([0-9.]+)"', settings[0][2]).group(1))

    readme = open(os.path.join(root, "README.md"), errors="replace").read() if os.path.exists(os.path.join(root, "README.md")) else ""
    named = set(re.findall(r"[Dd]eployment target[^\n]*?macOS (\d+(?:\.\d+)+)", readme))
    if {text_of(target)} != named:
        failures.append("target: the README names the deployment target as %s, CMakeLists.txt sets %s"
                        % (", ".join(sorted(named)) or "nothing", text_of(target)))

    page = ""
    for base, dirs, files in os.walk(os.path.join(root, "WebUI")):
        for name in files:
            if name.endswith((".js", ".html")) and name != "bundle.js":
                page += open(os.path.join(base, name), errors="replace").read()
    if re.search(r"new\s+Worker\s*\([^)]*type\s*:\s*['\"]module['\"]", page) and target < (12, 0):
        failures.append("target: the page starts module workers (its mascot figures), which WebKit runs from "
                        "macOS 12 on; the deployment target is %s" % text_of(target))
    return target


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    failures = []
    target = check_target(root, failures)
    if target is None:
        target = (99, 0)
    oldest_curl = max((c for m, c in SYSTEM_CURL if m <= target), default=SYSTEM_CURL[0][1])
    if target < SYSTEM_CURL[0][0]:
        oldest_curl = (7, 54, 0)

    count = 0
    for path in sources(root):
        count += 1
        code = without_comments(open(os.path.join(root, path), errors="replace").read())
        for n, line in enumerate(code.split("\n"), 1):
            for pattern, since, what in CXX_FEATURES:
                if since > target and re.search(pattern, line):
                    failures.append("c++: %s:%d uses %s, above the deployment target %s"
                                    % (path, n, what, text_of(target)))
            for symbol in re.findall(r"\b(CURL[A-Z_]*_[A-Z0-9_]+|CURL[A-Z]+_[A-Z0-9_]+|curl_[a-z_]+)\b", line):
                added = CURL_SYMBOLS.get(symbol)
                if added and version(added) > oldest_curl and (path, symbol) not in CHECKED_CURL_USES:
                    failures.append("curl: %s:%d uses %s (libcurl %s); macOS %s brings libcurl %s"
                                    % (path, n, symbol, added, text_of(target), text_of(oldest_curl)))

    for f in failures:
        print("FAIL: " + f)
    print("macOS features: deployment target %s (libcurl %s), %d sources, %d findings"
          % (text_of(target), text_of(oldest_curl), count, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
