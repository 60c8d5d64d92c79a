#!/usr/bin/python3
"""The connection process against real IRC servers on loopback, over TLS
with a certificate made for the test: ngircd with a server password, and
InspIRCd with Atheme for SASL and echo-message."""

import base64
import os
import tempfile
import unittest

import ircd
from support import Tree, secret_file, until

SERVER_PASSWORD = 'server-secret-pw'
SASL_PASSWORD = 'sasl-secret-pw'


def log_bytes(tree):
    return b''.join(open(os.path.join(tree.net, n), 'rb').read()
                    for n in os.listdir(tree.net) if n.startswith('log.'))


class Ngircd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='wicker-ngircd.')
        cls.cert, cls.key = ircd.make_certificate(cls.tmp.name)
        cls.password = secret_file(cls.tmp.name, 'password', SERVER_PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.server = ircd.Ngircd(tempfile.mkdtemp(dir=self.tmp.name), self.cert, self.key,
                                  password=SERVER_PASSWORD)
        self.server.start()
        self.tree = Tree()
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.tree.close()
        self.server.stop()

    def connect(self, *more):
        return self.tree.start('--irc', '127.0.0.1:%d' % self.server.tls_port, '--tls',
                               '--ca-file', self.cert, '--password-file', self.password,
                               '--channel', '#wicker', *more)

    def client(self, nick):
        c = ircd.Client(self.server.port, nick, password=SERVER_PASSWORD)
        self.clients.append(c)
        c.expect(' 001 ')
        return c

    def logged(self, what, test):
        return until(what, lambda: [t for t in self.tree.texts() if test(t)])

    def test_a_certificate_the_system_does_not_trust_is_refused(self):
        self.tree.start('--irc', '127.0.0.1:%d' % self.server.tls_port, '--tls',
                        '--password-file', self.password)
        [note] = self.logged('the refusal', lambda t: t.startswith('-!- '))
        self.assertRegex(note, r'^-!- connection to 127\.0\.0\.1:\d+: certificate refused: '
                               r'self-signed certificate; trying again in 2 s$')
        # Nothing went to a server it could not trust, the password least.
        self.assertEqual(self.tree.texts(), [note])

    def test_tls_and_a_server_password_that_the_log_never_holds(self):
        proc = self.connect()
        self.logged('the join', lambda t: t.startswith(':demo!') and 'JOIN' in t)
        carol = self.client('carol')
        carol.send('JOIN #wicker')
        carol.expect('366')
        self.tree.command('PRIVMSG #wicker :over TLS')
        carol.expect(':demo!', 'PRIVMSG #wicker :over TLS')
        texts = self.tree.texts()
        self.assertEqual(texts[:4], ['PASS ***', 'CAP LS 302', 'NICK demo', 'USER demo 0 * :wicker'])
        self.assertIn('PRIVMSG #wicker :over TLS', texts)
        self.assertNotIn(SERVER_PASSWORD.encode(), log_bytes(self.tree))
        self.assertNotIn(SERVER_PASSWORD, proc.err.text())

    def test_a_restarted_server_is_connected_to_again(self):
        self.connect()
        self.logged('the join', lambda t: t.startswith(':demo!') and 'JOIN' in t)
        self.server.restart()
        self.logged('the second join', lambda t: t.startswith(':demo!') and 'JOIN' in t
                    and len([x for x in self.tree.texts() if ' 001 demo ' in x]) == 2)
        notes = [t for t in self.tree.texts() if t.startswith('-!- connection to ')]
        self.assertRegex(notes[0], r'^-!- connection to 127\.0\.0\.1:\d+: closed by the server; '
                                   r'trying again in 2 s$')
        carol = self.client('carol')
        self.tree.command('PRIVMSG carol :back again')
        carol.expect(':demo!', 'PRIVMSG carol :back again')

    def test_the_log_rotates_by_size_while_streams_follow_it(self):
        self.connect('--rotate-size', '1k')
        self.logged('the join', lambda t: t.startswith(':demo!') and 'JOIN' in t)
        stream = self.tree.stream()
        carol = self.client('carol')
        carol.send('JOIN #wicker')
        carol.expect('366')
        said = ['PRIVMSG #wicker :line %d of the rotation test' % i for i in range(40)]
        for line in said:
            carol.send(line)
        last = said[-1]
        self.logged('every line', lambda t: t.endswith(last))
        lines = self.tree.log()
        heard = [l for l in lines if ':carol!' in l and ' PRIVMSG ' in l]
        self.assertEqual([l.split(' ', 3)[3] for l in heard], said)
        files = sorted(n for n in os.listdir(self.tree.net) if n.startswith('log.'))
        self.assertGreater(len(files), 2)
        for name in files[:-1]:
            with open(os.path.join(self.tree.net, name), 'rb') as f:
                self.assertRegex(f.read().decode().splitlines()[-1], r'^\S+ \S+ NEXTLOG log\.\d+$')
        self.assertEqual(os.readlink(os.path.join(self.tree.net, 'current')), files[-1])
        until('the stream', lambda: last in stream.out.text())
        data = [l[6:] for l in stream.out.text().split('\n') if l.startswith('data: ')]
        self.assertEqual([l for l in data if ':carol!' in l and ' PRIVMSG ' in l], heard)


class Inspircd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='wicker-inspircd.')
        cls.cert, key = ircd.make_certificate(cls.tmp.name)
        cls.server = ircd.Inspircd(cls.tmp.name, cls.cert, key)
        cls.server.start()
        cls.server.register('wanda', SASL_PASSWORD)
        cls.good = secret_file(cls.tmp.name, 'good', SASL_PASSWORD)
        cls.bad = secret_file(cls.tmp.name, 'bad', 'not-the-password')

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.tree = Tree()

    def tearDown(self):
        self.tree.close()

    def start(self, nick, password_file):
        return self.tree.start('--irc', '127.0.0.1:%d' % self.server.tls_port, '--tls',
                               '--ca-file', self.cert, '--nick', nick, '--channel', '#wicker',
                               '--sasl-user', 'wanda', '--sasl-password-file', password_file)

    def test_sasl_plain_and_echo_message_with_no_password_in_the_log(self):
        proc = self.start('wanda', self.good)
        until('the join', lambda: any(t.startswith(':wanda!') and 'JOIN' in t
                                      for t in self.tree.texts()))
        self.tree.command('PRIVMSG #wicker :echoed once')
        until('the echo', lambda: any(t.startswith(':wanda!') and t.endswith('PRIVMSG #wicker :echoed once')
                                      for t in self.tree.texts()))
        texts = self.tree.texts()
        # The server's prompt comes with no source either.
        sent = [t for t in texts if not t.startswith((':', '-!- ')) and t != 'AUTHENTICATE :+']
        self.assertEqual(sent[:7], ['CAP LS 302', 'NICK wanda', 'USER wanda 0 * :wicker',
                                    'CAP REQ :echo-message sasl away-notify account-notify '
                                    'extended-join', 'AUTHENTICATE PLAIN',
                                    'AUTHENTICATE ***', 'CAP END'])
        self.assertTrue([t for t in texts if ' 903 wanda ' in t])
        self.assertTrue([t for t in texts if ' ACK :echo-message sasl' in t])
        self.assertEqual(sent[-1], 'PRIVMSG #wicker :echoed once')
        payload = base64.b64encode(b'wanda\0wanda\0' + SASL_PASSWORD.encode())
        for secret in (SASL_PASSWORD.encode(), payload):
            self.assertNotIn(secret, log_bytes(self.tree))
            self.assertNotIn(secret.decode(), proc.err.text())

    def test_a_refused_sasl_login_is_said_and_the_connection_goes_on(self):
        self.start('wanda2', self.bad)
        until('the join', lambda: any(t.startswith(':wanda2!') and 'JOIN' in t
                                      for t in self.tree.texts()))
        texts = self.tree.texts()
        self.assertIn('-!- SASL authentication as wanda failed', texts)
        self.assertTrue([t for t in texts if ' 904 wanda2 ' in t])
        self.assertNotIn(b'not-the-password', log_bytes(self.tree))


if __name__ == '__main__':
    unittest.main()
