"""What the connection tests share: the process itself in a scratch network
tree, the real wicker.cgi streaming that tree, and the log read back."""

import os
import secrets
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, '..', '..'))
# The program CTest built (tests/connection/CMakeLists.txt names it).
PROGRAM = os.environ.get('WICKER_CONNECTION') or os.path.join(REPO, 'build', 'wicker-connection')


def until(what, check, seconds=20):
    end = time.monotonic() + seconds
    while True:
        v = check()
        if v:
            return v
        if time.monotonic() > end:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.05)


def secret_file(directory, name, secret):
    path = os.path.join(directory, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, secret.encode() + b'\n')
    os.close(fd)
    return path


class Tree:
    """A scratch site: networks/default with its token and outq/."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix='wicker-connection.')
        self.site = self.tmp.name
        self.net = os.path.join(self.site, 'networks', 'default')
        os.makedirs(os.path.join(self.net, 'outq'))
        self.token = secrets.token_urlsafe(18)
        with open(os.path.join(self.net, 'authtok'), 'w') as f:
            f.write(self.token + '\n')
        self.procs = []

    def start(self, *args):
        """The connection process on the tree, with args; its standard
        error is kept."""
        p = subprocess.Popen([PROGRAM, self.net, *args],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        p.err = Collector(p.stderr)
        self.procs.append(p)
        until('current', lambda: os.path.lexists(os.path.join(self.net, 'current')))
        return p

    def stream(self):
        """The real wicker.cgi serving the network's event stream."""
        cgi = os.environ.get('WICKER_CGI') or os.path.join(REPO, 'build', 'wicker.cgi')
        env = {'REQUEST_METHOD': 'GET', 'SERVER_PROTOCOL': 'HTTP/1.1',
               'SCRIPT_NAME': '/wicker.cgi', 'PATH': '/usr/bin:/bin',
               'QUERY_STRING': 'network=default&auth=' + self.token}
        p = subprocess.Popen([cgi], cwd=self.site, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.out = Collector(p.stdout)
        p.err = Collector(p.stderr)
        self.procs.append(p)
        return p

    def command(self, line, number=None):
        """A command file as wicker.cgi leaves it: written, then linked in."""
        outq = os.path.join(self.net, 'outq')
        number = number or max([int(n[4:]) for n in os.listdir(outq) if n.startswith('cgi.')] +
                               [int(time.time())]) + 1
        tmp = os.path.join(outq, '.tmp.%d' % number)
        with open(tmp, 'wb') as f:
            f.write(line.encode() + b'\n')
        os.link(tmp, os.path.join(outq, 'cgi.%d' % number))
        os.unlink(tmp)

    def log(self):
        """Every log line, following the rotation lines from the first file."""
        names = sorted(n for n in os.listdir(self.net) if n.startswith('log.'))
        lines, name, seen = [], names[0] if names else None, set()
        while name and name not in seen:
            seen.add(name)
            with open(os.path.join(self.net, name), 'rb') as f:
                file = f.read().decode('utf-8', 'replace').split('\n')[:-1]
            lines += file
            last = file[-1].split(' ') if file else []
            name = last[3] if len(last) >= 4 and last[2] == 'NEXTLOG' else None
        return lines

    def texts(self):
        """The log lines less their stamps."""
        return [l[20:] for l in self.log()]

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            for c in (getattr(p, 'out', None), getattr(p, 'err', None)):
                if c:
                    c.close()
        self.tmp.cleanup()


class Collector:
    """Everything a pipe gives, read by a thread of its own."""

    def __init__(self, pipe):
        self.data = b''
        self.lock = threading.Lock()
        self.pipe = pipe
        self.thread = threading.Thread(target=self.read, args=(pipe,), daemon=True)
        self.thread.start()

    def read(self, pipe):
        while chunk := pipe.read1(65536):
            with self.lock:
                self.data += chunk

    def close(self):
        self.thread.join(10)
        self.pipe.close()

    def text(self):
        with self.lock:
            return self.data.decode('utf-8', 'replace')
