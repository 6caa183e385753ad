#!/usr/bin/env python3
"""Draws Nightjar.ico: a pale crescent moon over a network jack on night blue.

Run it from this folder to remake the icon; it writes 16, 32 and 48 pixel
32-bit images and needs nothing beyond the standard library.
"""
import struct
import sys

SIZES = (16, 32, 48)
NIGHT = (0x3A, 0x22, 0x14, 0xFF)   # BGRA
MOON = (0xC8, 0xEE, 0xF6, 0xFF)
JACK = (0x90, 0xA8, 0xB0, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, n):
    # Coordinates in a unit square, y pointing down.
    u, v = (x + 0.5) / n, (y + 0.5) / n
    corner = 0.18
    cx = min(max(u, corner), 1 - corner)
    cy = min(max(v, corner), 1 - corner)
    if (u - cx) ** 2 + (v - cy) ** 2 > corner ** 2:
        return CLEAR
    in_moon = (u - 0.62) ** 2 + (v - 0.36) ** 2 < 0.24 ** 2
    in_bite = (u - 0.52) ** 2 + (v - 0.28) ** 2 < 0.22 ** 2
    if in_moon and not in_bite:
        return MOON
    in_jack = 0.18 < u < 0.50 and 0.60 < v < 0.84
    in_slot = 0.26 < u < 0.42 and 0.60 < v < 0.68
    if in_jack and not in_slot:
        return JACK
    return NIGHT


def image(n):
    rows = []
    for y in reversed(range(n)):  # DIB rows run bottom-up
        rows.append(b"".join(bytes(pixel(x, y, n)) for x in range(n)))
    xor = b"".join(rows)
    mask_row = ((n + 31) // 32) * 4
    and_mask = bytes(mask_row * n)  # alpha carries the shape
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0,
                         len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main(path):
    images = [image(n) for n in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32,
                           len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Nightjar.ico")
