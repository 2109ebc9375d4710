#!/usr/bin/env python3
"""Levels of a 16-bit PCM WAV: overall peak and RMS, clipped samples, silent stretches, and the
RMS and peak of each window (default 5 s), so that a render of the music can be judged by numbers.
    wavstats.py FILE.wav [--window SECONDS]
"""
import array
import math
import struct
import sys


def read_wav(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        raise SystemExit(path + ': not a WAV file')
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif cid == b'data':
            pcm = body
        pos += 8 + size + (size & 1)
    if fmt is None or pcm is None or fmt[0] != 1 or fmt[5] != 16:
        raise SystemExit(path + ': needs 16-bit PCM')
    samples = array.array('h')
    samples.frombytes(pcm[:len(pcm) // 2 * 2])
    if sys.byteorder == 'big':
        samples.byteswap()
    return fmt[1], fmt[2], samples


def db(x):
    return 20 * math.log10(x) if x > 0 else float('-inf')


def main():
    args = sys.argv[1:]
    window = 5.0
    if '--window' in args:
        i = args.index('--window')
        window = float(args[i + 1])
        del args[i:i + 2]
    channels, rate, s = read_wav(args[0])
    frames = len(s) // channels
    per = int(window * rate) * channels
    peak = max(abs(v) for v in s) if s else 0
    clipped = sum(1 for v in s if v >= 32767 or v <= -32768)
    total = math.sqrt(sum(v * v for v in s) / max(1, len(s)))
    print('%s: %d ch, %d Hz, %.2f s' % (args[0], channels, rate, frames / rate))
    print('peak %.2f dBFS, RMS %.2f dBFS, clipped samples %d' % (db(peak / 32768), db(total / 32768), clipped))
    # Silence: stretches of at least 0.25 s below -60 dBFS.
    quiet, run, stretches = 10 ** (-60 / 20) * 32768, 0, []
    step = channels
    for i in range(0, len(s), step):
        if max(abs(s[i + c]) for c in range(channels)) < quiet:
            run += 1
        else:
            if run >= rate // 4:
                stretches.append(((i // step - run) / rate, run / rate))
            run = 0
    if run >= rate // 4:
        stretches.append(((frames - run) / rate, run / rate))
    print('silent stretches (>= 0.25 s below -60 dBFS): %d %s' % (len(stretches), ' '.join('%.1f+%.1fs' % x for x in stretches[:8])))
    rms_list = []
    for w in range(0, len(s), per):
        part = s[w:w + per]
        r = math.sqrt(sum(v * v for v in part) / max(1, len(part)))
        p = max(abs(v) for v in part) if part else 0
        rms_list.append(db(r / 32768))
        print('  %6.1f s  RMS %6.2f dBFS  peak %6.2f dBFS' % (w / channels / rate, db(r / 32768), db(p / 32768)))
    finite = [x for x in rms_list if x != float('-inf')]
    if finite:
        print('window RMS range %.2f .. %.2f dBFS (spread %.2f dB)' % (min(finite), max(finite), max(finite) - min(finite)))


main()
