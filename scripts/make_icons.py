#!/usr/bin/env python3
"""Draws the plug-in's icons (16x16 and 32x32, 32-bit with alpha) and writes them as .ico
files into resources/: mainicon.ico (a dolmen: two standing stones under a capstone),
mfscomp.ico (a server cabinet, the icon of a connection) and mfsdir.ico (a folder)."""
import os
import struct
import sys


def canvas(n):
    return [[(0, 0, 0, 0)] * n for _ in range(n)]


def rect(img, x0, y0, x1, y1, color):
    """Fills [x0,x1) x [y0,y1) given in 1/32 units of the icon size."""
    n = len(img)
    for y in range(y0 * n // 32, y1 * n // 32):
        for x in range(x0 * n // 32, x1 * n // 32):
            img[y][x] = color


def outline(img, x0, y0, x1, y1, color):
    n = len(img)
    ax0, ay0, ax1, ay1 = x0 * n // 32, y0 * n // 32, x1 * n // 32, y1 * n // 32
    for x in range(ax0, ax1):
        img[ay0][x] = color
        img[ay1 - 1][x] = color
    for y in range(ay0, ay1):
        img[y][ax0] = color
        img[y][ax1 - 1] = color


DARK = (40, 40, 40, 255)
STONE = (150, 145, 135, 255)
STONE_HI = (190, 185, 175, 255)
GRASS = (70, 140, 60, 255)
STEEL = (90, 100, 120, 255)
STEEL_HI = (150, 160, 180, 255)
LED = (60, 220, 80, 255)
FOLDER = (235, 190, 60, 255)
FOLDER_HI = (250, 215, 110, 255)


def dolmen(n):
    img = canvas(n)
    rect(img, 0, 26, 32, 30, GRASS)
    rect(img, 4, 12, 11, 27, STONE)
    rect(img, 21, 12, 28, 27, STONE)
    rect(img, 2, 6, 30, 12, STONE_HI)
    outline(img, 2, 6, 30, 12, DARK)
    outline(img, 4, 12, 11, 27, DARK)
    outline(img, 21, 12, 28, 27, DARK)
    return img


def server(n):
    img = canvas(n)
    rect(img, 6, 2, 26, 30, STEEL)
    for y in (6, 14, 22):
        rect(img, 8, y, 24, y + 5, STEEL_HI)
        rect(img, 20, y + 2, 22, y + 4, LED)
    outline(img, 6, 2, 26, 30, DARK)
    return img


def folder(n):
    img = canvas(n)
    rect(img, 2, 6, 14, 10, FOLDER)
    rect(img, 2, 10, 30, 28, FOLDER)
    rect(img, 2, 12, 30, 14, FOLDER_HI)
    outline(img, 2, 10, 30, 28, DARK)
    outline(img, 2, 6, 14, 11, DARK)
    return img


def dib(img):
    n = len(img)
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(struct.pack('BBBB', b, g, r, a)
                      for row in reversed(img) for (r, g, b, a) in row)
    mask_row = ((n + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(img):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def ico(draw):
    images = [dib(draw(n)) for n in (16, 32)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip((16, 32), images):
        out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b''.join(images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    dest = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'resources')
    for name, draw in (('mainicon.ico', dolmen), ('mfscomp.ico', server), ('mfsdir.ico', folder)):
        with open(os.path.join(dest, name), 'wb') as f:
            f.write(ico(draw))


if __name__ == '__main__':
    main()
