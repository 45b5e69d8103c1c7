#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

receive: event streams in the input format of ReceiveFuzzer.cpp, with correct
checksums, so they reach deep paths also in a build without the checksum fix.
regfile: the sample files of tests/registry/data and a few variants of them.
The corpora also hold inputs found by fuzzing (named by their SHA-1), added with
  fuzz_<target> -set_cover_merge=1 -use_counters=0 fuzz/corpus/<target> <work dir>
so that each adds coverage; this script leaves them alone.

Run from anywhere: python3 fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def checksum(payload):
    r, s = 55665, 0
    for b in payload:
        c = b ^ (r >> 8)
        s = (s + c) & 0xFFFFFFFF
        r = ((c + r) * 52845 + 22719) & 0xFFFF
    return s


def frame(ftype, seq, length=128, good=True):
    f = bytearray(length)
    if length >= 12:
        f[8:12] = struct.pack('<I', ftype)
    if length >= 36:
        f[32:36] = struct.pack('<I', seq)
    for i in range(36, length):
        f[i] = (seq * 7 + i) & 0xFF
    if length >= 32:
        s = checksum(f[32:])
        if not good:
            s ^= 1
        f[26:30] = struct.pack('<I', s)
    return bytes(f)


def datagram(data, step, raw=False):
    return bytes([1 if raw else 0]) + struct.pack('<HH', len(data), step) + data


def op(code, step=0):
    return bytes([2]) + struct.pack('<HH', code, step)


def stream(start, events):
    return struct.pack('<I', start) + b''.join(events)


def receive_seeds():
    seeds = {}
    seeds['type1_record'] = stream(1000, [datagram(frame(1, i), 10) for i in range(25)])
    seeds['type2_record'] = stream(1000, [datagram(frame(2, i), 10) for i in range(5)])
    ev = []
    for i in range(25):
        ev.append(datagram(frame(1, i), 4))
        if i % 5 == 0:
            ev.append(datagram(frame(2, 100 + i), 3))
    seeds['interleaved'] = stream(5000, ev)
    seeds['timeout_close'] = stream(0, [datagram(frame(1, 0), 0), datagram(frame(1, 1), 1001),
                                        datagram(frame(2, 2), 0), datagram(frame(2, 3), 1000),
                                        datagram(frame(2, 4), 1)])
    seeds['short_frame_drops_queue'] = stream(
        2000, [datagram(frame(1, i), 10) for i in range(10)] + [datagram(frame(1, 99, 100), 10)] +
        [datagram(frame(1, i), 10) for i in range(25)])
    seeds['rejects'] = stream(7, [datagram(b'', 1), datagram(bytes(20), 1),
                                  datagram(frame(3, 1), 1), datagram(frame(1, 2, good=False), 1, raw=True),
                                  datagram(frame(2, 3, 4096), 1), datagram(frame(1, 4, 32), 1)])
    seeds['reset_mid_record'] = stream(
        100, [datagram(frame(1, i), 5) for i in range(12)] + [op(0, 5)] +
        [datagram(frame(1, 50 + i), 5) for i in range(25)])
    seeds['subscribers'] = stream(
        100, [op(1), op(2)] + [datagram(frame(2, i), 5) for i in range(5)] + [op(3), op(1)] +
        [datagram(frame(2, 10 + i), 5) for i in range(5)] + [op(2), op(3)] +
        [datagram(frame(2, 20 + i), 5) for i in range(5)])
    seeds['tick_wrap'] = stream(0xFFFFFF00, [datagram(frame(1, i), 20) for i in range(25)] +
                                [datagram(frame(2, 0), 0), datagram(frame(2, 1), 0x200)])
    return seeds


def regfile_seeds():
    seeds = {}
    data_dir = os.path.join(ROOT, 'tests', 'registry', 'data')
    for name in sorted(os.listdir(data_dir)):
        if name.endswith('.reg'):
            with open(os.path.join(data_dir, name), 'rb') as f:
                seeds[name[:-4]] = f.read()
    key = '[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]'
    seeds['regedit4'] = ('REGEDIT4\n\n' + key + '\n"Address"="10.0.0.2"\n"Port"=dword:00000c1d\n'
                         '"Blob"=hex(2):41,42,00\n').encode()
    seeds['deletions'] = ('Windows Registry Editor Version 5.00\r\n\r\n' + key + '\r\n"Port"=dword:1\r\n'
                          '"Port"=-\r\n@="default"\r\n[-HKEY_USERS\\.DEFAULT\\SOFTWARE]\r\n'
                          '[HKEY_CURRENT_USER\\A\\B]\r\n"multi"=hex(7):61,00,00,00,00,00\r\n'
                          '"q"=hex(b):01,02,03,04,05,06,07,08\r\n').encode()
    text = ('Windows Registry Editor Version 5.00\r\n\r\n' + key + '\r\n"Address"="127.0.0.1"\r\n'
            '"Port"=dword:00000c1c\r\n"Long"=hex:00,01,\\\r\n  02,03\r\n; comment\r\n')
    seeds['utf16_continuation'] = b'\xff\xfe' + text.encode('utf-16-le')
    seeds['utf8_bom'] = b'\xef\xbb\xbf' + text.encode()
    return seeds


def write(target, seeds):
    out = os.path.join(HERE, 'corpus', target)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write('receive', receive_seeds())
    write('regfile', regfile_seeds())
