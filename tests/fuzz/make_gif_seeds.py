#!/usr/bin/env python3
"""Writes the GIF seeds of corpus/gif/: a still picture and a two-frame animation.

The pixels are coded with a clear code before every pair, so all codes stay 3 bits wide and no
compressor is needed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
PALETTE = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])  # red, green, blue, white


def lzw(pixels):
    codes = []
    for at in range(0, len(pixels), 2):
        codes += [4] + list(pixels[at:at + 2])
    codes.append(5)
    data, bits, count = bytearray(), 0, 0
    for code in codes:
        bits |= code << count
        count += 3
        while count >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                      for i in range(0, len(data), 255))
    return bytes([2]) + blocks + b"\0"


def control(delay, transparent=None):
    flags = 0x01 if transparent is not None else 0
    return b"\x21\xf9\x04" + struct.pack("<BHB", flags | 0x04, delay, transparent or 0) + b"\0"


def image(left, top, width, height, pixels, palette=b""):
    flags = 0x80 | ((len(palette) // 3).bit_length() - 2) if palette else 0
    return (b"\x2c" + struct.pack("<HHHHB", left, top, width, height, flags) + palette +
            lzw(pixels))


def gif(width, height, body, loop=False):
    head = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x91, 0, 0) + PALETTE
    if loop:
        head += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    return head + body + b"\x3b"


def main():
    still = gif(4, 4, image(0, 0, 4, 4, [0, 1, 2, 3] * 4))
    frames = gif(6, 4, control(10) + image(0, 0, 6, 4, [3] * 24) +
                 control(20, transparent=0) +
                 image(1, 1, 2, 2, [0, 1, 1, 0], palette=bytes([0, 0, 0, 10, 20, 30])),
                 loop=True)
    for name, data in (("still.gif", still), ("two_frames.gif", frames)):
        with open(os.path.join(HERE, "corpus", "gif", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
