#!/usr/bin/env python3
"""Writes a registry with signed Linux packages into the document root of the loopback
vendor server (tests/support/vendor_server.py): the sample mode of run-app.sh and the
end-to-end install test both serve it.

    sample_registry.py ROOT ORIGIN KEY [--no-notice] [PRODUCT=VERSION[,VERSION...] ...]

ROOT    the server's document root (created; the registry parts are rewritten)
ORIGIN  the server's origin as the application reaches it, e.g. https://localhost:8443
KEY     the Ed25519 private key (PEM) that signs the packages; the application must
        accept its public half (development builds accept the sample key,
        tests/support/fixtures/signing/sample-key.pem)
PRODUCT=VERSIONS  the releases of a product, oldest first; the last is the latest
        stable; the catalog lists only these products. Without any: grumbot-2=1.0.0,1.1.0
grumbot-lite=1.4.2 hissmoth=0.9.0.
--no-notice  the catalog lists no notice (no banner over the page).

Every release gets one "installer" artifact for "linux": a .tar.gz holding one bundle
with the product's bundle id (the ids of the manager's product table) and the
release's version in its Info.plist, made by tests/support/make_packages.py's Tar.
These bundles are stand-ins for plug-ins: a marker file and a few bytes of "code".
The catalog's url, size, sha256 and statementSignature of each file are computed here:
the signature is of the file's signed statement (kind plugin-archive, the product id,
the release's version, "linux", size and SHA-256; the manager's README gives its exact
text), made with the openssl command-line tool (argument lists, no shell).

The catalog is published as the vendor publishes it: a "serial" one above the catalog
already in ROOT (1 for the first), an "expires" time 7 days ahead, the SHA-256 of each
product's release document, mascot image and mascot module, and the detached signature
of its exact bytes beside it as catalog.json.sig, made with the same KEY.
"""

import base64
import datetime
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, '..', 'support')
sys.path.insert(0, SUPPORT)
from make_packages import Tar  # noqa: E402

PRODUCTS = {
    'grumbot-2': ('Grumbot 2', 'de.tarvo.grumbot2', 'Grumpy tape saturation with two moods', 'walk'),
    'grumbot-lite': ('Grumbot Lite', 'de.tarvo.grumbotlite', 'The small one', 'walk'),
    'hissmoth': ('Hissmoth', 'de.tarvo.hissmoth', 'A noise gate that flutters', 'fly'),
}
DEFAULT = {'grumbot-2': ['1.0.0', '1.1.0'], 'grumbot-lite': ['1.4.2'], 'hissmoth': ['0.9.0']}


def sign(key, path):
    with tempfile.TemporaryDirectory() as tmp:
        sig = os.path.join(tmp, 'sig')
        subprocess.run(['openssl', 'pkeyutl', '-sign', '-inkey', key, '-rawin', '-in', path, '-out', sig],
                       check=True, stdout=subprocess.DEVNULL)
        with open(sig, 'rb') as f:
            return base64.b64encode(f.read()).decode()


def statement(kind, product, version, platform, data):
    """The signed statement of a release file, exactly as the manager writes it."""
    return ('TARVO signed statement 1\nkind %s\nproduct %s\nversion %s\nplatform %s\nsize %d\nsha256 %s\n'
            % (kind, product, version, platform, len(data), hashlib.sha256(data).hexdigest())).encode()


def sign_statement(key, text):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'statement')
        with open(path, 'wb') as f:
            f.write(text)
        return sign(key, path)


def package(root, origin, key, pid, version):
    name, bundle_id, _, _ = PRODUCTS[pid]
    t = Tar()
    t.bundle(name + '.vst3', bundle_id, version, 'sample %s %s' % (pid, version))
    data = t.gz()
    filename = '%s-%s-linux.tar.gz' % (name.replace(' ', ''), version)
    folder = os.path.join(root, 'products', pid)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, filename)
    with open(path, 'wb') as f:
        f.write(data)
    return {
        'kind': 'installer', 'platform': 'linux', 'filename': filename,
        'url': '%s/products/%s/%s' % (origin, pid, filename),
        'size': len(data), 'sha256': hashlib.sha256(data).hexdigest(),
        'statementSignature': sign_statement(key, statement('plugin-archive', pid, version, 'linux', data)),
    }


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        json.dump(value, f, indent=2)
    os.replace(tmp, path)   # the server never serves half a document


def sha256_of(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def next_serial(path):
    """One above the serial of the catalog already published at path (1 for none)."""
    try:
        with open(path, encoding='utf-8') as f:
            serial = json.load(f).get('serial')
        return serial + 1 if isinstance(serial, int) and serial >= 0 else 1
    except (OSError, ValueError, AttributeError):
        return 1


def publish_catalog(path, catalog, key):
    """Writes the catalog, then the signature of exactly its bytes as path + '.sig'."""
    write_json(path, catalog)
    tmp = path + '.sig.tmp'
    with open(tmp, 'w', encoding='ascii') as f:
        f.write(sign(key, path) + '\n')
    os.replace(tmp, path + '.sig')


def write_signed_cache(path, catalog, key, fetched_at):
    """The application's registry-cache.json as a refresh leaves it: the catalog's exact
    bytes (base64) with their signature by KEY, and the catalog as JSON for older readers."""
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, 'catalog.json')
        with open(raw, 'w', encoding='utf-8') as f:
            json.dump(catalog, f, indent=2)
        with open(raw, 'rb') as f:
            data = f.read()
        cache = {'fetchedAt': fetched_at, 'catalog': catalog,
                 'catalogBytes': base64.b64encode(data).decode(), 'catalogSignature': sign(key, raw)}
    with open(path, 'w', encoding='utf-8', newline='\r\n') as f:
        json.dump(cache, f, indent=2)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    root, origin, key = sys.argv[1], sys.argv[2].rstrip('/'), sys.argv[3]
    wanted = {}
    args = sys.argv[4:]
    notice = '--no-notice' not in args
    args = [a for a in args if a != '--no-notice']
    for arg in args:
        pid, _, versions = arg.partition('=')
        if pid not in PRODUCTS or not versions:
            sys.exit('unknown product or no version: ' + arg)
        wanted[pid] = versions.split(',')
    if not wanted:
        wanted = DEFAULT

    mascots = os.path.join(SUPPORT, 'fixtures', 'mascots')
    os.makedirs(os.path.join(root, 'mascots'), exist_ok=True)
    for pid in PRODUCTS:
        for ext in ('svg', 'mjs'):
            shutil.copyfile(os.path.join(mascots, '%s.%s' % (pid, ext)), os.path.join(root, 'mascots', '%s.%s' % (pid, ext)))
    os.makedirs(os.path.join(root, 'banners'), exist_ok=True)
    shutil.copyfile(os.path.join(SUPPORT, 'fixtures', 'registry', 'banners', 'winter-sale.svg'),
                    os.path.join(root, 'banners', 'sample.svg'))

    products = []
    for pid, (name, _, tagline, motion) in PRODUCTS.items():
        if pid not in wanted:
            continue
        versions = wanted[pid]
        releases = [{'version': v, 'channel': 'stable', 'released': '2026-12-01',
                     'changelog': {'en': ['Sample release %s' % v]},
                     'artifacts': [package(root, origin, key, pid, v)]} for v in reversed(versions)]
        document = os.path.join(root, 'registry', 'v1', 'products', pid + '.json')
        write_json(document, {'product': pid, 'releases': releases})
        entry = {'id': pid, 'name': name, 'tagline': tagline,
                 'mascot': '%s/mascots/%s.svg' % (origin, pid), 'mascotModule': '%s/mascots/%s.mjs' % (origin, pid),
                 'mascotMotion': motion, 'landingUrl': 'https://www.tarvo.de/' + pid,
                 'releasesSha256': sha256_of(document),
                 'mascotSha256': sha256_of(os.path.join(root, 'mascots', pid + '.svg')),
                 'mascotModuleSha256': sha256_of(os.path.join(root, 'mascots', pid + '.mjs'))}
        if versions:
            entry['latest'] = {'stable': versions[-1]}
        products.append(entry)

    notices = [{'id': 'sample-notice', 'image': origin + '/banners/sample.svg', 'url': 'https://www.tarvo.de/',
                'from': '2020-01-01', 'until': '2099-01-01', 'priority': 1}] if notice else []
    path = os.path.join(root, 'registry', 'v1', 'catalog.json')
    expires = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) + datetime.timedelta(days=7)
    catalog = {'schema': 1, 'serial': next_serial(path), 'expires': expires.strftime('%Y-%m-%dT%H:%M:%SZ'),
               'products': products, 'notices': notices}
    publish_catalog(path, catalog, key)


if __name__ == '__main__':
    main()
