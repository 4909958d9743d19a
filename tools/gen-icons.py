#!/usr/bin/env python3
"""Draws the app's icons into Resources/Images: a finch perched on a ledge.

MenuBarIcon.png: 48 x 36 pixels (24 x 18 points at 2x), white on transparent, used as a template the status area
tints. AppIcon.png: 256 x 256 pixels, the same bird in colour on a rounded dark tile, the windows' icon. Shapes are
sampled 8 x 8 times per pixel, so edges are smooth and the output is the same on every run.
Usage: tools/gen-icons.py [output folder]
"""
import math
import os
import struct
import sys
import zlib

SUB = 8  # samples per pixel along each axis


def ellipse(cx, cy, rx, ry, angle=0.0):
    c, s = math.cos(angle), math.sin(angle)

    def inside(x, y):
        dx, dy = x - cx, y - cy
        u, v = dx * c + dy * s, -dx * s + dy * c
        return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0

    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit

    return inside


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


# The bird in a 24 x 18 box, y down: tail at the left, head and beak at the right, feet on the ledge.
LEDGE = rounded_rect(1.5, 15.2, 22.5, 17.2, 1.0)
BODY = ellipse(11.0, 10.2, 6.2, 4.2, -0.35)
HEAD = ellipse(16.3, 5.9, 3.4, 3.3)
BEAK = polygon([(19.2, 4.6), (22.8, 6.3), (19.2, 7.6)])
TAIL = polygon([(7.0, 9.0), (1.4, 12.6), (2.6, 14.0), (8.6, 12.4)])
FEET = union(rounded_rect(9.6, 12.5, 10.6, 15.6, 0.4), rounded_rect(12.4, 12.5, 13.4, 15.6, 0.4))
BIRD = union(BODY, HEAD, TAIL, FEET)
EYE = ellipse(17.1, 5.2, 0.9, 0.9)
WING = ellipse(10.0, 9.6, 3.8, 1.9, -0.55)


def render(width, height, colour_at):
    """colour_at(x, y) -> (r, g, b, a) in 0..1 at a point of the pixel grid; returns premultiplied-averaged RGBA rows."""
    rows = []
    for py in range(height):
        row = bytearray()
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    r, g, b, a = colour_at(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0.0, 0.0, 0.0]
            row += bytes(round(v * 255) for v in (*rgb, alpha))
        rows.append(bytes(row))
    return rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                chunk(b"IEND", b""))


def hex_colour(h, a=1.0):
    return (int(h[1:3], 16) / 255, int(h[3:5], 16) / 255, int(h[5:7], 16) / 255, a)


CLEAR = (0.0, 0.0, 0.0, 0.0)


def menu_bar_icon(x, y):
    # 48 x 36 pixels onto the 24 x 18 box; the eye is cut out so the template still reads as a bird.
    u, v = x / 2, y / 2
    if EYE(u, v):
        return CLEAR
    if BIRD(u, v) or BEAK(u, v) or LEDGE(u, v):
        return (1.0, 1.0, 1.0, 1.0)
    return CLEAR


TILE = rounded_rect(8, 8, 248, 248, 52)


def app_icon(x, y):
    # The 24 x 18 box scaled by 8.5 and centred on the 256 tile.
    scale = 8.5
    u, v = (x - (256 - 24 * scale) / 2) / scale, (y - (256 - 18 * scale) / 2 - 6) / scale
    if not TILE(x, y):
        return CLEAR
    if EYE(u, v):
        return hex_colour("#0B0C0E")
    if BEAK(u, v):
        return hex_colour("#F28C28")
    if WING(u, v):
        return hex_colour("#D9A21B")
    if BIRD(u, v):
        return hex_colour("#F5C542")
    if LEDGE(u, v):
        return hex_colour("#8A93A6")
    # A soft glow behind the bird over the dark tile.
    d = math.hypot(x - 128, y - 120) / 150
    base = hex_colour("#151922")
    glow = hex_colour("#2A3448")
    t = max(0.0, 1.0 - d)
    return tuple(base[i] + (glow[i] - base[i]) * t for i in range(3)) + (1.0,)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "Resources", "Images")
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "MenuBarIcon.png"), 48, 36, render(48, 36, menu_bar_icon))
    write_png(os.path.join(out, "AppIcon.png"), 256, 256, render(256, 256, app_icon))


if __name__ == "__main__":
    main()
