#!/usr/bin/python3
"""Starts a real web server on a free loopback port with the configuration
from deploy/, rewritten only for its port and directories, serving wicker.cgi
beside a scratch networks/ tree. The tree is laid out as setup-layout lays
it: the program and the page where `cmake --install` puts them under a
prefix, and links to them beside networks/ and as the document root.

As a program (used by the browser tests):
    webserver.py [--https] SERVER PROGRAM ROOT DOCROOT [NETWORK=TOKEN ...]
makes each network with an empty log file "log1" that current names, starts
SERVER in ROOT, prints one line "PORT <n>" (with --https, then "TLS_PORT <n>"
and "CERT <file>") and serves until its standard input closes or it gets
SIGTERM.
"""
import grp
import os
import pwd
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from machine import Machine

DEPLOY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'deploy'))
SERVERS = ('lighttpd', 'apache-cgid', 'apache-cgi', 'nginx')
# The users the committed configurations name; servers switch to them only
# when started as root. The CGI runs as a user of its own; nginx's workers,
# which never read a token, stay Debian's www-data.
SERVER_USER = 'wicker-web'
NGINX_USER = 'www-data'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(('127.0.0.1', port), timeout=1).close()
        return True
    except OSError:
        return False


def as_root():
    return os.geteuid() == 0


def own_users():
    """As root, moves this process into a copy of the machine whose /etc is
    its own (machine.py), so that the users it and its children make are
    theirs alone and gone when they end. Returns the cleanup to call."""
    if not as_root():
        return lambda: None
    scratch = tempfile.TemporaryDirectory(prefix='wicker-machine-')
    machine = Machine(scratch.name)
    # Copied up now: a user that the machine's own /etc gains or loses
    # meanwhile changes nothing here.
    for name in ('passwd', 'group', 'shadow', 'gshadow'):
        os.utime('/etc/' + name)

    def cleanup():
        machine.close()
        scratch.cleanup()
    return cleanup


def ensure_user(name):
    """Makes the system user `name` as setup-layout does, unless it is there:
    in this process's own /etc once own_users has made one."""
    for attempt in range(50):
        try:
            pwd.getpwnam(name)
            return
        except KeyError:
            pass
        r = subprocess.run(['useradd', '--system', '--user-group', '--home-dir', '/nonexistent', '--no-create-home',
                            '--shell', '/usr/sbin/nologin', name], capture_output=True, text=True)
        if r.returncode == 0:
            return
        time.sleep(0.1)  # /etc/passwd locked by another useradd
    raise RuntimeError('cannot make the user %s: %s' % (name, r.stderr))


class Server:
    """One server of `kind` in the scratch directory `root`, running
    `program` (copied where an install puts it), or the program and page
    that `cmake --install` put under `prefix`. `user`, a uid, runs it as that
    user instead of as the one the tests run as (when root, the servers
    switch to the users the configurations name). `https` adds the server's
    https.conf where setup-layout installs it, with a certificate of its own
    made as the deployment notes make one; `extra` is more
    configuration for it, appended as a file of lighttpd.d/ or to
    httpd.conf."""

    def __init__(self, kind, program, root, docroot=None, user=None, https=False, prefix=None, extra=''):
        assert kind in SERVERS, kind
        self.kind = kind
        self.root = root
        self.user = user
        self.https = https
        self.extra = extra
        self.prefix = prefix or os.path.join(root, 'usr')
        self.program = os.path.join(self.prefix, 'lib', 'wicker', 'wicker.cgi')
        self.page = os.path.join(self.prefix, 'share', 'wicker', 'web')
        self.app = os.path.join(root, 'app')
        self.www = os.path.join(root, 'www')
        self.log = os.path.join(root, 'log')
        # Each server's logs are in a directory of their own below it.
        self.logs = os.path.join(self.log, kind.split('-')[0])
        self.run = os.path.join(root, 'run')
        self.conf = os.path.join(root, 'conf')
        self.procs = []
        self.port = self.tls_port = None
        os.chmod(root, 0o755)
        if as_root() and user is None:
            ensure_user(SERVER_USER)
        for d in (self.app, self.logs, self.run, self.conf, os.path.dirname(self.program), self.page):
            os.makedirs(d, exist_ok=True)
        os.makedirs(os.path.join(self.conf, 'lighttpd.d'), exist_ok=True)
        os.makedirs(self.networks(), exist_ok=True)
        # Copies, not links: the server's user may not enter the build tree.
        if program:
            shutil.copy2(program, self.program)
        if docroot:
            shutil.copytree(docroot, self.page, dirs_exist_ok=True)
        # Links, as setup-layout makes them.
        os.symlink(self.program, os.path.join(self.app, 'wicker.cgi'))
        os.symlink(self.page, self.www)
        if https:
            self.make_certificate()
        if self.runs_as() and (user or kind == 'lighttpd'):
            # lighttpd opens its logs after it has switched to the user;
            # a server started as that user opens everything as it.
            for d in (self.logs,) + ((self.run,) if user else ()):
                os.chown(d, *self.runs_as())

    def runs_as(self):
        """The uid and gid the CGI runs as, when they are not ours."""
        if self.user is not None:
            return self.user, self.user
        if as_root():
            return pwd.getpwnam(SERVER_USER).pw_uid, grp.getgrnam(SERVER_USER).gr_gid
        return None

    def make_certificate(self):
        """A self-signed certificate for 127.0.0.1 with its key, in the one
        file https.conf names; cert.pem alone is for the client."""
        cert, key = os.path.join(self.conf, 'cert.pem'), os.path.join(self.conf, 'key.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                        '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
                        '-keyout', key, '-out', cert], check=True, capture_output=True)
        with open(os.path.join(self.conf, 'server.pem'), 'wb') as f:
            for part in (cert, key):
                with open(part, 'rb') as p:
                    f.write(p.read())

    def networks(self):
        return os.path.join(self.app, 'networks')

    def add_network(self, name, token, logs, current):
        """Makes networks/NAME with its token, log files (name -> bytes), the
        current link and outq/, with the permissions the deployment notes give:
        the server's user reads authtok and the logs and writes outq."""
        d = os.path.join(self.networks(), name)
        os.makedirs(os.path.join(d, 'outq'))
        with open(os.path.join(d, 'authtok'), 'w') as f:
            f.write(token + '\n')
        for fn, data in logs.items():
            with open(os.path.join(d, fn), 'wb') as f:
                f.write(data)
        os.symlink(current, os.path.join(d, 'current'))
        os.chmod(os.path.join(d, 'authtok'), 0o640)
        os.chmod(os.path.join(d, 'outq'), 0o2770)
        if self.runs_as():
            gid = self.runs_as()[1]
            os.chown(os.path.join(d, 'authtok'), os.getuid(), gid)
            os.chown(os.path.join(d, 'outq'), os.getuid(), gid)
        return d

    def render(self):
        """Copies the committed configuration and units into conf/, with the
        port and the directories of this scratch tree in place of the
        defaults."""
        sub = self.kind.split('-')[0]
        port = str(self.port)
        swaps = [('8080', port), ('8443', str(self.tls_port)), ('/var/lib/wicker', self.app), ('/var/www/wicker', self.www),
                 ('/var/log/wicker', self.log), ('/run/wicker', self.run),
                 ('/etc/wicker/lighttpd.conf', os.path.join(self.conf, 'lighttpd', 'lighttpd.conf')),
                 ('/etc/wicker', self.conf)]
        seen = ''
        for folder, names in ((sub, None), ('systemd', UNITS[sub])):
            os.makedirs(os.path.join(self.conf, folder), exist_ok=True)
            for name in sorted(os.listdir(os.path.join(DEPLOY, folder))):
                if not (name.endswith('.conf') or name == names) or (name == 'https.conf' and not self.https):
                    continue
                text = swap(read_text(os.path.join(DEPLOY, folder, name)), swaps)
                seen += text
                # Where setup-layout installs it once there is a certificate.
                where = 'lighttpd.d' if name == 'https.conf' and sub == 'lighttpd' else folder
                write_text(os.path.join(self.conf, where, name), text)
        # The tests must really run the shipped configuration.
        assert port in seen and self.app in seen, 'deploy/%s no longer has the default port or paths' % sub
        if self.extra and sub == 'lighttpd':
            write_text(os.path.join(self.conf, 'lighttpd.d', 'extra.conf'), self.extra)
        elif self.extra:
            with open(os.path.join(self.conf, 'apache', 'httpd.conf'), 'a') as f:
                f.write(self.extra)

    def socket(self):
        return os.path.join(self.run, 'fcgiwrap.socket')

    def unit_start(self):
        """The command line of the unit's ExecStart, as systemd splits it."""
        sub = self.kind.split('-')[0]
        with open(os.path.join(self.conf, 'systemd', UNITS[sub])) as f:
            line = next(l for l in f if l.startswith('ExecStart='))
        return shlex.split(line.split('=', 1)[1])

    def commands(self):
        # As the units start them; nginx as its whole-server file says.
        if self.kind == 'lighttpd':
            return [self.unit_start()]
        if self.kind.startswith('apache'):
            return [self.unit_start() + (['-DPREFORK'] if self.kind == 'apache-cgi' else [])]
        return [self.unit_start(),
                ['nginx', '-p', self.run, '-c', os.path.join(self.conf, 'nginx', 'nginx.conf'),
                 '-e', 'stderr', '-g', 'daemon off;']]

    def version(self):
        if self.kind == 'lighttpd':
            out = run_out(['lighttpd', '-v'])
        elif self.kind.startswith('apache'):
            out = run_out(['/usr/sbin/apache2', '-v']).splitlines()[0]
            out += ' with ' + ('mod_cgi (prefork)' if self.kind == 'apache-cgi' else 'mod_cgid (event)')
        else:
            fcgi = [l for l in run_out(['fcgiwrap', '-h']).splitlines() if 'version' in l]
            out = run_out(['nginx', '-v']).strip() + ', ' + (fcgi[0] if fcgi else 'fcgiwrap')
        return out.strip()

    def start(self):
        for attempt in range(3):
            self.port, self.tls_port = free_port(), free_port()
            self.render()
            for cmd in self.commands():
                self.spawn(cmd)
            if self.wait_for(lambda: listening(self.port)):
                return
            self.stop()  # most likely the port was taken meanwhile
        raise RuntimeError('%s did not start; see %s' % (self.kind, self.log))

    def spawn(self, cmd):
        extra = {}
        fcgi = os.path.basename(cmd[0]) == 'spawn-fcgi'
        if fcgi and os.path.exists(self.socket()):
            os.unlink(self.socket())
        if self.user is not None:
            extra.update(user=self.user, group=self.user, extra_groups=[])
        # Its own process group, so that stopping it reaches every worker
        # (fcgiwrap leaves its workers behind otherwise).
        self.procs.append(subprocess.Popen(cmd, stdin=subprocess.DEVNULL, cwd=self.root,
                                           start_new_session=True, **extra))
        if fcgi:
            self.wait_for(lambda: os.path.exists(self.socket()))

    def wait_for(self, ready, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(p.poll() is not None for p in self.procs):
                return False
            if ready():
                return True
            time.sleep(0.05)
        return False

    def cgi_processes(self, holding=''):
        """Pids of the program's processes that run in this tree, and that
        hold a file open below the directory `holding` when it is given."""
        exe = os.path.realpath(self.program)
        pids = []
        for pid in pids_in(self.app):
            try:
                if os.readlink('/proc/%d/exe' % pid) == exe and (not holding or holds(pid, holding)):
                    pids.append(pid)
            except OSError:
                pass  # gone meanwhile
        return pids

    def stop(self):
        for p in reversed(self.procs):
            signal_group(p, signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                signal_group(p, signal.SIGKILL)
                p.wait()
            signal_group(p, signal.SIGKILL)
        self.procs = []
        # A server that stops may leave its CGIs behind; they are ours.
        for pid in self.cgi_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def error_logs(self):
        out = ''
        for name in sorted(os.listdir(self.logs)):
            with open(os.path.join(self.logs, name), errors='replace') as f:
                out += '--- %s\n%s' % (name, f.read())
        return out


# The unit that starts each kind of server; nginx itself runs as Debian's or
# from nginx.conf.
UNITS = {'lighttpd': 'wicker-lighttpd.service', 'apache': 'wicker-apache.service', 'nginx': 'wicker-fcgiwrap.service'}


def swap(text, swaps):
    for old, new in swaps:
        text = text.replace(old, new)
    return text


def read_text(path):
    with open(path, errors='replace') as f:
        return f.read()


def write_text(path, text):
    with open(path, 'w') as f:
        f.write(text)


def pids_in(directory):
    """The processes whose working directory is `directory`."""
    pids = []
    for pid in os.listdir('/proc'):
        try:
            if pid.isdigit() and os.readlink('/proc/%s/cwd' % pid) == directory:
                pids.append(int(pid))
        except OSError:
            pass  # gone meanwhile
    return pids


def uid_of(pid):
    with open('/proc/%d/status' % pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith('Uid:'))


def signal_group(p, sig):
    try:
        os.killpg(p.pid, sig)
    except ProcessLookupError:
        pass


def holds(pid, directory):
    fds = '/proc/%s/fd' % pid
    return any(os.readlink(os.path.join(fds, fd)).startswith(directory + '/') for fd in os.listdir(fds))


def run_out(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.stdout


def main():
    args = sys.argv[1:]
    https = args[0] == '--https'
    if https:
        args = args[1:]
    kind, program, root, docroot = args[:4]
    done = own_users()
    server = Server(kind, program, root, docroot, https=https)
    for arg in args[4:]:
        name, token = arg.split('=', 1)
        server.add_network(name, token, {'log1': b''}, 'log1')
    server.start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        print('PORT %d' % server.port, flush=True)
        if https:
            print('TLS_PORT %d' % server.tls_port, flush=True)
            print('CERT %s' % os.path.join(server.conf, 'cert.pem'), flush=True)
        print(server.version(), file=sys.stderr, flush=True)
        sys.stdin.read()
    finally:
        server.stop()
        done()


if __name__ == '__main__':
    main()
