#!/usr/bin/python3
"""The process as its operator and the disk see it, against a server of the
test's own: a split message goes on where it stopped after a lost
connection, servers are tried in turn, TLS trusts a pinned fingerprint and
presents a client certificate for SASL EXTERNAL, the log files get their
mode and group, and the process ends when its directory goes."""

import grp
import hashlib
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import ircd
from support import PROGRAM, Tree, until
from webserver import free_port


class Server:
    """Lets every connection in (TLS when given a context), answers PING
    when pong(connection number) says so, and keeps each connection's
    lines. caps: what it answers CAP LS with; it takes SASL EXTERNAL."""

    def __init__(self, tls=None, pong=lambda n: True, caps=''):
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        self.tls, self.pong, self.caps = tls, pong, caps
        self.heard = []   # per connection, its lines
        self.socks = []
        self.peercerts = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            if self.tls:
                try:
                    sock = self.tls.wrap_socket(sock, server_side=True)
                except (OSError, ssl.SSLError):
                    continue
                self.peercerts.append(sock.getpeercert(binary_form=True))
            self.heard.append([])
            self.socks.append(sock)
            threading.Thread(target=self.serve, args=(len(self.socks) - 1,), daemon=True).start()

    def serve(self, n):
        sock, heard, buf = self.socks[n], self.heard[n], b''
        say = lambda *ls: sock.sendall(''.join(l + '\r\n' for l in ls).encode())
        capping = False  # the welcome waits for CAP END
        try:
            while data := sock.recv(65536):
                buf += data
                *lines, buf = buf.split(b'\r\n')
                for line in (l.decode() for l in lines):
                    heard.append(line)
                    if line.startswith('PING ') and self.pong(n):
                        say(':fake.test PONG fake.test ' + line[5:])
                    elif line == 'CAP LS 302':
                        capping = True
                        say(':fake.test CAP * LS :' + self.caps)
                    elif line.startswith('CAP REQ :'):
                        say(':fake.test CAP * ACK :' + line[9:])
                    elif line.startswith('AUTHENTICATE '):
                        say('AUTHENTICATE +' if line.endswith('EXTERNAL') else
                            ':fake.test 903 * :SASL authentication successful')
                    elif (line.startswith('USER ') and not capping) or line == 'CAP END':
                        say(':fake.test 001 demo :Welcome')
        except OSError:
            pass

    def lines(self, n, command):
        return [l for l in self.heard[n] if l.startswith(command)] if n < len(self.heard) else []

    def drop(self, n):
        self.socks[n].shutdown(socket.SHUT_RDWR)
        self.socks[n].close()

    def close(self):
        self.listener.close()
        for s in self.socks:
            s.close()


def tls_context(directory):
    """A server context with a certificate of its own, and its SHA-256."""
    cert, key = ircd.make_certificate(directory)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    der = ssl.PEM_cert_to_DER_cert(open(cert).read())
    return ctx, cert, hashlib.sha256(der).hexdigest()


class Process(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.tmp = tempfile.TemporaryDirectory(prefix='wicker-process.')
        self.servers = []

    def tearDown(self):
        self.tree.close()
        for s in self.servers:
            s.close()
        self.tmp.cleanup()

    def server(self, **kw):
        s = Server(**kw)
        self.servers.append(s)
        return s

    def texts(self, prefix):
        return [t for t in self.tree.texts() if t.startswith(prefix)]

    # A file's pieces that went out are never sent again: the next
    # connection goes on with the rest, and the file goes once all are out.
    def test_a_split_message_goes_on_where_it_stopped_after_a_lost_connection(self):
        server = self.server(pong=lambda n: n > 0)
        self.tree.start('--irc', '127.0.0.1:%d' % server.port)
        until('the join', lambda: server.lines(0, 'JOIN'))
        words = ' '.join('w%d' % i for i in range(1500))
        self.tree.command('PRIVMSG #wicker :' + words)
        until('the PING after the first pieces', lambda: server.lines(0, 'PING :wicker'))
        first = server.lines(0, 'PRIVMSG')
        self.assertTrue(first)
        server.drop(0)
        until('the rest', lambda: len(server.heard) > 1 and
              ' '.join(l.split(' :', 1)[1] for l in first + server.lines(1, 'PRIVMSG')) == words)
        until('the file to go', lambda: not os.listdir(os.path.join(self.tree.net, 'outq')))
        self.assertEqual(self.texts('PRIVMSG'), first + server.lines(1, 'PRIVMSG'))
        self.assertEqual(len(self.texts('-!- split a ')), 1)

    def test_servers_are_tried_in_turn(self):
        server = self.server()
        nothing = free_port()
        self.tree.start('--irc', '127.0.0.1:%d,127.0.0.1:%d' % (nothing, server.port))
        until('the registration', lambda: self.texts('-!- registered'))
        self.assertEqual(self.texts('-!- '), [
            '-!- connection to 127.0.0.1:%d: connection refused; trying again in 2 s' % nothing,
            '-!- local time is ' + self.texts('-!- local time is ')[0][18:],
            '-!- connected to 127.0.0.1:%d' % server.port,
            '-!- registered with 127.0.0.1:%d as demo' % server.port])

    def test_a_pinned_fingerprint_trusts_a_self_signed_server_and_no_other(self):
        ctx, cert, fingerprint = tls_context(self.tmp.name)
        server = self.server(tls=ctx)
        colons = ':'.join(fingerprint[i:i + 2] for i in range(0, 64, 2)).upper()
        self.tree.start('--irc', '127.0.0.1:%d' % server.port, '--tls', '--tls-fingerprint', colons)
        until('the registration', lambda: self.texts('-!- registered'))
        other = Tree()
        try:
            other.start('--irc', '127.0.0.1:%d' % server.port, '--tls',
                        '--tls-fingerprint', '00' * 32)
            until('the refusal', lambda: [t for t in other.texts() if t.startswith('-!- ')])
            self.assertRegex(other.texts()[0], r'^-!- connection to 127\.0\.0\.1:\d+: '
                                               r'certificate refused: self-signed certificate; '
                                               r'trying again in 2 s$')
        finally:
            other.close()

    def test_sasl_external_logs_in_with_the_client_certificate(self):
        ctx, cert, _ = tls_context(self.tmp.name)
        client = os.path.join(self.tmp.name, 'client')
        os.mkdir(client)
        ccert, ckey = ircd.make_certificate(client)
        os.chmod(ckey, 0o600)
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(ccert)
        server = self.server(tls=ctx, caps='sasl=EXTERNAL')
        args = ['--irc', '127.0.0.1:%d' % server.port, '--tls', '--ca-file', cert,
                '--tls-cert', ccert, '--tls-key', ckey, '--sasl-external']
        self.tree.start(*args)
        until('the registration', lambda: self.texts('-!- registered'))
        self.assertEqual(server.peercerts[0], ssl.PEM_cert_to_DER_cert(open(ccert).read()))
        self.assertEqual(server.lines(0, 'AUTHENTICATE'), ['AUTHENTICATE EXTERNAL', 'AUTHENTICATE +'])
        self.assertEqual(server.lines(0, 'CAP END'), ['CAP END'])
        # A key that others may read is no secret: the process will not start.
        os.chmod(ckey, 0o644)
        r = subprocess.run([PROGRAM, *args, self.tmp.name + '/net'],
                           capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertIn(ckey + ': others may read it (mode 0644', r.stderr)

    def test_log_files_are_0640_with_the_web_group(self):
        server = self.server()
        group = grp.getgrgid(os.getegid() if os.geteuid() else 1)  # root: daemon's group
        net = os.path.join(self.tree.site, 'networks', 'fresh')
        p = subprocess.Popen([PROGRAM, '--irc', '127.0.0.1:%d' % server.port,
                              '--web-group', group.gr_name, net], stderr=subprocess.PIPE)
        self.tree.procs.append(p)
        until('the registration', lambda: server.lines(0, 'JOIN'))
        for name, mode in (('log.000001', 0o100640), ('outq', 0o42770), ('.', 0o42750)):
            st = os.lstat(os.path.join(net, name))
            self.assertEqual((oct(st.st_mode), st.st_gid), (oct(mode), group.gr_gid), name)
        self.assertEqual(os.readlink(os.path.join(net, 'current')), 'log.000001')
        r = subprocess.run([PROGRAM, '--irc', '127.0.0.1:1',
                            '--web-group', 'no-such-group-here', net + '2'],
                           capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertIn('web-group no-such-group-here: no such group', r.stderr)
        self.assertFalse(os.path.exists(net + '2'))

    def test_the_process_ends_when_its_directory_goes(self):
        for remove in (lambda net: os.rename(net, net + '.old'), shutil.rmtree):
            server = self.server()
            tree = Tree()
            try:
                p = tree.start('--irc', '127.0.0.1:%d' % server.port)
                until('the registration', lambda: server.lines(0, 'JOIN'))
                remove(tree.net)
                self.assertEqual(p.wait(20), 1)
                until('the goodbye', lambda: server.lines(0, 'QUIT'))
                self.assertRegex(p.err.text(), r'(the network directory|outq/ of) \S+ was removed '
                                               r'or moved away')
            finally:
                tree.close()


if __name__ == '__main__':
    unittest.main()
