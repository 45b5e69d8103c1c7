#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

receive: event streams in the input format of ReceiveFuzzer.cpp, with correct
checksums, so they reach deep paths also in a build without the checksum fix.
regfile: the sample files of tests/registry/data and a few variants of them.
capture: capture files of format versions 1 and 2, whole, cut and damaged.
packet: a link-layer byte (0 null, 1 loop, 2 Ethernet, 3 raw, 4 IPv4, 5 IPv6,
6 Linux cooked, 7 Linux cooked v2) and a packet that holds a UDP datagram.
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


def record(queue, seqs, tick, seconds=1700000000):
    n = len(seqs)
    size = 100 + n * 128
    r = bytearray(size)
    r[0:8] = struct.pack('<HHI', 4, 60, 0xFFFF)
    r[8:12] = struct.pack('<I', size)
    r[20:32] = struct.pack('<qI', seconds, 500000000)
    r[32:40] = struct.pack('<II', 3100, 11100)
    r[64:80] = struct.pack('<IIII', tick, n, 128, queue)
    for i, seq in enumerate(seqs):
        r[96 + i * 128:96 + (i + 1) * 128] = frame(queue + 1, seq)
    return struct.pack('<IIiI', 0, tick, 1, size) + bytes(r)


def capture_seeds():
    seeds = {}
    v1 = b'ORVCAP01' + struct.pack('<II', 1, 16)
    v2 = b'ORVCAP01' + struct.pack('<IIIHH', 2, 24, 0x7F000001, 3100, 0)
    recs = [record(0, range(25), 10), record(1, range(5), 20), record(0, range(25, 50), 30)]
    seeds['v1'] = v1 + b''.join(recs)
    seeds['v1_cut'] = (v1 + b''.join(recs))[:-100]
    seeds['v1_long_header'] = b'ORVCAP01' + struct.pack('<II', 1, 20) + b'\0' * 4 + recs[1]
    seeds['v1_times'] = v1 + record(1, [0], 1, -(1 << 63)) + record(1, [1], 2, 253402300799)

    def entry(kind, body):
        return struct.pack('<II', kind, len(body)) + body
    log = struct.pack('<IqIiii', 15, 1700000000, 0, 2, 0, 2) + b'sensor 1 responds'
    stats = struct.pack('<IqIi', 16, 1700000000, 0, 1) + struct.pack('<I', 16) + bytes(12)
    seeds['v2'] = (v2 + entry(2, log) + b''.join(entry(1, r) for r in recs) + entry(3, stats) +
                   entry(9, b'later') + entry(4, b''))
    return seeds


def udp_ipv4(payload, port=3100):
    udp = struct.pack('>HHHH', 40000, port, 8 + len(payload), 0) + payload
    ip = struct.pack('>BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                     bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2]))
    return ip + udp


def udp_ipv6(payload, port=3100, hop_by_hop=False):
    udp = struct.pack('>HHHH', 40000, port, 8 + len(payload), 0) + payload
    ext = bytes([17, 0, 1, 4, 0, 0, 0, 0]) if hop_by_hop else b''
    ip = struct.pack('>IHBB', 0x60000000, len(ext) + len(udp), 0 if hop_by_hop else 17, 64)
    return ip + bytes(15) + b'\1' + bytes(15) + b'\2' + ext + udp


def packet_seeds():
    f = frame(1, 7)
    ether = bytes([2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1])
    return {
        'null_ipv4': b'\0' + struct.pack('<I', 2) + udp_ipv4(f),
        'loop_ipv6': b'\1' + struct.pack('>I', 30) + udp_ipv6(f),
        'ether_ipv4': b'\2' + ether + b'\x08\x00' + udp_ipv4(f) + bytes(6),
        'ether_vlan_ipv6_hop_by_hop': b'\2' + ether + b'\x81\x00\x00\x05\x86\xdd' +
                                      udp_ipv6(f, hop_by_hop=True),
        'raw_ipv4': b'\3' + udp_ipv4(f),
        'ipv4': b'\4' + udp_ipv4(b'x'),
        'ipv6': b'\5' + udp_ipv6(f),
        'sll_ipv4': b'\6' + struct.pack('>HHH8sH', 0, 1, 6, bytes(8), 0x0800) + udp_ipv4(f),
        'sll2_ipv6': b'\7' + struct.pack('>HHIHBB8s', 0x86DD, 0, 1, 1, 0, 6, bytes(8)) + udp_ipv6(f),
    }


def write(target, seeds):
    out = os.path.join(HERE, 'corpus', target)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write('receive', receive_seeds())
    write('regfile', regfile_seeds())
    write('capture', capture_seeds())
    write('packet', packet_seeds())
