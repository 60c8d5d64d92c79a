"""The out-queue: command files that wicker.cgi drops into outq/."""

import os
import re
import time

COMMAND_FILE = re.compile(rb'cgi\.(\d+)')
# A file written in place (a file system without hard links) that never
# gets its line feed was left by a write that failed.
STALE_SECONDS = 60


def take_commands(outq, note=lambda why: None, clock=time.time):
    """The lines of the command files in outq/, in the order of their
    numbers, each file removed once read. A file that does not end in a
    line feed yet is still being written: it and those after it wait."""
    try:
        names = os.listdir(os.fsencode(outq))
    except FileNotFoundError:
        return []
    numbered = sorted((int(m.group(1)), n) for n in names if (m := COMMAND_FILE.fullmatch(n)))
    lines = []
    for _, name in numbered:
        path = os.path.join(os.fsencode(outq), name)
        try:
            with open(path, 'rb') as f:
                data = f.read()
                age = clock() - os.fstat(f.fileno()).st_mtime
        except FileNotFoundError:
            continue
        if not data.endswith(b'\n'):
            if age < STALE_SECONDS:
                break
            note('dropped %s: it never got its line feed' % os.fsdecode(name))
            data = b''
        os.unlink(path)
        lines += [l.rstrip(b'\r') for l in data.split(b'\n') if l.strip(b'\r')]
    return lines
