#!/usr/bin/env python3
"""Draws the application icon (a light "Z" on a dark green rounded square) and writes the icon
files under icons/: 32x32.png (the window icon, RGBA), 128x128.png, 128x128@2x.png, icon.ico
(six sizes) and icon.icns. Standard library only. Usage: scripts/make_icons.py [icons folder]"""
import struct
import sys
import zlib
from pathlib import Path

BACKGROUND = (0x0F, 0x3D, 0x2E)
FOREGROUND = (0xF7, 0xF4, 0xEF)
SAMPLES = 4  # per axis, for anti-aliased edges

# The letter, in unit coordinates (y downwards).
Z = [(0.28, 0.26), (0.72, 0.26), (0.72, 0.355), (0.415, 0.645), (0.72, 0.645), (0.72, 0.74),
     (0.28, 0.74), (0.28, 0.645), (0.585, 0.355), (0.28, 0.355)]


def in_rounded_square(x, y, margin=0.0625, radius=0.18):
    lo, hi = margin + radius, 1 - margin - radius
    cx, cy = min(max(x, lo), hi), min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius and margin <= x <= 1 - margin and margin <= y <= 1 - margin


def in_polygon(x, y, points):
    inside = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def render(size):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            shape = letter = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if in_rounded_square(x, y):
                        shape += 1
                        letter += in_polygon(x, y, Z)
            alpha = round(255 * shape / SAMPLES ** 2)
            mix = letter / shape if shape else 0
            row += bytes(round(b + (f - b) * mix) for b, f in zip(BACKGROUND, FOREGROUND)) + bytes([alpha])
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + row for row in render(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons")
    folder.mkdir(parents=True, exist_ok=True)
    pngs = {size: png(size) for size in (16, 24, 32, 48, 64, 128, 256, 512)}
    (folder / "32x32.png").write_bytes(pngs[32])
    (folder / "128x128.png").write_bytes(pngs[128])
    (folder / "128x128@2x.png").write_bytes(pngs[256])
    (folder / "icon.ico").write_bytes(ico([(s, pngs[s]) for s in (16, 24, 32, 48, 64, 256)]))
    (folder / "icon.icns").write_bytes(icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"icp6", pngs[64]),
                                             (b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic09", pngs[512])]))


if __name__ == "__main__":
    main()
