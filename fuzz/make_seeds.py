#!/usr/bin/env python3
"""Writes the small hand-made seeds of fuzz/corpus/ (the picture layouts of each reader, INI and
comma-list texts, the sheet builder's folders). The bmpsuite copies, the JPEG and GIF seeds made by
the program's own writers (zemplo resize / make) and cjpeg, the WebP seeds written by Pillow (lossy,
lossless, with alpha, an animation of two frames, 8 x 8), the lossless streams (.vp8l) written by
libwebp's encoder (noise, gradients and palettes of 2 to 200 colours, methods 0 to 6), the HEIF grid
seeds written by avifenc (--grid 2x2, 2x1 turned and mirrored, 1x2 in 4:4:4 at 10 bits), the
eighth-scale reader's noisy 128 x 96 seeds written by ImageMagick (large enough to be decoded from two
places at once), TIFFs of 1500 x 1000 in one Deflate strip and in one a plane, written by tiffcp
(read a row at a time), the strips of 40 x 12 TIFFs that tiffcp wrote in LZW and Deflate (grey, RGB
and 16-bit RGB, with and without differences), each after its four bytes of layout, interlaced GIFs
of random pixels written by Pillow (for gif_passes, beside copies of the gif seeds), and copies
of small files of tests/data/formats/ written by ImageMagick, sit beside them. The webp_lossless
target's seeds are bare VP8L streams: those of the lossless WebP seeds are taken out here."""
import os
import struct
import sys
import zlib

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    os.makedirs(os.path.join(root, target), exist_ok=True)
    with open(os.path.join(root, target, name), "wb") as f:
        f.write(data)


def bmp(width, height, bits, rows, palette=b"", compression=0, header=40, masks=b"", top_down=False):
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bits, compression,
                       len(pixels), 2835, 2835, len(palette) // 4, 0)
    info += masks
    info += b"\0" * (header - len(info)) if header > len(info) else b""
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def pad(row):
    return row + b"\0" * (-len(row) % 4)


def bmp_seeds():
    put("bmp", "rgb24-3x2.bmp", bmp(3, 2, 24, [pad(bytes(range(9))), pad(bytes(range(9, 18)))]))
    grey = b"".join(struct.pack("<BBBB", v, v, v, 0) for v in (0, 85, 170, 255))
    put("bmp", "pal8-topdown-4x2.bmp", bmp(4, 2, 8, [bytes([0, 1, 2, 3]), bytes([3, 2, 1, 0])], grey, top_down=True))
    # Runs, a literal run, end of line, a delta and end of bitmap.
    rle8 = bytes([2, 1, 0, 3, 0, 1, 2, 0, 0, 0, 0, 0, 2, 1, 0, 1, 4, 3, 0, 0, 0, 1])
    put("bmp", "rle8-5x3.bmp", bmp(5, 3, 8, [rle8], grey, compression=1))
    rle4 = bytes([4, 0x12, 0, 3, 0x30, 0x10, 0, 0, 3, 0x21, 0, 1])
    put("bmp", "rle4-4x2.bmp", bmp(4, 2, 4, [rle4], grey, compression=2))
    masks565 = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    put("bmp", "bitfields16-2x2.bmp",
        bmp(2, 2, 16, [pad(struct.pack("<HH", 0xF800, 0x07E0)), pad(struct.pack("<HH", 0x001F, 0xFFFF))],
            compression=3, masks=masks565))
    masks32 = struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    put("bmp", "v5-bitfields32-2x1.bmp",
        bmp(2, 1, 32, [struct.pack("<II", 0x80FF0000, 0xFF00FF00)], compression=3, header=124, masks=masks32))
    put("bmp", "pal1-9x1.bmp", bmp(9, 1, 1, [pad(bytes([0xA5, 0x80]))], grey[:8]))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, depth, colour, raw, extra=b"", interlace=0):
    head = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def png_seeds():
    put("png", "rgb8-2x2.png", png(2, 2, 8, 2, b"\0" + bytes(range(6)) + b"\1" + bytes(range(6, 12))))
    put("png", "grey1-8x1.png", png(8, 1, 1, 0, b"\0\xA5"))
    plte = chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255]))
    put("png", "palette-trns-3x1.png", png(3, 1, 8, 3, b"\0\0\1\2", plte + chunk(b"tRNS", b"\xff\x00\xff")))
    put("png", "rgba16-1x1.png", png(1, 1, 16, 6, b"\0" + bytes(range(8))))
    put("png", "grey-alpha-interlaced-1x1.png", png(1, 1, 8, 4, b"\0\x40\x80", interlace=1))
    put("png", "rgb-trns-paeth-2x2.png",
        png(2, 2, 8, 2, b"\4" + bytes(6) + b"\2" + bytes(range(6)), chunk(b"tRNS", bytes(6))))


def sgi(width, height, channels, planes, bpc=1, rle=False, dimension=3):
    """planes: each channel's rows, bottom row first, as bytes (run-length rows already encoded)."""
    header = struct.pack(">HBBHHHHIII80sI", 474, 1 if rle else 0, bpc, dimension, width, height, channels, 0,
                         255 if bpc == 1 else 65535, 0, b"seed", 0)
    header += b"\0" * (512 - len(header))
    rows = [row for plane in planes for row in plane]
    if not rle:
        return header + b"".join(rows)
    offsets, at = [], 512 + 8 * len(rows)
    for row in rows:
        offsets.append(at)
        at += len(row)
    return header + struct.pack(">%dI" % len(rows), *offsets) + \
        struct.pack(">%dI" % len(rows), *map(len, rows)) + b"".join(rows)


def sgi_seeds():
    put("sgi", "rgb-3x2.sgi", sgi(3, 2, 3, [[bytes([0, 1, 2]), bytes([3, 4, 5])]] * 3))
    put("sgi", "grey16-2x1.sgi", sgi(2, 1, 1, [[b"\x12\x34\xff\xff"]], bpc=2, dimension=2))
    # Runs: two copied samples then a repeat of three, and a zero count closing each row.
    rle_row = bytes([0x82, 10, 20, 0x03, 30, 0])
    put("sgi", "rle-rgba-5x2.sgi", sgi(5, 2, 4, [[rle_row, rle_row]] * 4, rle=True))
    put("sgi", "rle16-greya-4x1.sgi",
        sgi(4, 1, 2, [[bytes([0, 0x81, 1, 2, 0, 3, 0xAB, 0xCD, 0, 0])]] * 2, bpc=2, rle=True))


def pnm_seeds():
    put("pnm", "plain-bits.pbm", b"P1\n# c\n5 2\n10101\n0 1 0 1 0\n")
    put("pnm", "plain-grey.pgm", b"P2 3 2 1000 0 500 1000 #x\n 1 2 999\n")
    put("pnm", "plain-colour.ppm", b"P3\n2 1\n255\n255 0 0 0 0 255\n")
    put("pnm", "raw-bits.pbm", b"P4\n10 2\n\xff\xc0\x55\x40")
    put("pnm", "raw-grey16.pgm", b"P5 2 1 65535#c\n\x12\x34\xff\xff")
    put("pnm", "raw-colour.ppm", b"P6\n2 2\n255\n" + bytes(range(12)))
    put("pnm", "rgba.pam", b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + bytes(range(8)))


def text_seeds():
    put("ini", "settings.ini", b"[Options]\nColumns=3\nSize = 200\n; note\nTitle=\" a \"\n")
    put("ini", "crlf.ini", b"[Content]\r\nFolder=/photos\r\nFiles=a.bmp,\"b c.bmp\"\r\n[Content]\r\nx=1")
    put("ini", "odd.ini", b"\0\0\0\x05key\x03Sec=[a]b]\n=v\n[ s ]\nk=\"\"\"\n\r\n")
    put("update_info", "crlf.dat", b"Version=000100060007\r\nDownload=https://example.org/zemplo.zip\r\n")
    put("update_info", "nul.dat", b"download=http://a/b\nVERSION=0001\n\0Version=x\n")
    put("update_info", "cr.dat", b"Version\rVersion=\rDownload==\r")
    put("comma_list", "plain.txt", b"a.bmp,b.bmp c.bmp")
    put("comma_list", "quoted.txt", b"\"b c.bmp\",\"say \"\"hi\"\"\",,\"unclosed")
    put("comma_list", "utf8.txt", "\u00e9t\u00e9.bmp,\"\u65e5 \u672c\",".encode() + b"\xff\xfe\xe6\x97,")


def tga(kind, bits, width, height, pixels, descriptor=0x20, cmap=b"", entry_bits=0, first=0, ident=b"",
        extension=None):
    entries = len(cmap) // ((entry_bits + 7) // 8) if cmap else 0
    out = struct.pack("<BBBHHBHHHHBB", len(ident), 1 if cmap else 0, kind, first, entries, entry_bits, 0, 0,
                      width, height, bits, descriptor) + ident + cmap + pixels
    if extension is not None:
        at = len(out)
        area = bytearray(495)
        struct.pack_into("<H", area, 0, 495)
        area[494] = extension
        out += bytes(area) + struct.pack("<II", at, 0) + b"TRUEVISION-XFILE.\0"
    return out


def tga_seeds():
    # 15-bit map from entry 2, 8-bit indexes, run-length packets crossing the row end; an ID field.
    cmap = struct.pack("<HHH", 0x7C00, 0x03E0, 0x801F)
    put("tga", "rle-mapped15-3x2.tga",
        tga(9, 8, 3, 2, bytes([0x82, 2, 0x02, 3, 4, 1]), 0x00, cmap, 15, 2, b"id"))
    # 32-bit, right to left, with an extension area marking premultiplied alpha.
    put("tga", "bgra32-ext-2x2.tga", tga(2, 32, 2, 2, bytes(range(16)), 0x38, extension=4))
    # 16-bit grey and alpha, run-length; 16-bit colour with its alpha bit.
    put("tga", "rle-grey16-4x1.tga", tga(11, 16, 4, 1, bytes([0x81, 9, 200, 0x01, 0, 0, 255, 128]), 0x28))
    put("tga", "rgb16-2x1.tga", tga(2, 16, 2, 1, struct.pack("<HH", 0x7FFF, 0x801F), 0x21))


def pcx(bits, planes, width, height, data, encoding=1, line=0, palette=b"", tail=b""):
    line = line or (width * bits + 7) // 8
    header = struct.pack("<BBBBHHHHHH", 10, 5, encoding, bits, 0, 0, width - 1, height - 1, 72, 72)
    header += palette.ljust(48, b"\0") + struct.pack("<BBHH", 0, planes, line, 1)
    return header.ljust(128, b"\0") + data + tail


def pcx_seeds():
    ega = bytes(v for i in range(16) for v in (16 * i, 255 - 16 * i, 7 * i))
    # 1 bit in 4 planes with padded lines; a run crossing planes.
    planes = bytes([0x80, 0x40, 0xC2, 0x55, 0xC9, 0, 0xFF, 0x11]) + bytes(16)
    put("pcx", "planar4-9x2.pcx", pcx(1, 4, 9, 2, planes, line=4, palette=ega))
    put("pcx", "bits2-5x2.pcx", pcx(2, 1, 5, 2, bytes([0x1B, 0x80, 0xC2, 0xE4]), palette=ega))
    # 8 bits with the closing palette; 24 bits in 3 planes with a run crossing into the next line.
    closing = b"\x0c" + bytes(v for i in range(256) for v in (i, 255 - i, 9))
    put("pcx", "pal8-3x2.pcx", pcx(8, 1, 3, 2, bytes([5, 0xC4, 0xC9, 7]), tail=closing))
    put("pcx", "rgb24-2x2.pcx", pcx(8, 3, 2, 2, bytes([1, 2, 3, 4, 0xC4, 5, 6, 7, 8, 9])))
    put("pcx", "rgba32-raw-2x1.pcx", pcx(8, 4, 2, 1, bytes([255, 0, 0, 255, 0, 0, 255, 128]), encoding=0))


def composite_seeds():
    def read(target, name):
        with open(os.path.join(root, target, name), "rb") as f:
            return f.read()

    a, b, c = read("bmp", "rgb24-3x2.bmp"), read("bmp", "rle8-5x3.bmp"), read("bmp", "pal1-9x1.bmp")
    cut = b"-zemplo-"
    # First bytes: flags (resample 1, sharpen 2, frame 4, frame style 8-16, background kind 32-64, two
    # threads 128), layout (columns 0-3, sheet frame 4), cell size (and background grey).
    put("composite", "three-images.bin", bytes([0x01, 2, 10]) + cut.join([a, b, c]))
    put("composite", "png-background.bin",
        bytes([0x87 | 0x20, 4, 20]) + cut.join([a, b, c, read("png", "palette-trns-3x1.png")]))
    put("composite", "gif-background.bin", bytes([0x42, 1, 12]) + cut.join([c, a, b, read("gif", "writer-5x3.gif")]))
    put("composite", "jpeg-background.bin", bytes([0x69, 0, 8]) + cut.join([b, b, a, read("jpeg", "writer-6x4.jpg")]))


def packbits(row):
    # One run for a row of equal bytes, literals otherwise.
    if len(set(row)) == 1 and 1 < len(row) <= 128:
        return bytes([257 - len(row), row[0]])
    return b"".join(bytes([len(row[i:i + 128]) - 1]) + row[i:i + 128] for i in range(0, len(row), 128))


def psd(version, channels, width, height, depth, mode, planes, colour_data=b"", layers=b"", rle=False):
    """planes: one list of rows (bytes) a channel."""
    head = b"8BPS" + struct.pack(">H6xHIIHH", version, channels, height, width, depth, mode)
    length = ">Q" if version == 2 else ">I"
    body = struct.pack(">I", len(colour_data)) + colour_data + struct.pack(">I", 0)
    body += struct.pack(length, len(layers)) + layers
    if rle:
        packed = [packbits(row) for plane in planes for row in plane]
        table = b"".join(struct.pack(">I" if version == 2 else ">H", len(p)) for p in packed)
        return head + body + struct.pack(">H", 1) + table + b"".join(packed)
    return head + body + struct.pack(">H", 0) + b"".join(row for plane in planes for row in plane)


def psd_seeds():
    # 16-bit RGB with a transparency channel named by the layers block that such documents use.
    lr16 = struct.pack(">II", 0, 0) + b"8BIMLr16" + struct.pack(">Ih2x", 4, -1)
    rows16 = [[struct.pack(">3H", c * 9000, c * 9000 + 1, 65535) for _ in range(2)] for c in range(4)]
    put("psd", "rgba16-lr16-3x2.psd", psd(1, 4, 3, 2, 16, 3, rows16, layers=lr16, rle=True))
    put("psd", "cmyk-2x2.psb", psd(2, 4, 2, 2, 8, 4, [[bytes([c * 60, 255])] * 2 for c in range(4)],
                                   layers=struct.pack(">Qh", 2, -1)))
    put("psd", "bitmap-9x2.psd", psd(1, 1, 9, 2, 1, 0, [[bytes([0xA5, 0x80]), bytes([0xFF, 0xFF])]], rle=True))
    table = bytes(range(256)) + bytes(255 - i for i in range(256)) + bytes(256)
    put("psd", "indexed-2x2.psd", psd(1, 1, 2, 2, 8, 2, [[bytes([0, 7]), bytes([200, 255])]], colour_data=table))


def psp_block(version, block_id, chunk, rest=b""):
    # Version 3 headers give the first chunk's length; later ones lead the chunk with its own length.
    if version < 4:
        return b"~BK\0" + struct.pack("<HII", block_id, len(chunk), len(chunk) + len(rest)) + chunk + rest
    return b"~BK\0" + struct.pack("<HII", block_id, len(chunk) + 4 + len(rest), len(chunk) + 4) + chunk + rest


def psp_bank(version, block_id, blocks):
    return b"~BK\0" + struct.pack("<H", block_id) + (struct.pack("<I", 0) if version < 4 else b"") + \
        struct.pack("<I", len(blocks)) + blocks


def psp_file(version, width, height, compression, depth, blocks, grey=0):
    attributes = struct.pack("<iidBHHHIBIiH", width, height, 72.0, 1, compression, depth, 1, 0, grey, 0, 0, 1)
    if version >= 4:
        attributes += struct.pack("<I", 0)
    head = b"Paint Shop Pro Image File\n\x1a".ljust(32, b"\0") + struct.pack("<HH", version, 0)
    return head + psp_block(version, 0, attributes) + blocks


def psp_channel(version, plane, compression, bitmap_type, channel_type):
    data = zlib.compress(plane) if compression == 2 else plane
    if compression == 1:  # one-byte literals
        data = b"".join(bytes([1, b]) for b in plane)
    return psp_block(version, 5, struct.pack("<IIHH", len(data), len(plane), bitmap_type, channel_type), data)


def psp_layer(version, width, height, channels, count):
    rect = struct.pack("<8i", 0, 0, width, height, 0, 0, width, height)
    fields = rect + bytes([255, 0, 1, 0, 0]) + bytes(34)
    counts = struct.pack("<HH", 1 if count < 4 else 2, count)
    if version < 4:
        info = b"Layer".ljust(256, b"\0") + b"\0" + fields + bytes(43) + counts
        return psp_block(version, 4, info, channels)
    info = struct.pack("<H", 5) + b"Layer" + b"\1" + fields
    return psp_block(version, 4, info, struct.pack("<I", 8) + counts + channels)


def psp_seeds():
    rgba = [bytes([c * 60 + i for i in range(6)]) for c in range(4)]
    def channels(v, comp, composite):
        # Red, green, blue, then the transparency mask; the composite's bitmap types are 8 and 9.
        return b"".join(psp_channel(v, rgba[c], comp, (8 if composite else 0) + (c == 3), (c + 1) % 4)
                        for c in range(4))
    # Paint Shop Pro 5: one raster layer, raw, with its transparency.
    layer = psp_layer(3, 3, 2, channels(3, 0, False), 4)
    put("psp", "v3-layer-3x2.psp", psp_file(3, 3, 2, 0, 24, psp_bank(3, 3, layer)))
    # Paint Shop Pro 7: composite bank with a thumbnail entry first, LZ77.
    bank = (psp_block(5, 17, struct.pack("<iiHHHIH", 1, 1, 24, 0, 1, 0, 1)) +
            psp_block(5, 17, struct.pack("<iiHHHIH", 3, 2, 24, 2, 1, 0, 0)) +
            psp_block(5, 9, struct.pack("<HH", 1, 3),
                      b"".join(psp_channel(5, bytes([9]), 0, 8, c) for c in (1, 2, 3))) +
            psp_block(5, 9, struct.pack("<HH", 2, 4), channels(5, 2, True)))
    put("psp", "v5-composite-3x2.psp", psp_file(5, 3, 2, 2, 24, psp_block(5, 16, struct.pack("<I", 2), bank)))
    # Paint Shop Pro 6: 4-bit paletted layer, run-length, rows padded to 4 bytes.
    entries = b"".join(bytes([i * 16, 255 - i, i, 0]) for i in range(16))
    palette = psp_block(4, 2, struct.pack("<I", 16), entries)
    plane = bytes([0x12, 0x3F, 0, 0, 0xA5, 0x50, 0, 0])
    layer = psp_layer(4, 3, 2, psp_channel(4, plane, 1, 0, 0), 1)
    put("psp", "v4-pal4-3x2.psp", psp_file(4, 3, 2, 1, 4, palette + psp_bank(4, 3, layer)))


def webp_lossless_seeds():
    folder = os.path.join(root, "webp")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if data[12:16] == b"VP8L":
            size = struct.unpack("<I", data[16:20])[0]
            put("webp_lossless", name.replace(".webp", ".vp8l"), data[20:20 + size])


if __name__ == "__main__":
    bmp_seeds()
    png_seeds()
    sgi_seeds()
    pnm_seeds()
    text_seeds()
    tga_seeds()
    pcx_seeds()
    psd_seeds()
    psp_seeds()
    webp_lossless_seeds()
    composite_seeds()  # uses the seeds above and the writers' GIF and JPEG seeds
    sys.exit(0)
