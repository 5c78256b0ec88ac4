#!/usr/bin/env python3
"""The names the macOS sources hand to the Objective-C runtime, checked against the list
taken from Apple's documentation (objc/selectors.txt beside this script).

No compiler sees these: a selector is a string, and a misspelt or missing one fails only
on a Mac, at run time. For every source in platform/mac:
  - each selector sent (the second argument of `message`, sel_registerName) is listed;
    one newer than the deployment target is sent only where the same source first asks
    respondsToSelector: for it; a `probe` entry is only ever asked for, never sent;
  - each protocol method a source implements (the method tables of `makeClass`) is
    listed as such, with the type encoding it is added with;
  - each class and protocol looked up (objc_getClass, classNamed, make, makeClass) is
    listed, or is one of the sources' own classes (named TarvoFernhall...).

    check-mac-selectors.py <source folder> [<file> ...]
"""
import os
import re
import sys


def load_list(path):
    entries = {"class": {}, "protocol": {}, "selector": {}, "method": {}, "probe": {}}
    for line in open(path):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        kind, name, rest = line[0], line[1], line[2:]
        entries[kind][name] = rest
    return entries


def version(text):
    return tuple(int(p) for p in text.split("."))


def deployment_target(src):
    m = re.search(r'set\(CMAKE_OSX_DEPLOYMENT_TARGET\s+"([0-9.]+)"', open(os.path.join(src, "CMakeLists.txt")).read())
    return version(m.group(1)) if m else (10, 0)


def without_comments(source):
    source = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), source, flags=re.S)
    return re.sub(r"//[^\n]*", "", source)


def message_selectors(code):
    """(line, selector) of every `message (receiver, "selector", ...)` call."""
    found = []
    for m in re.finditer(r"\bmessage\s*(<[^;{}()]*>)?\s*\(", code):
        depth, i, in_string = 1, m.end(), False
        while i < len(code) and depth > 0:
            c = code[i]
            if in_string:
                if c == "\\":
                    i += 1
                elif c == '"':
                    in_string = False
            elif c == '"':
                in_string = True
            elif c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
            elif c == "," and depth == 1:
                literal = re.match(r'\s*"([^"]*)"', code[i + 1:])
                if literal:
                    found.append((code.count("\n", 0, i) + 1, literal.group(1)))
                break
            i += 1
    return found


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    src = os.path.abspath(sys.argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    known = load_list(os.path.join(here, "objc", "selectors.txt"))
    target = deployment_target(src)
    files = sys.argv[2:] or sorted(os.path.join(src, "platform", "mac", f)
                                   for f in os.listdir(os.path.join(src, "platform", "mac")) if f.endswith((".cpp", ".mm")))

    failures, counted = [], set()
    for path in files:
        name = os.path.relpath(path, src) if path.startswith(src + "/") else os.path.basename(path)
        code = without_comments(open(path).read())
        line_of = lambda pos: code.count("\n", 0, pos) + 1

        probed = {m.group(1) for m in re.finditer(r'"respondsToSelector:"\s*,\s*sel_registerName\s*\(\s*"([^"]+)"', code)}
        sent = message_selectors(code)
        for m in re.finditer(r'sel_registerName\s*\(\s*"([^"]+)"', code):
            if m.group(1) not in probed:
                sent.append((line_of(m.start()), m.group(1)))
        for n, selector in sent:
            counted.add(selector)
            if selector in known["probe"]:
                failures.append("%s:%d sends %s, which is not public: only ask respondsToSelector: for it" % (name, n, selector))
            elif selector not in known["selector"]:
                failures.append("%s:%d sends %s, which the list from Apple's documentation does not have" % (name, n, selector))
            elif version(known["selector"][selector][0]) > target and selector not in probed:
                failures.append("%s:%d sends %s (macOS %s) without asking respondsToSelector: first; the deployment "
                                "target is %s" % (name, n, selector, known["selector"][selector][0], ".".join(map(str, target))))
        for selector in probed:
            counted.add(selector)
            if selector not in known["probe"] and selector not in known["selector"]:
                failures.append("%s asks respondsToSelector: for %s, which the list does not have" % (name, selector))

        for m in re.finditer(r'\{\s*"([^"]+)"\s*,\s*reinterpret_cast\s*<\s*IMP\s*>[^,]*,\s*"([^"]+)"\s*\}', code):
            selector, encoding = m.group(1), m.group(2)
            counted.add(selector)
            entry = known["method"].get(selector)
            if entry is None:
                failures.append("%s:%d implements %s, which is no protocol method on the list" % (name, line_of(m.start()), selector))
            elif entry[1] != encoding:
                failures.append("%s:%d adds %s with the types %s; its signature is %s"
                                % (name, line_of(m.start()), selector, encoding, entry[1]))

        for m in re.finditer(r'\b(objc_getClass|classNamed|make)\s*\(\s*"([^"]+)"', code):
            if m.group(2) not in known["class"] and not m.group(2).startswith("TarvoFernhall"):
                failures.append("%s:%d looks up the class %s, which the list does not have" % (name, line_of(m.start()), m.group(2)))
        for m in re.finditer(r'\b(makeClass)\s*\(\s*"([^"]+)"\s*,\s*"([^"]+)"|\bobjc_getProtocol\s*\(\s*"([^"]+)"', code):
            protocol = m.group(3) or m.group(4)
            if m.group(2) and not m.group(2).startswith("TarvoFernhall"):
                failures.append("%s:%d makes a class %s: the sources' own classes are named TarvoFernhall..." % (name, line_of(m.start()), m.group(2)))
            if protocol not in known["protocol"]:
                failures.append("%s:%d names the protocol %s, which the list does not have" % (name, line_of(m.start()), protocol))

    for f in failures:
        print("FAIL: " + f)
    print("macOS selectors: %d sources, %d selectors checked against the documentation list, %d failed"
          % (len(files), len(counted), len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
