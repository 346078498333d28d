#!/usr/bin/env python3
"""AppleDouble files (version 2, attributes behind an "ATTR" header in the
Finder Info entry), built and taken apart with struct from the format table.

    appledouble.py build SPEC_JSON OUT     write a file from a description
                                           (@PATH: the description is in a file)
    appledouble.py parse FILE              print the file's fields as JSON
    appledouble.py from-xattrs ITEM OUT    the item's user.* attributes as a file

SPEC_JSON: {"finder_info": HEX (32 bytes, default zero),
            "attrs": [[NAME, HEX], ...], "fork": HEX,
            "filler": TEXT (16 chars, default "Mac OS X        "),
            "patch": [[OFFSET, HEX], ...]}   bytes overwritten after building,
                                             for malformed files
Parsing follows the layout (entry 0 = Finder Info, entry 1 = resource fork)
and reports what it finds without judging it.
"""
import json
import os
import struct
import sys

MAGIC = 0x00051607
VERSION = 0x00020000
ATTR = 0x41545452
HEADER = struct.Struct(">II16sH")        # magic, version, filler, num_entries
ENTRY = struct.Struct(">III")            # type, offset, length
ATTR_HEADER = struct.Struct(">H4sIIII12sHH")  # pad, "ATTR", debug_tag, total_size,
                                              # data_start, data_length, reserved, flags, num_attrs
ATTR_ENTRY = struct.Struct(">IIHB")      # offset, length, flags, namelen


def entry_size(namelen):
    return (11 + namelen + 3) & ~3


def build(finder_info=b"\0" * 32, attrs=(), fork=b"", filler=b"Mac OS X        "):
    assert len(finder_info) == 32 and len(filler) == 16
    attrs = [(n.encode() if isinstance(n, str) else n, v) for n, v in attrs]
    block = b""
    if attrs:
        entries_size = sum(entry_size(len(n) + 1) for n, _ in attrs)
        data_start = 120 + entries_size
        data = b"".join(v for _, v in attrs)
        total = data_start + len(data)
        table = b""
        offset = data_start
        for name, value in attrs:
            raw = ATTR_ENTRY.pack(offset, len(value), 0, len(name) + 1) + name + b"\0"
            table += raw.ljust(entry_size(len(name) + 1), b"\0")
            offset += len(value)
        block = ATTR_HEADER.pack(0, b"ATTR", 0, total, data_start, len(data), b"\0" * 12, 0, len(attrs))
        block += table + data
        finder_length, fork_offset = total - 50, total
    else:
        finder_length, fork_offset = 32, 82
    out = HEADER.pack(MAGIC, VERSION, filler, 2)
    out += ENTRY.pack(9, 50, finder_length) + ENTRY.pack(2, fork_offset, len(fork))
    return out + finder_info + block + fork


def parse(data):
    magic, version, filler, count = HEADER.unpack_from(data, 0)
    entries = [ENTRY.unpack_from(data, 26 + 12 * i) for i in range(2)]
    result = {
        "magic": magic, "version": version, "filler": filler.decode("latin-1"),
        "num_entries": count,
        "entries": [list(e) for e in entries],
        "finder_info": data[50:82].hex(),
        "size": len(data),
        "attrs": [],
    }
    if entries[0][2] > 32:
        pad, tag, debug, total, start, length, _, flags, n = ATTR_HEADER.unpack_from(data, 82)
        result["attr_header"] = {"magic": tag.decode("latin-1"), "total_size": total, "data_start": start,
                                 "data_length": length, "num_attrs": n}
        pos = 120
        for _ in range(n):
            offset, length, flags, namelen = ATTR_ENTRY.unpack_from(data, pos)
            name = data[pos + 11:pos + 11 + namelen].split(b"\0")[0]
            result["attrs"].append({"name": name.decode("utf-8", "replace"), "offset": offset,
                                    "length": length, "namelen": namelen,
                                    "value": data[offset:offset + length].hex()})
            pos += entry_size(namelen)
    fork_type, fork_offset, fork_length = entries[1]
    result["fork"] = data[fork_offset:fork_offset + fork_length].hex()
    return result


def main(argv):
    if len(argv) == 4 and argv[1] == "build":
        if argv[2].startswith("@"):
            with open(argv[2][1:]) as f:
                spec = json.load(f)
        else:
            spec = json.loads(argv[2])
        data = bytearray(build(bytes.fromhex(spec.get("finder_info", "00" * 32)),
                               [(n, bytes.fromhex(v)) for n, v in spec.get("attrs", [])],
                               bytes.fromhex(spec.get("fork", "")),
                               spec.get("filler", "Mac OS X        ").encode("latin-1")))
        for offset, hexbytes in spec.get("patch", []):
            patch = bytes.fromhex(hexbytes)
            data[offset:offset + len(patch)] = patch
        with open(argv[3], "wb") as f:
            f.write(data)
        return 0
    if len(argv) == 3 and argv[1] == "parse":
        with open(argv[2], "rb") as f:
            print(json.dumps(parse(f.read()), sort_keys=True))
        return 0
    if len(argv) == 4 and argv[1] == "from-xattrs":
        names = sorted(n for n in os.listxattr(argv[2], follow_symlinks=False) if n.startswith("user."))
        attrs = [(n, os.getxattr(argv[2], n, follow_symlinks=False)) for n in names]
        with open(argv[3], "wb") as f:
            f.write(build(attrs=attrs))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
