#!/usr/bin/env python3
"""Writes the small seed archives of fuzz_archive_unpack: python3 make_archive_seeds.py."""
import os
import zipfile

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
