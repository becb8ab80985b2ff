# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Files written whole or not at all: each made beside its place under a
temporary name, then renamed into place, several together.
"""

import os
import tempfile


def write_whole(path, text):
    """Writes TEXT to a temporary file beside PATH and returns that file's path, for os.replace."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    if os.path.islink(folder) or os.path.islink(path):
        # A link put where a run's files go would have them written wherever it points.
        raise OSError(f"{path}: the place to write it is a symbolic link, which is not followed")
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".writing-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)  # as an ordinary file, not mkstemp's private one
        return temporary
    except BaseException:
        os.unlink(temporary)
        raise


def write_together(files):
    """Writes each (path, text) of FILES: all made whole first, then all renamed into place."""
    made = []
    try:
        for path, text in files:
            made.append((write_whole(path, text), path))
    except BaseException:
        for temporary, _ in made:
            os.unlink(temporary)
        raise
    for temporary, path in made:
        os.replace(temporary, path)
