"""Where the exports go: never over an input, never half-written.

A path that names a regular file, or nothing yet, is written to a temporary file beside it and
renamed into place once complete, so a failed or interrupted run leaves the old file (or none)
and no partial one. A symbolic link is written through: the temporary goes beside the file it
names, which is replaced, so the link stays (the file keeps its mode, not its owner or other
hard links). A device or a FIFO is written in place, and "-" is standard output. A write that
fails ends the run as Unusable, naming the option and the path."""
import gzip
import os
import stat
import sys
import tempfile

from .errors import Unusable


def identity(path):
    """(device, inode) of what a path names, or of standard input for "-"; None if nothing."""
    try:
        st = os.fstat(sys.stdin.fileno()) if path == "-" else os.stat(path)
    except (OSError, ValueError, AttributeError):  # no such file, or no standard input
        return None
    return st.st_dev, st.st_ino


def _names(path):
    """What a path is known by: the file it names, where there is one, and its real path (links
    and "." resolved), which also tells two spellings of a file not made yet."""
    if path == "-":
        key = identity(path)
        return [key] if key is not None else []
    key = identity(path)
    return ([key] if key is not None else []) + [("path", os.path.realpath(path))]


def refuse_inputs(outputs, inputs):
    """An output that is one of the inputs (any spelling or link of it), or another output
    (whether it exists yet or not), would be emptied before it is read or written over by the
    other: refused before anything is opened."""
    seen = {}
    for path in inputs or ["-"]:
        for key in _names(path):
            seen.setdefault(key, "input " + ("standard input" if path == "-" else path))
    for option, path in outputs:
        if path == "-":
            continue
        keys = _names(path)
        for key in keys:
            if key in seen:
                raise Unusable(f"{option} {path}: is also the {seen[key]}; it would be "
                               "overwritten")
        for key in keys:
            seen[key] = f"output of {option}"


def detach(stream):
    """Points a standard stream at /dev/null once it cannot be written (full, its reader gone,
    its terminal hung up), so that the interpreter's last flush of what is left in its buffer
    says nothing more."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, stream.fileno())
        os.close(devnull)
    except (OSError, AttributeError, ValueError):
        pass


def detach_stdout():
    detach(sys.stdout)


def _mode_for_new_file():
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


class Output:
    """One export's file: write(), then commit() when the run is complete, or discard()."""

    def __init__(self, option, path):
        self.option, self.path = option, path
        self.temp = None
        try:
            if path == "-":
                if sys.stdout is None:
                    raise Unusable(f"{option} -: standard output is closed")
                self.raw = sys.stdout.buffer
            else:
                # Through a symbolic link to the file it names, which the rename replaces.
                self.target = os.path.realpath(path) if os.path.islink(path) else path
                existing = os.stat(self.target) if os.path.exists(self.target) else None
                if existing is not None and not stat.S_ISREG(existing.st_mode):
                    self.raw = open(path, "wb")  # a device or a FIFO: in place
                else:
                    folder = os.path.dirname(os.path.abspath(self.target))
                    fd, self.temp = tempfile.mkstemp(
                        prefix="." + os.path.basename(self.target) + ".", suffix=".part",
                        dir=folder)
                    os.chmod(self.temp, existing.st_mode & 0o7777 if existing
                             else _mode_for_new_file())
                    self.raw = os.fdopen(fd, "wb")
        except OSError as e:
            raise Unusable(f"{option} {path}: cannot write there ({e.strerror or e})")
        # Level 1: a trace compresses well anyway, and level 9 took most of the time.
        self.file = (gzip.GzipFile(fileobj=self.raw, mode="wb", compresslevel=1)
                     if path.endswith(".gz") and path != "-" else self.raw)

    def write(self, data):
        try:
            self.file.write(data)
        except OSError as e:
            raise self._failed(e)

    def _failed(self, e):
        if self.path == "-":
            detach_stdout()
        return Unusable(f"{self.option} {self.path}: cannot write ({e.strerror or e})")

    def commit(self):
        try:
            if self.file is not self.raw:
                self.file.close()
            if self.path == "-":
                self.raw.flush()
            else:
                self.raw.close()
        except OSError as e:
            raise self._failed(e)
        if self.temp is not None:
            try:
                os.replace(self.temp, self.target)
            except OSError as e:
                self.discard()
                raise Unusable(f"{self.option} {self.path}: cannot write there "
                               f"({e.strerror or e})")
            self.temp = None

    def discard(self):
        """After a failure or an interruption: nothing of this run stays at the path."""
        for f in (self.file, self.raw):
            if self.path == "-" and f is self.raw:
                continue  # standard output stays open for the line that says why
            try:
                f.close()
            except (OSError, ValueError):
                pass
        if self.temp is not None:
            try:
                os.unlink(self.temp)
            except OSError:
                pass
            self.temp = None
