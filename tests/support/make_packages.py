#!/usr/bin/env python3
"""Writes the plug-in package archives the package tests read, good and hostile.

    make_packages.py OUTDIR

Every case becomes OUTDIR/<case>.package (the reader tells gzip from xz by content,
so no name says which). Bundles carry an Info.plist with an id and version, and a
marker file whose text says which build it is ("old" or "new").
"""

import gzip
import io
import lzma
import os
import random
import sys
import tarfile


def plist(bundle_id, version):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            '<key>CFBundleIdentifier</key><string>%s</string>'
            '<key>CFBundleShortVersionString</key><string>%s</string>'
            '</dict></plist>\n' % (bundle_id, version)).encode()


class Tar:
    """Entries in the order they are added, written as one tar stream."""

    def __init__(self, fmt=tarfile.PAX_FORMAT):
        self.buffer = io.BytesIO()
        self.tar = tarfile.open(fileobj=self.buffer, mode='w', format=fmt,
                                encoding='utf-8', errors='surrogateescape')

    def folder(self, name, mode=0o755):
        ti = tarfile.TarInfo(name)
        ti.type = tarfile.DIRTYPE
        ti.mode = mode
        self.tar.addfile(ti)

    def file(self, name, data=b'', mode=0o644, pax=None):
        ti = tarfile.TarInfo(name)
        ti.size = len(data)
        ti.mode = mode
        if pax:
            ti.pax_headers = pax
        self.tar.addfile(ti, io.BytesIO(data))

    def link(self, name, target):
        ti = tarfile.TarInfo(name)
        ti.type = tarfile.SYMTYPE
        ti.linkname = target
        self.tar.addfile(ti)

    def special(self, name, kind, linkname=''):
        ti = tarfile.TarInfo(name)
        ti.type = kind
        ti.linkname = linkname
        ti.devmajor, ti.devminor = 1, 3
        self.tar.addfile(ti)

    def bundle(self, name, bundle_id, version, marker, binary=b'\x7fELF plug-in code'):
        self.folder(name)
        self.folder(name + '/Contents')
        self.file(name + '/Contents/Info.plist', plist(bundle_id, version))
        self.folder(name + '/Contents/x86_64-linux')
        self.file(name + '/Contents/x86_64-linux/' + name[:-5] + '.so', binary, mode=0o755)
        self.folder(name + '/Contents/Resources')
        self.file(name + '/Contents/Resources/marker.txt', marker.encode())

    def raw(self):
        self.tar.close()
        return self.buffer.getvalue()

    def gz(self):
        return gzip.compress(self.raw(), compresslevel=6)

    def xz(self):
        return lzma.compress(self.raw(), preset=1)


def one_bundle(marker='new', version='1.1.0'):
    t = Tar()
    t.bundle('Grumbot.vst3', 'de.tarvo.grumbot', version, marker)
    return t


def cases():
    out = {}

    # --- Good packages.
    out['good-one'] = one_bundle().gz()
    # An earlier release of the same plug-in, as the vendor once signed it.
    out['old-one'] = one_bundle('old', '1.0.0').gz()

    t = Tar()
    t.bundle('Grumbot.vst3', 'de.tarvo.grumbot', '1.1.0', 'new')
    t.bundle('Helper.vst3', 'de.tarvo.helper', '1.1.0', 'new')
    out['good-two-xz'] = t.xz()

    t = Tar()
    t.bundle('Grumbot.vst3', 'de.tarvo.grumbot', '1.1.0', 'new')
    t.bundle('Helper.vst3', 'de.tarvo.helper', '1.1.0', 'new')
    out['good-two-gz'] = t.gz()

    # Entries under "./", folders implied by deep files, odd modes, in-bundle links.
    t = Tar(tarfile.GNU_FORMAT)
    t.folder('./')
    t.folder('./Grumbot.vst3', mode=0o777)
    t.file('./Grumbot.vst3/Contents/Info.plist', plist('de.tarvo.grumbot', '1.1.0'), mode=0o666)
    t.file('./Grumbot.vst3/Contents/x86_64-linux/Grumbot.so', b'code', mode=0o4755)
    t.file('./Grumbot.vst3/Contents/x86_64-linux/tool', b'#!/bin/true\n', mode=0o700)
    t.file('./Grumbot.vst3/Contents/Resources/deep/a/b/c/d/e/leaf.txt', b'leaf', mode=0o600)
    t.link('./Grumbot.vst3/Contents/current', 'x86_64-linux')
    t.link('./Grumbot.vst3/Contents/Resources/binary', '../x86_64-linux/Grumbot.so')
    t.link('./Grumbot.vst3/Contents/bundle-root', '..')
    t.link('./Grumbot.vst3/Contents/Resources/deep/a/b/up', '../../../../x86_64-linux/./tool')
    out['good-nested'] = t.gz()

    # A name in UTF-8 (NFC), as pax writes it.
    t = Tar()
    t.bundle('Grümbot.vst3', 'de.tarvo.grumbot', '1.1.0', 'new')
    out['good-utf8-name'] = t.gz()

    # The update the swap tests install over an old Grumbot: Grumbot (new) and Helper (first install).
    t = Tar()
    t.bundle('Grumbot.vst3', 'de.tarvo.grumbot', '1.1.0', 'new')
    t.bundle('Helper.vst3', 'de.tarvo.helper', '1.1.0', 'new')
    out['update-pair'] = t.gz()

    # Another maker's plug-in.
    t = Tar()
    t.bundle('Grumbot.vst3', 'com.other.grumbot', '1.1.0', 'new')
    out['other-vendor'] = t.gz()

    # --- Hostile packages.
    def with_bundle(extra, fmt=tarfile.PAX_FORMAT):
        t = Tar(fmt)
        t.bundle('Grumbot.vst3', 'de.tarvo.grumbot', '1.1.0', 'new')
        extra(t)
        return t.gz()

    out['dotdot'] = with_bundle(lambda t: t.file('Grumbot.vst3/../x', b'x'))
    out['dotdot-top'] = with_bundle(lambda t: t.file('../x', b'x'))
    out['absolute'] = with_bundle(lambda t: t.file('/tmp/Grumbot.vst3/x', b'x'))
    out['link-climbs'] = with_bundle(lambda t: t.link('Grumbot.vst3/Contents/evil', '../../../etc/passwd'))
    out['link-absolute'] = with_bundle(lambda t: t.link('Grumbot.vst3/Contents/evil', '/etc/passwd'))

    def other_bundle_link(t):
        t.bundle('Helper.vst3', 'de.tarvo.helper', '1.1.0', 'new')
        t.link('Grumbot.vst3/helper', '../Helper.vst3/Contents')
    out['link-other-bundle'] = with_bundle(other_bundle_link)

    def climb_through_link(t):
        t.link('Grumbot.vst3/Contents/up', '..')           # fine on its own
        t.link('Grumbot.vst3/escape', 'Contents/up/..')   # through it: the plug-in folder
    out['link-through-link'] = with_bundle(climb_through_link)

    def write_through_link(t):
        t.link('Grumbot.vst3/l', 'Contents')
        t.file('Grumbot.vst3/l/planted', b'x')
    out['write-through-link'] = with_bundle(write_through_link)
    out['top-level-link'] = with_bundle(lambda t: t.link('Other.vst3', 'Grumbot.vst3'))

    def hard_link(t):
        t.special('Grumbot.vst3/Contents/hard', tarfile.LNKTYPE, 'Grumbot.vst3/Contents/Info.plist')
    out['hard-link'] = with_bundle(hard_link)
    out['fifo'] = with_bundle(lambda t: t.special('Grumbot.vst3/fifo', tarfile.FIFOTYPE))
    out['char-device'] = with_bundle(lambda t: t.special('Grumbot.vst3/null', tarfile.CHRTYPE))
    out['block-device'] = with_bundle(lambda t: t.special('Grumbot.vst3/disk', tarfile.BLKTYPE))
    out['top-level-file'] = with_bundle(lambda t: t.file('README.txt', b'hello'))
    out['other-top-folder'] = with_bundle(lambda t: t.file('lib/evil.so', b'x'))
    out['bundle-is-file'] = with_bundle(lambda t: t.file('Other.vst3', b'not a folder'))
    out['hidden-bundle'] = with_bundle(lambda t: t.file('.Hidden.vst3/x', b'x'))

    def too_many(t):
        for i in range(20001):
            t.file('Grumbot.vst3/Contents/many/f%05d' % i)
    out['too-many'] = with_bundle(too_many)

    def bomb(t):
        t.file('Grumbot.vst3/Contents/Resources/zeros.bin', bytes(64 << 20))
    out['bomb'] = with_bundle(bomb)

    # Headers that lie: a sparse map declaring 10 GiB around 5 bytes, and a pax size
    # far beyond the data that follows.
    sparse = {'GNU.sparse.size': str(10 << 30), 'GNU.sparse.numblocks': '1',
              'GNU.sparse.offset': '0', 'GNU.sparse.numbytes': '5'}
    out['sparse-lie'] = with_bundle(lambda t: t.file('Grumbot.vst3/Contents/sparse', b'hello', pax=sparse))
    out['size-lie'] = with_bundle(lambda t: t.file('Grumbot.vst3/Contents/big', b'0123456789',
                                                  pax={'size': str(3 << 30)}))

    rng = random.Random(15)
    t = Tar()
    t.bundle('Grumbot.vst3', 'de.tarvo.grumbot', '1.1.0', 'new',
             binary=bytes(rng.getrandbits(8) for _ in range(200000)))
    whole = t.gz()
    out['truncated'] = whole[: len(whole) * 6 // 10]
    out['garbage'] = bytes(rng.getrandbits(8) for _ in range(4096))
    out['zero-bytes'] = b''
    out['empty'] = Tar().gz()
    out['uncompressed'] = one_bundle().raw()
    out['double-gzip'] = gzip.compress(one_bundle().gz())

    out['bad-utf8'] = with_bundle(lambda t: t.file('Bad\udcff.vst3/x', b'x'), tarfile.GNU_FORMAT)
    out['bad-utf8-pax'] = with_bundle(lambda t: t.file('Grumbot.vst3/bad\udcfe', b'x'))
    out['control-char'] = with_bundle(lambda t: t.file('Grumbot.vst3/a\x01b', b'x'))
    out['link-bad-utf8'] = with_bundle(lambda t: t.link('Grumbot.vst3/l', 'x\udcff'), tarfile.GNU_FORMAT)
    out['long-name'] = with_bundle(lambda t: t.file('Grumbot.vst3/' + 'n' * 300, b'x'))
    out['long-bundle-name'] = with_bundle(lambda t: t.file('L' * 200 + '.vst3/x', b'x'))
    out['duplicate'] = with_bundle(lambda t: t.file('Grumbot.vst3/Contents/Info.plist', b'again'))
    out['duplicate-dotted'] = with_bundle(lambda t: t.file('Grumbot.vst3/./Contents/./Info.plist', b'again'))
    out['file-then-child'] = with_bundle(lambda t: t.file('Grumbot.vst3/Contents/Info.plist/child', b'x'))

    return out


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, data in cases().items():
        with open(os.path.join(outdir, name + '.package'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
