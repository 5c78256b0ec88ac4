#!/usr/bin/env python3
"""Writes random, valid moduleinfo.json and Info.plist documents with Python's own
json and plistlib writers, and what Python's readers find in them, for the
bundle metadata comparison test.

Usage: generate_bundle_metadata.py SEED COUNT OUTPUT

One line per document, fields separated by spaces, every field as hex of its
bytes (texts as UTF-8):
    json  DOCUMENT NAME VERSION CID
    plist DOCUMENT CFBundleIdentifier CFBundleShortVersionString

The expected texts follow the bundle reader's rules: a JSON string as its text,
a JSON number as its text in the document, any other JSON value as the empty
text; U+0000 and surrogates without a partner as U+FFFD; a property-list value as
the text of its element (an empty element such as <true/> gives the empty text).
"""

import json
import plistlib
import random
import re
import sys

# Characters to draw text from: ASCII with JSON's and XML's special characters,
# Latin-1, other BMP scripts, U+FFFD itself, and characters above U+FFFF.
POOLS = [
    [chr(c) for c in range(0x20, 0x7f)],
    list('"\\/&<>\'{}[],:'),
    [chr(c) for c in range(0xa0, 0x100)],
    list('\u0100\u0394\u0416\u05d0\u0627\u0e01\u3042\u4e2d\u6f22\uac00\u2028\u2029\ufeff\ufffd\u00ad\u200b'),
    list('\U0001f600\U0001f3b9\U00020000\U0002a6d6\U0001d11e\U0010fffd\U000e0001\U00010000'),
]


def random_text(rng, min_len=0, max_len=12, controls=False):
    n = rng.randint(min_len, max_len)
    out = []
    for _ in range(n):
        if controls and rng.random() < 0.08:
            out.append(chr(rng.choice([0, 1, 7, 8, 9, 10, 12, 13, 27, 31, 127])))
        else:
            out.append(rng.choice(rng.choice(POOLS)))
    return ''.join(out)


def random_number(rng):
    kind = rng.randint(0, 9)
    if kind == 0:
        return rng.randint(-10, 10)
    if kind == 1:
        return rng.randint(-2**31, 2**31)
    if kind == 2:
        return rng.choice([2**63 - 1, -2**63, 2**63, -2**63 - 1, 2**64, 2**64 - 1])
    if kind == 3:
        return rng.randint(10**19, 10**40) * rng.choice([1, -1])
    if kind == 4:
        return rng.choice([0.0, -0.0, 5e-324, 1e308, 1e22, 1e-7, 0.1, 2.5, 1e16])
    if kind == 5:
        return rng.uniform(-1e6, 1e6)
    if kind == 6:
        return rng.random() * 10 ** rng.randint(-300, 300)
    return rng.randint(0, 10**6)


class Members:
    """An object written member by member, so that a name may appear twice."""
    def __init__(self, items):
        self.items = items


def random_scalar(rng, lone_surrogates):
    kind = rng.randint(0, 9)
    if kind <= 3:
        text = random_text(rng, controls=True)
        if lone_surrogates and rng.random() < 0.3:
            at = rng.randint(0, len(text))
            text = text[:at] + chr(rng.randint(0xd800, 0xdfff)) + text[at:]
        return text
    if kind <= 6:
        return random_number(rng)
    return rng.choice([True, False, None])


def random_key(rng):
    if rng.random() < 0.15:
        return ''
    # No U+FFFD and no lone surrogates in names: two names that differ only there
    # would be one name once read.
    return ''.join(c for c in random_text(rng, 0, 8, controls=True) if c != '\ufffd')


def random_value(rng, depth, lone_surrogates):
    kind = rng.randint(0, 9)
    if depth < 4 and kind == 0:
        return [random_value(rng, depth + 1, lone_surrogates) for _ in range(rng.randint(0, 4))]
    if depth < 4 and kind == 1:
        return random_object(rng, depth + 1, lone_surrogates, {})
    return random_scalar(rng, lone_surrogates)


def random_object(rng, depth, lone_surrogates, wanted):
    items = [(random_key(rng), random_value(rng, depth, lone_surrogates)) for _ in range(rng.randint(0, 4))]
    for name, value in wanted.items():
        items.insert(rng.randint(0, len(items)), (name, value))
        if rng.random() < 0.1:   # the same name again, before or after
            items.insert(rng.randint(0, len(items)), (name, random_value(rng, depth, lone_surrogates)))
    return Members(items)


def write(value, ensure_ascii, style):
    """Writes with json.dumps, member by member for Members."""
    if isinstance(value, Members):
        colon, comma = style
        return '{' + comma.join(json.dumps(k, ensure_ascii=ensure_ascii) + colon + write(v, ensure_ascii, style)
                                for k, v in value.items) + '}'
    if isinstance(value, list):
        return '[' + style[1].join(write(v, ensure_ascii, style) for v in value) + ']'
    return json.dumps(value, ensure_ascii=ensure_ascii)


def as_plain(value):
    if isinstance(value, Members):
        return {k: as_plain(v) for k, v in value.items}
    if isinstance(value, list):
        return [as_plain(v) for v in value]
    return value


def clean(text):
    return ''.join('\ufffd' if c == '\x00' or 0xd800 <= ord(c) <= 0xdfff else c for c in text)


def text_of(value):
    # With parse_int and parse_float set to str, numbers arrive as their text.
    return clean(value) if isinstance(value, str) else ''


def module_document(rng):
    lone = rng.random() < 0.5          # lone surrogates only where they are escaped
    ensure_ascii = lone or rng.random() < 0.5
    wanted = {}
    for name in ('Name', 'Version'):
        if rng.random() < 0.9:
            wanted[name] = random_scalar(rng, lone) if rng.random() < 0.9 else random_value(rng, 2, lone)
    if rng.random() < 0.9:
        classes = [random_object(rng, 2, lone, {'CID': random_scalar(rng, lone)} if rng.random() < 0.9 else {})
                   for _ in range(rng.randint(0, 3))]
        wanted['Classes'] = classes if rng.random() < 0.9 else random_scalar(rng, lone)
    top = random_object(rng, 0, lone, wanted)

    if rng.random() < 0.5:
        # json.dumps on the whole document, in one of its layouts.
        doc = json.dumps(as_plain(top), ensure_ascii=ensure_ascii, indent=rng.choice([None, 0, 2, '\t']),
                         sort_keys=rng.random() < 0.3)
    else:
        doc = write(top, ensure_ascii, rng.choice([(':', ','), (': ', ', '), (' : ', ' ,\n')]))

    parsed = json.loads(doc, parse_int=str, parse_float=str)
    classes = parsed.get('Classes')
    cid = ''
    if isinstance(classes, list) and classes and isinstance(classes[0], dict):
        cid = text_of(classes[0].get('CID'))
    data = doc.encode('utf-8')
    if rng.random() < 0.1:
        data = b'\xef\xbb\xbf' + data
    return 'json', data, [text_of(parsed.get('Name')), text_of(parsed.get('Version')), cid]


def plist_text(rng):
    # Text that XML can hold, without white space at either end (the bundle reader
    # trims it) and without carriage returns (XML reads them as line feeds).
    while True:
        text = random_text(rng, 1, 14)
        if rng.random() < 0.2:
            at = rng.randint(1, len(text))
            text = text[:at] + rng.choice('\t\n') + text[at:]
        if text and not text[0].isspace() and not text[-1].isspace():
            return text


def references(rng, content):
    """Writes some characters of element content as character references of
    random form and length."""
    out = []
    i = 0
    while i < len(content):
        if content[i] == '&':           # an entity the writer made: keep it whole
            end = content.index(';', i)
            out.append(content[i:end + 1])
            i = end + 1
            continue
        c = content[i]
        if rng.random() < 0.3:
            zeros = '0' * rng.choice([0, 0, 1, 5, 12, 30])
            if rng.random() < 0.5:
                digits = format(ord(c), 'x' if rng.random() < 0.5 else 'X')
                out.append('&#x' + zeros + digits + ';')
            else:
                out.append('&#' + zeros + str(ord(c)) + ';')
        else:
            out.append(c)
        i += 1
    return ''.join(out)


def plist_value(rng):
    r = rng.random()
    if r < 0.85:
        return plist_text(rng)
    if r < 0.95:
        return rng.randint(-2**63, 2**64 - 1)
    return rng.choice([True, False])


def plist_document(rng):
    top = {}
    for _ in range(rng.randint(0, 4)):
        key = plist_text(rng)
        top[key] = rng.choice([plist_text(rng), rng.randint(0, 99), {plist_text(rng): plist_text(rng)}, [plist_text(rng)]])
    top['CFBundleIdentifier'] = plist_value(rng)
    top['CFBundleShortVersionString'] = plist_value(rng)
    text = plistlib.dumps(top, fmt=plistlib.FMT_XML, sort_keys=rng.random() < 0.5).decode('utf-8')
    text = re.sub(r'<string>(.*?)</string>', lambda m: '<string>' + references(rng, m.group(1)) + '</string>',
                  text, flags=re.S)

    encoding = rng.choice(['utf-8', 'utf-8-mark', 'utf-16-le', 'utf-16-be', 'utf-16-le-mark', 'utf-16-be-mark'])
    if encoding.startswith('utf-16'):
        text = text.replace('encoding="UTF-8"', 'encoding="UTF-16"')
        data = text.encode(encoding[:9])
        if encoding.endswith('mark'):
            data = ('\ufeff').encode(encoding[:9]) + data
    else:
        data = text.encode('utf-8')
        if encoding.endswith('mark'):
            data = b'\xef\xbb\xbf' + data

    parsed = plistlib.loads(data, fmt=plistlib.FMT_XML)

    def expected(value):
        if isinstance(value, bool):
            return ''
        return str(value)
    return 'plist', data, [expected(parsed['CFBundleIdentifier']), expected(parsed['CFBundleShortVersionString'])]


def main():
    seed, count, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    with open(output, 'w', encoding='ascii') as out:
        for n in range(count):
            kind, data, texts = module_document(rng) if n % 2 == 0 else plist_document(rng)
            out.write(' '.join([kind, data.hex()] + [t.encode('utf-8').hex() for t in texts]) + '\n')


if __name__ == '__main__':
    main()
