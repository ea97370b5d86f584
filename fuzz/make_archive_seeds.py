#!/usr/bin/env python3
"""Writes the small seed archives of fuzz_archive_unpack: python3 make_archive_seeds.py."""
import os
import struct
import zipfile
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "archive_unpack")


def write(name, entries):
    with zipfile.ZipFile(os.path.join(HERE, name), "w") as z:
        for item, data, method in entries:
            info = zipfile.ZipInfo(item, date_time=(2021, 5, 1, 12, 0, 0))
            info.compress_type = method
            z.writestr(info, data)


os.makedirs(HERE, exist_ok=True)
D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
write("folders.zip", [("a.txt", b"A" * 40, D), ("sub/", b"", S), ("sub/b.txt", b"B", D)])
write("stored.zip", [("s.bin", bytes(range(64)), S)])
write("climb.zip", [("../../x.txt", b"x", D), ("C:\\y.txt", b"y", S), ("/z.txt", b"z", D)])
write("cyrillic.zip", [("отчёт.txt", b"report", D)])
write("same_name.zip", [("a.txt", b"1", S), ("a.txt", b"2", S)])
write("zeros.zip", [("zeros.bin", bytes(1 << 20), D)])


def stored_local(name, data):
    return struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0, 0x5A21, zlib.crc32(data),
                       len(data), len(data), len(name), 0) + name + data


def with_directory(body, records):
    directory = b""
    for name, offset, data in records:
        directory += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 20, 20, 0, 0, 0, 0x5A21, zlib.crc32(data),
                                 len(data), len(data), len(name), 0, 0, 0, 0, 0, offset) + name
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(records), len(records), len(directory), len(body), 0)
    return body + directory + end


# Items sharing one local header, the way overlapping zip bombs are built.
with open(os.path.join(HERE, "shared_header.zip"), "wb") as f:
    f.write(with_directory(stored_local(b"a.txt", b"x"), [(b"a.txt", 0, b"x"), (b"b.txt", 0, b"x")]))
