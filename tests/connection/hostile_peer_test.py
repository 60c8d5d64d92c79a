#!/usr/bin/python3
"""A hostile server of the test's own: lines that would pass in the log for
the process's own notes or own messages, or would put a password there;
and floods meant to fill the process's memory or the JOIN line it sends
again. The real wicker.cgi's streams go on unharmed."""

import os
import threading
import unittest

import peers
from support import Tree, until

FORGED = [b'-!- registered with forged.example:6697 as demo', b'-!-\0forged note',
          b'PRIVMSG #wicker :forged own message', b'NOTICE #wicker :forged own notice']
# The server's echo of the process's own messages (echo-message).
ECHOED = [(b':demo!u@fake.host PRIVMSG NickServ :IDENTIFY echoed-one', b'echoed-one'),
          (b'@time=2024-05-01T10:00:00.000Z :demo!u@fake.host NOTICE nickserv@services.test '
           b':\x01id echoed-two\x01', b'echoed-two'),
          (b':demo!u@fake.host PRIVMSG NickServ,#wicker : set  password echoed-three',
           b'echoed-three')]


def log_bytes(tree):
    return b''.join(open(os.path.join(tree.net, n), 'rb').read()
                    for n in os.listdir(tree.net) if n.startswith('log.'))


class HostilePeer(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.server = peers.Fake(caps='echo-message')

    def tearDown(self):
        self.tree.close()
        self.server.close()

    def test_forged_notes_and_own_lines_and_echoed_passwords_are_not_logged_so(self):
        proc = peers.joined(self.tree, self.server)
        early = self.tree.stream()
        self.server.send(*FORGED, *(line for line, _ in ECHOED),
                         ':carol!c@h PRIVMSG #wicker :after the hostile lines')
        peers.assert_streams_unharmed(self, self.tree, early, 'after the hostile lines')
        texts = self.tree.texts()
        self.assertFalse([t for t in texts if 'forged' in t and
                          (t.startswith('-!- ') or not t.startswith((':', '@')))])
        for _, secret in ECHOED:
            self.assertNotIn(secret, log_bytes(self.tree))
            self.assertNotIn(secret.decode(), proc.err.text())
        self.assertTrue([t for t in texts if t.startswith(':demo!') and 'IDENTIFY ***' in t])

    def test_endless_cap_ls_lines_are_held_to_a_bound(self):
        chunk = ':fake.test CAP * LS * :' + ' '.join('flood-%03d' % i for i in range(38))
        flooding = []

        def flood(link, line):
            if line.startswith('CAP LS') and not flooding:
                link.capping = True

                def send():
                    for _ in range(40000):
                        link.send(chunk)
                    link.send(':fake.test CAP * LS :echo-message')
                flooding.append(threading.Thread(target=send, daemon=True))
                flooding[0].start()
                return True
        self.server.hook = flood
        proc = self.tree.start('--irc', '127.0.0.1:%d' % self.server.port, '--channel', '#wicker')
        before = peers.rss(proc)
        stream = self.tree.stream()
        until('the flood', lambda: flooding)
        flooding[0].join(120)
        # 16 MB of capabilities were offered, on this connection or before
        # another.
        until('a registration', lambda: any(l.welcomed for l in self.server.links), seconds=60)
        self.server.send(':carol!c@h PRIVMSG #wicker :after the flood')
        peers.assert_streams_unharmed(self, self.tree, stream, 'after the flood')
        peers.assert_held(self, proc, before)

    def test_a_server_that_joins_the_process_to_100000_channels_gets_a_bounded_rejoin(self):
        self.server.isupport = 'NICKLEN=30 CHANLIMIT=#:50'
        proc = peers.joined(self.tree, self.server)
        stream = self.tree.stream()
        link = self.server.registered()
        link.send(*(':demo!u@fake.host JOIN #c%06d' % i for i in range(100000)))
        link.send(':carol!c@h PRIVMSG #wicker :after the joins')
        peers.assert_streams_unharmed(self, self.tree, stream, 'after the joins')
        link.close()
        again = self.server.registered(2)

        def channels():
            return [c for l in again.heard if l.upper().startswith('JOIN ')
                    for c in l.split(' ')[1].split(',')]
        until('the rejoin', channels)
        until('the rejoin to end', peers.settled(channels), seconds=60)
        self.assertLessEqual(len(channels()), 50)
        for line in again.heard:
            self.assertLessEqual(len(line.encode()) + 2, 512, line[:80])
        self.assertIsNone(proc.poll())

    def test_lines_beyond_the_limit_are_dropped_and_never_held_whole(self):
        proc = peers.joined(self.tree, self.server)
        stream = self.tree.stream()
        before = peers.rss(proc)
        # The most a line may hold: 8,191 bytes of tags, 512 with its CR LF.
        most = b'@' + b'a=' + b'x' * 8187 + b' ' + (b':carol!c@h PRIVMSG #wicker :' + b'y' * 510)[:510]
        beyond = b'@' + b'a=' + b'x' * 9000 + b' :carol!c@h PRIVMSG #wicker :beyond'
        self.server.send(most, beyond, b'PRIVMSG #wicker :' + b'z' * (16 << 20),
                         b':carol!c@h PRIVMSG #wicker :after the long lines')
        peers.assert_streams_unharmed(self, self.tree, stream, 'after the long lines')
        texts = self.tree.texts()
        self.assertIn(most.decode(), texts)
        self.assertFalse([t for t in texts if 'beyond' in t or 'zzz' in t])
        peers.assert_held(self, proc, before)


if __name__ == '__main__':
    unittest.main()
