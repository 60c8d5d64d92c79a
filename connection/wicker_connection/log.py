"""The network's log: "date time text" lines appended to the file that
`current` names, and its rotation."""

import os
import re
import signal
import stat
import time

LOG_FILE = re.compile(r'log\.(\d+)')


class Log:
    """rotate_lines, rotate_size (bytes): rotate after that many (0: never);
    daily: rotate before the first line of a new day. clock gives the time
    of each line."""

    def __init__(self, netdir, rotate_lines=0, rotate_size=0, daily=False, clock=time.time):
        self.dir = netdir
        self.rotate_lines = rotate_lines
        self.rotate_size = rotate_size
        self.daily = daily
        self.clock = clock
        self.rotate_now = False
        signal.signal(signal.SIGUSR1, self.ask_rotate)
        try:
            self.name = os.readlink(self.path('current'))
        except FileNotFoundError:
            self.name = None
        if self.name is not None and ('/' in self.name or self.name in ('', '.', '..')):
            raise SystemExit('current names %r: not a file name' % self.name)
        # A link to nothing, or to what is no regular file, gets a new file.
        if self.name is None or not self.exists(self.name):
            self.name = self.next_name()
            self.create(self.name)
            self.switch(self.name)
        self.fd = self.open(self.name)

    def path(self, name):
        return os.path.join(self.dir, name)

    def exists(self, name):
        try:
            return stat.S_ISREG(os.lstat(self.path(name)).st_mode)
        except FileNotFoundError:
            return False

    def next_name(self):
        numbers = [int(m.group(1)) for n in os.listdir(self.dir)
                   if (m := LOG_FILE.fullmatch(n))]
        return 'log.%06d' % (max(numbers, default=0) + 1)

    def create(self, name):
        os.close(os.open(self.path(name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))

    def open(self, name):
        fd = os.open(self.path(name), os.O_WRONLY | os.O_APPEND | os.O_NOFOLLOW)
        st = os.fstat(fd)
        self.size = st.st_size
        self.count = 0
        # A file already written to belongs to the day it was last written.
        self.day = self.date(st.st_mtime if st.st_size else self.clock())
        return fd

    @staticmethod
    def date(t):
        return time.strftime('%Y-%m-%d', time.localtime(t))

    def switch(self, name):
        # A new link renamed over the old one: a reader never finds no link.
        tmp = self.path('.current.new')
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(name, tmp)
        os.replace(tmp, self.path('current'))

    def append(self, text, now=None):
        """Appends one line; text is bytes or str and must be one line."""
        if isinstance(text, str):
            text = text.encode('utf-8', 'replace')
        text = text.replace(b'\r', b' ').replace(b'\n', b' ').replace(b'\0', b' ')
        stamp = time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(self.clock() if now is None else now))
        line = stamp.encode() + b' ' + text + b'\n'
        # One write per whole line: a reader never sees a line half written.
        # A short write (a full disk) is finished rather than torn.
        done = 0
        while done < len(line):
            done += os.write(self.fd, line[done:])
        self.size += len(line)

    def ask_rotate(self, *_):
        self.rotate_now = True

    def rotate_if_asked(self):
        """SIGUSR1 asks for a rotation; it happens between two lines."""
        if self.rotate_now:
            self.rotate_now = False
            self.rotate()

    def write(self, text):
        now = self.clock()
        if self.daily and self.date(now) != self.day and self.size:
            self.rotate()
        self.append(text, now)
        self.count += 1
        if ((self.rotate_lines and self.count >= self.rotate_lines) or
                (self.rotate_size and self.size >= self.rotate_size)):
            self.rotate()

    def rotate(self):
        # The order a reader needs: the next file exists before the old one
        # names it, and `current` moves only after that.
        new = self.next_name()
        self.create(new)
        self.append('NEXTLOG ' + new)
        self.switch(new)
        os.close(self.fd)
        self.name = new
        self.fd = self.open(new)
