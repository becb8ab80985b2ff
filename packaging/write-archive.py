#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Writes an archive whose bytes depend on its files' contents and names alone.

Usage: write-archive.py rewrite ARCHIVE
           writes the .tar.gz or .zip ARCHIVE (as CPack made it) anew
       write-archive.py create ARCHIVE PREFIX FILE...
           writes ARCHIVE of the FILEs (paths relative to the current folder),
           each under PREFIX/

Every entry is a file (the folders come with the files when unpacked),
entries are sorted by name, each has the time SOURCE_DATE_EPOCH, owner and
group 0 (root), and mode 0755 if it was executable, else 0644, whoever
builds it and whatever their umask. The gzip header carries no time and no
name; a ZIP entry carries no extra field (no owner ids, no other times).
"""

import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def entries_of(archive):
    """Returns (name, mode, data) for each file of an existing archive."""
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            return [(i.filename, (i.external_attr >> 16) & 0o7777, z.read(i))
                    for i in z.infolist() if not i.is_dir()]
    with tarfile.open(archive, "r:gz") as t:
        return [(m.name, m.mode, t.extractfile(m).read()) for m in t.getmembers() if m.isfile()]


def entries_from(prefix, paths):
    """Returns (name, mode, data) for each of the files at paths."""
    result = []
    for path in paths:
        with open(path, "rb") as f:
            result.append((prefix + "/" + path, os.stat(path).st_mode, f.read()))
    return result


def write(archive, entries, epoch):
    """Writes the entries to archive, sorted, with the fixed metadata."""
    entries = sorted(entries, key=lambda e: e[0].encode("utf-8"))
    if not entries:
        sys.exit(f"write-archive.py: no file to put into {archive}")
    if archive.endswith(".zip"):
        stamp = time.gmtime(max(epoch, 315532800))[:6]  # a ZIP time starts in 1980
        with zipfile.ZipFile(archive, "w") as z:
            for name, mode, data in entries:
                info = zipfile.ZipInfo(name, stamp)
                info.create_system = 3  # Unix, so that the mode below is read
                info.external_attr = (0o100755 if mode & 0o111 else 0o100644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data, compresslevel=9)
        return
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, mode, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = epoch
            info.mode = 0o755 if mode & 0o111 else 0o644
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            t.addfile(info, io.BytesIO(data))
    with open(archive, "wb") as f, gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as g:
        g.write(buffer.getvalue())


def main(argv):
    if len(argv) < 3 or argv[1] not in ("rewrite", "create") or (argv[1] == "create" and len(argv) < 5):
        sys.exit(__doc__)
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch or not epoch.isdigit():
        sys.exit("write-archive.py: SOURCE_DATE_EPOCH must be set to the time the entries carry")
    archive = argv[2]
    entries = entries_of(archive) if argv[1] == "rewrite" else entries_from(argv[3], argv[4:])
    write(archive, entries, int(epoch))


if __name__ == "__main__":
    main(sys.argv)
