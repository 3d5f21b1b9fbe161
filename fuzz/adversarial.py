#!/usr/bin/env python3
"""Writes small adversarial streams for every program's decompressor into fuzz/regressions/:
empty and one-byte files, all-zero and all-one streams, streams cut inside and after their
header, headers stating huge or negative lengths, and (drunok) option bytes out of range; and
plain inputs for the round trip (roundtrip-*; for drunok the first byte picks the memory option,
as in fuzz/roundtrip.cpp). A stream on which the program runs longer than 2 seconds or writes more than 16 MiB is kept as a
hang case (hang-*), every other as decompress-*; FuzzerFindings.StayFixed replays both.

    fuzz/adversarial.py BUILD_DIR [PROGRAM...]     default: every program with a fuzz/corpus/ folder
"""
import os
import resource
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER_BYTES = {'drunel': 4, 'drunok': 5, 'melstane': 4, 'melsvio': 4, 'melsgar': 4}


def streams(prog):
    seed = open(os.path.join(ROOT, 'fuzz', 'corpus', prog, 'words'), 'rb').read()
    out = {
        'empty': b'',
        'zero-byte': b'\x00',
        'one-byte': b'\xff',
        'zeros-64': bytes(64),
        'ones-64': b'\xff' * 64,
        'zeros-4096': bytes(4096),
        'ones-4096': b'\xff' * 4096,
        'alternating-4096': b'\xaa\x55' * 2048,
        'cut-half': seed[:len(seed) // 2],
        'cut-last-byte': seed[:-1],
    }
    header = HEADER_BYTES.get(prog, 0)
    if header:
        out['cut-in-header'] = seed[:header - 1]
        out['header-only'] = seed[:header]
        for length in (0x7fffffff, 0x80000000, 0xffffffff, len(open(os.path.join(
                ROOT, 'fuzz', 'corpus', 'plain', 'words'), 'rb').read()) + 1):
            out['length-%08x' % length] = length.to_bytes(4, 'little') + seed[4:]
        out['length-7fffffff-ones'] = b'\xff\xff\xff\x7f' + seed[4:header] + b'\xff' * 64
        out['length-7fffffff-zeros'] = b'\xff\xff\xff\x7f' + seed[4:header] + bytes(64)
    if prog == 'drunok':
        for option in (0x00, 0x16, 0x1f, 0xff):
            out['option-%02x' % option] = seed[:4] + bytes([option]) + seed[5:]
    return out


def plains(prog):
    every = bytes(range(256)) * 4
    out = {'every-byte': b'\x00' + every, 'run-20000': b'\x00' + b'\xff' * 20000}
    if prog == 'drunok':
        out['option-7'] = b'\x07' + every
    return out


def limits():
    resource.setrlimit(resource.RLIMIT_CPU, (2, 2))
    resource.setrlimit(resource.RLIMIT_FSIZE, (16 << 20, 16 << 20))


def main():
    build = sys.argv[1]
    progs = sys.argv[2:] or sorted(p for p in os.listdir(os.path.join(ROOT, 'fuzz', 'corpus'))
                                   if p != 'plain')
    with tempfile.TemporaryDirectory() as tmp:
        for prog in progs:
            folder = os.path.join(ROOT, 'fuzz', 'regressions', prog)
            os.makedirs(folder, exist_ok=True)
            for name, data in streams(prog).items():
                path = os.path.join(tmp, 'stream')
                with open(path, 'wb') as f:
                    f.write(data)
                r = subprocess.run([os.path.join(build, prog), 'd', path, os.path.join(tmp, 'out')],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=limits)
                kind = 'hang' if r.returncode < 0 else 'decompress'
                with open(os.path.join(folder, '%s-%s' % (kind, name)), 'wb') as f:
                    f.write(data)
            for name, data in plains(prog).items():
                with open(os.path.join(folder, 'roundtrip-' + name), 'wb') as f:
                    f.write(data)


main()
