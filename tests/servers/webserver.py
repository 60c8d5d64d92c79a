#!/usr/bin/python3
"""Starts a real web server on a free loopback port with the configuration
from deploy/, rewritten only for its port and directories, serving wicker.cgi
beside a scratch networks/ tree.

As a program (used by the browser tests):
    webserver.py SERVER PROGRAM ROOT DOCROOT [NETWORK=TOKEN ...]
makes each network with an empty log file "log1" that current names, starts
SERVER in ROOT, prints one line "PORT <n>" and serves until its standard
input closes or it gets SIGTERM.
"""
import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time

DEPLOY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'deploy'))
SERVERS = ('lighttpd', 'apache-cgid', 'apache-cgi', 'nginx')
# The user the committed configurations name; servers switch to it only when
# started as root.
SERVER_USER = 'www-data'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def as_root():
    return os.geteuid() == 0


class Server:
    """One server of `kind` in the scratch directory `root`. `user`, a uid,
    runs it as that user instead of as the one the tests run as (when root,
    the servers switch to www-data). `https` adds lighttpd.d/https.conf with
    a certificate of its own."""

    def __init__(self, kind, program, root, docroot=None, user=None, https=False):
        assert kind in SERVERS, kind
        self.kind = kind
        self.program = os.path.abspath(program)
        self.root = root
        self.user = user
        self.https = https
        self.app = os.path.join(root, 'app')
        self.www = os.path.join(root, 'www')
        self.log = os.path.join(root, 'log')
        self.run = os.path.join(root, 'run')
        self.conf = os.path.join(root, 'conf')
        self.fcgi = os.path.join(root, 'fcgiwrap')
        self.procs = []
        self.port = self.tls_port = None
        os.chmod(root, 0o755)
        for d in (self.app, self.www, self.log, self.run, self.conf, self.fcgi):
            os.makedirs(d, exist_ok=True)
        os.makedirs(os.path.join(self.conf, 'lighttpd.d'), exist_ok=True)
        os.makedirs(self.networks(), exist_ok=True)
        # Copies, not links: the server's user may not enter the build tree.
        shutil.copy2(self.program, os.path.join(self.app, 'wicker.cgi'))
        if docroot:
            shutil.copytree(docroot, self.www, dirs_exist_ok=True)
        if https:
            self.make_certificate()
        if self.runs_as():
            # lighttpd opens its logs after it has switched to the user.
            for d in (self.fcgi, self.log) + ((self.run,) if user else ()):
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
        """Copies the committed configuration into conf/, with the port and
        the directories of this scratch tree in place of the defaults."""
        sub = self.kind.split('-')[0]
        port = str(self.port)
        swaps = [('8080', port), ('8443', str(self.tls_port)), ('/var/lib/wicker', self.app), ('/var/www/wicker', self.www),
                 ('/var/log/wicker', self.log), ('/run/fcgiwrap.socket', self.socket()),
                 ('/run/wicker', self.run), ('/etc/wicker', self.conf)]
        os.makedirs(os.path.join(self.conf, sub), exist_ok=True)
        seen = ''
        for name in sorted(os.listdir(os.path.join(DEPLOY, sub))):
            if not name.endswith('.conf'):
                continue
            with open(os.path.join(DEPLOY, sub, name)) as f:
                text = f.read()
            for old, new in swaps:
                text = text.replace(old, new)
            seen += text
            with open(os.path.join(self.conf, sub, name), 'w') as f:
                f.write(text)
            if self.https and name == 'https.conf':
                with open(os.path.join(self.conf, 'lighttpd.d', name), 'w') as f:
                    f.write(text)
        # The tests must really run the shipped configuration.
        assert port in seen and self.app in seen, 'deploy/%s no longer has the default port or paths' % sub

    def socket(self):
        return os.path.join(self.fcgi, 'sock')

    def commands(self):
        if self.kind == 'lighttpd':
            return [['lighttpd', '-D', '-f', os.path.join(self.conf, 'lighttpd', 'lighttpd.conf')]]
        if self.kind.startswith('apache'):
            cmd = ['/usr/sbin/apache2', '-f', os.path.join(self.conf, 'apache', 'httpd.conf'), '-DFOREGROUND']
            return [cmd + (['-DPREFORK'] if self.kind == 'apache-cgi' else [])]
        # As the deployment notes start it: spawn-fcgi makes the socket for
        # the web server's user and drops to it; -f sends the CGI's standard
        # error to nginx's error log.
        return [['spawn-fcgi', '-n', '-s', self.socket(), '-M', '0660', '-u', SERVER_USER, '-g', SERVER_USER,
                 '-U', SERVER_USER, '-G', SERVER_USER, '--', '/usr/sbin/fcgiwrap', '-f', '-c', '8'],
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
            if self.wait_for(self.listening):
                return
            self.stop()  # most likely the port was taken meanwhile
        raise RuntimeError('%s did not start; see %s' % (self.kind, self.log))

    def spawn(self, cmd):
        extra = {}
        fcgi = cmd[0] == 'spawn-fcgi'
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

    def listening(self):
        try:
            socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def cgi_processes(self, holding=''):
        """Pids of the program's processes that run in this tree, and that
        hold a file open below the directory `holding` when it is given."""
        exe = os.path.join(self.app, 'wicker.cgi')
        pids = []
        for pid in os.listdir('/proc'):
            if not pid.isdigit():
                continue
            try:
                if (os.readlink('/proc/%s/cwd' % pid) == self.app
                        and os.readlink('/proc/%s/exe' % pid) == exe
                        and (not holding or holds(pid, holding))):
                    pids.append(int(pid))
            except OSError:
                pass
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
        for name in sorted(os.listdir(self.log)):
            with open(os.path.join(self.log, name), errors='replace') as f:
                out += '--- %s\n%s' % (name, f.read())
        return out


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
    kind, program, root, docroot = sys.argv[1:5]
    server = Server(kind, program, root, docroot)
    for arg in sys.argv[5:]:
        name, token = arg.split('=', 1)
        server.add_network(name, token, {'log1': b''}, 'log1')
    server.start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        print('PORT %d' % server.port, flush=True)
        print(server.version(), file=sys.stderr, flush=True)
        sys.stdin.read()
    finally:
        server.stop()


if __name__ == '__main__':
    main()
