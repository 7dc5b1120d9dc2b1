#!/usr/bin/env python3
"""Makes tarvolin.ico (16, 32, 48, 128 px) from the round mark at the left of the program logo.
Plain Python (zlib and struct only); run again when the logo changes."""
import struct
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
LOGO = HERE.parent.parent / "src/documents/assets/tarvolin_logo.png"


def read_png(path):
    data = path.read_bytes()
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color == 6, "8-bit RGBA expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, rows


def scaled(rows, side, size):
    """Area average of the square at the top left, alpha-weighted."""
    out = []
    for y in range(size):
        line = bytearray()
        for x in range(size):
            x0, x1 = x * side / size, (x + 1) * side / size
            y0, y1 = y * side / size, (y + 1) * side / size
            acc, wsum = [0.0] * 4, 0.0
            for sy in range(int(y0), min(side, int(y1 + 0.999))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(side, int(x1 + 0.999))):
                    wgt = wy * (min(x1, sx + 1) - max(x0, sx))
                    r, g, b, a = rows[sy][sx * 4:sx * 4 + 4]
                    acc[0] += r * a * wgt; acc[1] += g * a * wgt; acc[2] += b * a * wgt; acc[3] += a * wgt
                    wsum += wgt
            alpha = acc[3] / wsum
            px = [round(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)] + [round(alpha)]
            line += bytes(px)
        out.append(line)
    return out


def png(rows, size):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    w, h, rows = read_png(LOGO)
    side = h  # the mark is as wide as the logo is high
    sizes = [16, 32, 48, 128]
    images = [png(scaled(rows, side, s), s) for s in sizes]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset, entries = 6 + 16 * len(images), b""
    for s, img in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    (HERE / "tarvolin.ico").write_bytes(head + entries + b"".join(images))


if __name__ == "__main__":
    sys.exit(main())
