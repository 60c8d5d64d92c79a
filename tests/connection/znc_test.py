#!/usr/bin/python3
"""Through ZNC, a bouncer in front of ngircd, logged in to with the server
password "user/network:password": what was said while the process was
away is played back with its server times, in a batch, every line of it;
and what the process sends arrives whole and in order."""

import os
import re
import tempfile
import unittest

import ircd
import peers
from support import Tree, secret_file, until


class Znc(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix='wicker-znc.')
        os.chmod(self.tmp.name, 0o755)  # for servers that run as nobody
        cert, key = ircd.make_certificate(self.tmp.name)
        self.ircd = ircd.Ngircd(tempfile.mkdtemp(dir=self.tmp.name), cert, key)
        self.ircd.start()
        self.znc = peers.Znc(tempfile.mkdtemp(dir=self.tmp.name), self.ircd.port)
        self.tree = Tree()
        self.carol = ircd.Client(self.ircd.port, 'carol')

    def tearDown(self):
        self.carol.close()
        self.tree.close()
        self.znc.stop()
        self.ircd.stop()
        self.tmp.cleanup()

    def test_the_playback_comes_timed_in_a_batch_and_nothing_is_lost_either_way(self):
        carol = self.carol
        carol.expect(' 001 ')
        carol.send('JOIN #wicker')
        carol.expect(' 366 ')
        self.znc.start()
        carol.expect(':wanda!', 'JOIN', '#wicker', seconds=60)
        away = ['while you were away %02d' % i for i in range(20)]
        for text in away:
            carol.send('PRIVMSG #wicker :' + text)
        # The server answers in order: by its PONG, ZNC has every line.
        carol.send('PING :all-said')
        carol.expect('PONG', 'all-said', seconds=60)

        login = secret_file(self.tmp.name, 'znc-login', self.znc.login)
        self.tree.start('--irc', '127.0.0.1:%d' % self.znc.port, '--nick', 'wanda',
                        '--password-file', login, '--channel', '#wicker')
        until('the playback', lambda: [t for t in self.tree.texts() if away[-1] in t], seconds=60)
        texts = self.tree.texts()
        [opened] = [t for t in texts if re.search(r' BATCH \+\S+ znc\.in/playback #wicker$', t)]
        batch = re.search(r'BATCH \+(\S+)', opened).group(1)
        played = [t for t in texts if ' PRIVMSG #wicker :while you were away ' in t]
        self.assertEqual([t.rsplit(' :', 1)[1] for t in played], away)
        for t in played:
            tags = dict(kv.partition('=')[::2] for kv in t[1:].split(' ', 1)[0].split(';'))
            self.assertRegex(tags.get('time', ''), r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$', t)
            self.assertEqual(tags.get('batch'), batch, t)
        until('the batch end', lambda: [t for t in self.tree.texts() if t.endswith(' BATCH -' + batch)])
        self.assertNotIn(self.znc.login.rsplit(':', 1)[1], '\n'.join(self.tree.texts()))

        sent = ['through the bouncer %02d' % i for i in range(30)]
        for text in sent:
            self.tree.command('PRIVMSG #wicker :' + text)
        carol.expect('PRIVMSG #wicker :' + sent[-1], seconds=90)
        self.assertEqual(peers.said(carol, 'wanda', '#wicker'), sent)


if __name__ == '__main__':
    unittest.main()
