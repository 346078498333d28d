"""Encoder and decoder of the tagged-value stream format, standard library only.

Written from the wire table alone, so that our C++ reader and writer can be
checked against a second, independent reading of the format.

Wire table (every multi-byte number big-endian):
    0x00  null     one byte, always 0x00
    0x01  integer  one byte n, then n bytes of the value (writer: n = 1, 2, 4
                   or 8, the smallest that holds the value; reader: 0..8)
    0x10  string   16-bit byte length, then the UTF-8 bytes, no terminator
    0x30  binary   64-bit byte count, then the raw bytes
    0x41  array    the elements, then the end marker
    0x42  map      per entry: the key as a string value, then the value;
                   then the end marker. Keys are written in byte order; a key
                   starting with "_" goes out without that first character.
                   A key read again in one map is read into its first entry:
                   a map is merged into it, an array appended to it, any
                   other value replaces it.
    0x40  end marker

Python forms of the values:
    None (or Null)        null
    int (and bool)        integer; negative numbers go out as their 64-bit
                          two's-complement pattern
    str                   string (UTF-8; surrogateescape keeps odd bytes)
    bytes                 string made of exactly these bytes
    Binary(data)          binary
    list / tuple          array
    dict (str/bytes keys) map

Decoding gives None, int, str, Binary, list and dict (strings are decoded
with surrogateescape so any bytes survive a round trip).
"""

import hashlib
import io
import struct

TAG_NULL = 0x00
TAG_INTEGER = 0x01
TAG_STRING = 0x10
TAG_BINARY = 0x30
TAG_END = 0x40
TAG_ARRAY = 0x41
TAG_MAP = 0x42

MAX_STRING = 0xFFFF
MAX_DEPTH = 256


class ProtocolError(ValueError):
    """The bytes are not a value of the format."""


class TruncatedError(EOFError):
    """The bytes ended inside a value."""


class _NullType:
    """An explicit null (None works too; this one is for places where None
    means "nothing", such as a handler that sends no reply)."""

    _instance = None

    def __new__(cls):
        if cls._instance is None:
            cls._instance = super().__new__(cls)
        return cls._instance

    def __repr__(self):
        return "Null"


Null = _NullType()


class Binary:
    """A binary value: the raw bytes of a file range."""

    __slots__ = ("data",)

    def __init__(self, data=b""):
        self.data = bytes(data)

    def __eq__(self, other):
        return isinstance(other, Binary) and other.data == self.data

    def __repr__(self):
        return "Binary(%d bytes)" % len(self.data)


def _key_bytes(key):
    if isinstance(key, bytes):
        return key
    if isinstance(key, str):
        return key.encode("utf-8", "surrogateescape")
    raise TypeError("map key must be str or bytes, not %r" % type(key).__name__)


def _string_bytes(text):
    raw = text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")
    if len(raw) > MAX_STRING:
        raise ValueError("string of %d bytes does not fit a 16-bit length" % len(raw))
    return raw


def _encode_string(raw, out):
    out.append(TAG_STRING)
    out += struct.pack(">H", len(raw))
    out += raw


def _encode_integer(number, out):
    if number < 0:
        number &= (1 << 64) - 1
    if number >= 1 << 64:
        raise ValueError("integer %d does not fit 64 bits" % number)
    if number < 1 << 8:
        width = 1
    elif number < 1 << 16:
        width = 2
    elif number < 1 << 32:
        width = 4
    else:
        width = 8
    out.append(TAG_INTEGER)
    out.append(width)
    out += number.to_bytes(width, "big")


def _encode(value, out, depth):
    if isinstance(value, (list, tuple, dict)) and depth >= MAX_DEPTH:
        raise ValueError("value nested deeper than %d levels" % MAX_DEPTH)
    if value is None or value is Null:
        out += bytes((TAG_NULL, 0))
    elif isinstance(value, (bool, int)):
        _encode_integer(int(value), out)
    elif isinstance(value, (str, bytes)):
        _encode_string(_string_bytes(value), out)
    elif isinstance(value, Binary):
        out.append(TAG_BINARY)
        out += struct.pack(">Q", len(value.data))
        out += value.data
    elif isinstance(value, (list, tuple)):
        out.append(TAG_ARRAY)
        for element in value:
            _encode(element, out, depth + 1)
        out.append(TAG_END)
    elif isinstance(value, dict):
        out.append(TAG_MAP)
        entries = sorted(((_key_bytes(k), v) for k, v in value.items()),
                         key=lambda kv: kv[0])
        seen = set()
        for key, entry in entries:
            wire_key = key[1:] if key.startswith(b"_") else key
            if wire_key in seen:
                raise ValueError("map keys collide on the wire: %r" % wire_key)
            seen.add(wire_key)
            _encode_string(_string_bytes(wire_key), out)
            _encode(entry, out, depth + 1)
        out.append(TAG_END)
    else:
        raise TypeError("cannot encode %r" % type(value).__name__)


def encode(value):
    """The wire bytes of one value."""
    out = bytearray()
    _encode(value, out, 0)
    return bytes(out)


class _Reader:
    def __init__(self, stream):
        self.stream = stream
        self.raw = bytearray()  # every byte read, for inspection
        self.keep_raw = True

    def read(self, count):
        chunks = []
        left = count
        while left > 0:
            chunk = self.stream.read(left)
            if not chunk:
                raise TruncatedError("stream ended %d bytes short" % left)
            chunks.append(chunk)
            left -= len(chunk)
        data = b"".join(chunks)
        if self.keep_raw:
            self.raw += data
        return data

    def byte(self):
        return self.read(1)[0]


def _decode_string_body(reader):
    (length,) = struct.unpack(">H", reader.read(2))
    return reader.read(length).decode("utf-8", "surrogateescape")


def _decode(reader, tag, depth, into=None):
    # depth counts the containers around this value; at most MAX_DEPTH
    # containers may nest. into is what already stands where the value is
    # read (the entry of a key met before in the same map).
    if tag in (TAG_ARRAY, TAG_MAP) and depth >= MAX_DEPTH:
        raise ProtocolError("value nested deeper than %d levels" % MAX_DEPTH)
    if tag == TAG_NULL:
        second = reader.byte()
        if second != 0:
            raise ProtocolError("null followed by %#04x instead of 0x00" % second)
        return None
    if tag == TAG_INTEGER:
        width = reader.byte()
        if width > 8:
            raise ProtocolError("integer width %d is above 8" % width)
        return int.from_bytes(reader.read(width), "big")
    if tag == TAG_STRING:
        return _decode_string_body(reader)
    if tag == TAG_BINARY:
        (count,) = struct.unpack(">Q", reader.read(8))
        return Binary(reader.read(count))
    if tag == TAG_ARRAY:
        items = into if isinstance(into, list) else []
        while True:
            inner = reader.byte()
            if inner == TAG_END:
                return items
            items.append(_decode(reader, inner, depth + 1))
    if tag == TAG_MAP:
        entries = into if isinstance(into, dict) else {}
        while True:
            inner = reader.byte()
            if inner == TAG_END:
                return entries
            if inner != TAG_STRING:
                raise ProtocolError("map key has tag %#04x, not a string" % inner)
            key = _decode_string_body(reader)
            # A peer whose writer drops the leading "_" may send "_a" and "a".
            entries[key] = _decode(reader, reader.byte(), depth + 1, entries.get(key))
    if tag == TAG_END:
        raise ProtocolError("end marker where a value must stand")
    raise ProtocolError("unknown tag %#04x" % tag)


def read_value(stream, keep_raw=False):
    """Read one value from a binary file-like object (anything with read(n)).

    Returns the value, or (value, raw bytes) when keep_raw is set. Raises
    ProtocolError or TruncatedError."""
    reader = _Reader(stream)
    reader.keep_raw = keep_raw
    value = _decode(reader, reader.byte(), 0)
    return (value, bytes(reader.raw)) if keep_raw else value


def decode(data):
    """The one value that makes up data; trailing bytes are an error."""
    stream = io.BytesIO(data)
    value = read_value(stream)
    rest = len(data) - stream.tell()
    if rest:
        raise ProtocolError("%d bytes after the value" % rest)
    return value


def dump(value):
    """A one-line text of a decoded value, in the same form as the C++
    PObject::ToString (keys in byte order, strings quoted, nothing escaped);
    a binary shows as {binary: LENGTH, sha256: HEX}."""
    if value is None or value is Null:
        return "null"
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, int):
        return str(value & ((1 << 64) - 1))
    if isinstance(value, bytes):
        return '"' + value.decode("utf-8", "surrogateescape") + '"'
    if isinstance(value, str):
        return '"' + value + '"'
    if isinstance(value, Binary):
        return "{binary: %d, sha256: %s}" % (
            len(value.data), hashlib.sha256(value.data).hexdigest())
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(dump(v) for v in value) + "]"
    if isinstance(value, dict):
        entries = sorted(((_key_bytes(k), v) for k, v in value.items()),
                         key=lambda kv: kv[0])
        return "{" + ", ".join(
            '"%s": %s' % (k.decode("utf-8", "surrogateescape"), dump(v))
            for k, v in entries) + "}"
    raise TypeError("cannot dump %r" % type(value).__name__)


def to_json(value):
    """A JSON-ready form of a decoded value (binaries become
    {"$binary": {"length": N, "sha256": HEX}})."""
    if isinstance(value, Binary):
        return {"$binary": {"length": len(value.data),
                            "sha256": hashlib.sha256(value.data).hexdigest()}}
    if isinstance(value, list):
        return [to_json(v) for v in value]
    if isinstance(value, dict):
        return {k: to_json(v) for k, v in value.items()}
    if value is Null:
        return None
    return value


def from_json(value):
    """The value for a parsed JSON document: null, numbers, strings, lists and
    objects map directly; {"$binary_hex": HEX} is a binary of those bytes,
    {"$bytes_hex": HEX} a string of those exact bytes."""
    if isinstance(value, dict):
        if len(value) == 1 and "$binary_hex" in value:
            return Binary(bytes.fromhex(value["$binary_hex"]))
        if len(value) == 1 and "$bytes_hex" in value:
            return bytes.fromhex(value["$bytes_hex"])
        return {k: from_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [from_json(v) for v in value]
    if isinstance(value, float):
        raise ValueError("the format has no floating-point numbers")
    return value


def _main(argv):
    import json
    import sys

    usage = ("usage: pstream.py encode JSON      (prints the wire bytes in hex)\n"
             "       pstream.py decode HEX       (prints the value's dump)\n")
    if len(argv) != 3 or argv[1] not in ("encode", "decode"):
        sys.stderr.write(usage)
        return 2
    try:
        if argv[1] == "encode":
            print(encode(from_json(json.loads(argv[2]))).hex())
        else:
            print(dump(decode(bytes.fromhex(argv[2]))))
    except (ProtocolError, TruncatedError, ValueError, TypeError) as err:
        sys.stderr.write("error: %s\n" % err)
        return 1
    return 0


if __name__ == "__main__":
    import sys
    sys.exit(_main(sys.argv))
