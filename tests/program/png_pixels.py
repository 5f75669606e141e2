#!/usr/bin/env python3
"""Reads greyscale PNG files (as the label preview writes them) down to their 8-bit pixels.

  png_pixels.py same A.png B.png   exit 0 when both hold the same pixels; else say where they differ
  png_pixels.py size A.png         print "WIDTH HEIGHT"
"""
import struct
import sys
import zlib


def pixels(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit(f'{path}: not a PNG file')
    pos, idat, head = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])[0]:
            raise SystemExit(f'{path}: bad CRC in {kind!r}')
        if kind == b'IHDR':
            head = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = head
    if depth not in (1, 2, 4, 8) or colour != 0 or interlace != 0:
        raise SystemExit(f'{path}: not a greyscale PNG of at most 8 bits without interlace')
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 1] if x else 0
            b, c = prev[x], prev[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        per_byte, top = 8 // depth, (1 << depth) - 1
        rows.append(bytes((line[x // per_byte] >> (8 - depth * (x % per_byte + 1)) & top) * 255 // top
                          for x in range(width)))
    return width, height, rows


def main():
    if len(sys.argv) == 3 and sys.argv[1] == 'size':
        width, height, _ = pixels(sys.argv[2])
        print(width, height)
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == 'same':
        a, b = pixels(sys.argv[2]), pixels(sys.argv[3])
        if a[:2] != b[:2]:
            print(f'sizes differ: {a[0]}x{a[1]} and {b[0]}x{b[1]}')
            return 1
        differing = [(x, y) for y in range(a[1]) for x in range(a[0]) if a[2][y][x] != b[2][y][x]]
        if differing:
            print(f'{len(differing)} pixels differ, the first at {differing[0]}')
            return 1
        print(f'same {a[0]}x{a[1]} pixels')
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
