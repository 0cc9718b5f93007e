"""Writes small classic little-endian TIFF files from tag lists (for test files that no tool writes)."""
import struct

SHORT, LONG, RATIONAL, ASCII, BYTE, UNDEFINED, SSHORT = 3, 4, 5, 2, 1, 7, 8
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 8: 2}
FMT = {1: 'B', 2: 'B', 3: 'H', 4: 'I', 7: 'B', 8: 'h'}


def directory(tags, ifd):
    """The directory at offset `ifd` (entries, next-directory link) and its out-of-line values."""
    entries = sorted(tags.items())
    data_at = ifd + 2 + 12 * len(entries) + 4
    body = bytearray()
    table = bytearray(struct.pack('<H', len(entries)))
    for tag, (typ, values) in entries:
        if typ == RATIONAL:
            raw = b''.join(struct.pack('<II', n, d) for n, d in values)
        elif typ == ASCII:
            raw = values.encode() + b'\0' if isinstance(values, str) else bytes(values)
        elif isinstance(values, (bytes, bytearray)):
            raw = bytes(values)
        else:
            raw = struct.pack('<%d%s' % (len(values), FMT[typ]), *values)
        count = len(raw) // SIZES[typ]
        if len(raw) <= 4:
            field = raw.ljust(4, b'\0')
        else:
            field = struct.pack('<I', data_at + len(body))
            body += raw
            if len(body) % 2:
                body += b'\0'
        table += struct.pack('<HHI', tag, typ, count) + field
    return table + b'\0\0\0\0' + body


def write(path, tags, strips, strip_tags=(273, 279), ifd_first=False):
    """tags: {tag: (type, [values])}; strips: list of bytes. Rational values are (num, den).
    The directory follows the strips, or with `ifd_first` comes first (as some scanners and
    cameras write it), so that a file cut short still has its directory. Returns the offsets of
    the strips."""
    tags = dict(tags)
    tags[strip_tags[1]] = (LONG, [len(s) for s in strips])
    start = 8
    if ifd_first:
        tags[strip_tags[0]] = (LONG, [0] * len(strips))
        start += len(directory(tags, 8))
    out = bytearray(b'II*\0\0\0\0\0') + bytearray(start - 8)
    offsets = []
    for s in strips:
        if len(out) % 2:
            out += b'\0'
        offsets.append(len(out))
        out += s
    tags[strip_tags[0]] = (LONG, offsets)
    if ifd_first:
        out[8:start] = directory(tags, 8)
        struct.pack_into('<I', out, 4, 8)
    else:
        if len(out) % 2:
            out += b'\0'
        struct.pack_into('<I', out, 4, len(out))
        out += directory(tags, len(out))
    open(path, 'wb').write(out)
    return offsets


def read(path):
    """The tags ({tag: (type, values)}) and strips of the first page of a classic little-endian
    TIFF file (enough to rewrite files made by libtiff's tools)."""
    d = open(path, 'rb').read()
    assert d[:4] == b'II*\0'
    ifd = struct.unpack_from('<I', d, 4)[0]
    n = struct.unpack_from('<H', d, ifd)[0]
    tags = {}
    for i in range(n):
        tag, typ, count = struct.unpack_from('<HHI', d, ifd + 2 + 12 * i)
        size = SIZES.get(typ, 1) * count
        at = ifd + 2 + 12 * i + 8
        if size > 4:
            at = struct.unpack_from('<I', d, at)[0]
        raw = d[at:at + size]
        if typ == RATIONAL:
            vals = [struct.unpack_from('<II', raw, 8 * k) for k in range(count)]
        elif typ in FMT and typ not in (1, 2, 7):
            vals = list(struct.unpack('<%d%s' % (count, FMT[typ]), raw))
        else:
            vals = raw
        tags[tag] = (typ, vals)
    offs, counts = tags.pop(273, tags.pop(324, None))[1], tags.pop(279, tags.pop(325, None))[1]
    strips = [d[o:o + c] for o, c in zip(offs, counts)]
    return tags, strips
