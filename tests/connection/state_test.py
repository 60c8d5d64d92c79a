#!/usr/bin/python3
"""Every log file after the first starts with the state of the network, so
a page that starts reading there needs no older file: after a rotation by
SIGUSR1, by size and by lines, the new file's head alone gives the own nick,
the server's settings, the channel with its topic, nick list and modes, who
is away, accounts and read markers. The head is read here by a reader of
the test's own, as the contract describes it, not by the page."""

import os
import signal
import tempfile
import unittest

import ircd
from support import Tree, secret_file, until

SASL_PASSWORD = 'state-test-pw'


def head(tree, name):
    """The texts of a file's head: its PREVLOG line, then what STATE holds."""
    with open(os.path.join(tree.net, name), encoding='utf-8') as f:
        texts = [l[20:] for l in f.read().split('\n')[:-1]]
    end = texts.index('STATE END')
    assert texts[0].startswith('PREVLOG log.'), texts[0]
    assert all(t.startswith('STATE ') for t in texts[1:end]), texts[:end]
    return texts[0], [t[6:] for t in texts[1:end]]


def read(lines):
    """What the lines of a head tell, applied as the contract says a page
    applies received lines."""
    known = {'nick': None, 'settings': [], 'channels': {}, 'away': {}, 'accounts': {},
             'markers': {}, 'notes': []}
    for line in lines:
        if line.startswith('-!- '):
            known['notes'].append(line)
            continue
        words = line.split(' ')
        source, cmd, args = words[0][1:], words[1], words[2:]
        nick = source.split('!')[0]
        trailing = line.split(' :', 1)[1] if ' :' in line else None
        if cmd.isdigit():
            known['nick'] = args[0]
        if cmd == '005':
            known['settings'] += args[1:-1]
        elif cmd == 'JOIN':
            known['channels'][args[0]] = {'nicks': {}, 'topic': None, 'modes': None}
        elif cmd == '332':
            known['channels'][args[1]]['topic'] = trailing
        elif cmd == '353':
            for entry in trailing.split(' '):
                bare = entry.lstrip('~&@%+')
                known['channels'][args[2]]['nicks'][bare] = entry[:len(entry) - len(bare)]
        elif cmd == '324':
            known['channels'][args[1]]['modes'] = ' '.join(args[2:])
        elif cmd == 'AWAY':
            known['away'][nick] = trailing
        elif cmd == 'ACCOUNT':
            known['accounts'][nick] = args[0]
        elif cmd == 'MARKREAD':
            known['markers'][args[0]] = args[1]
    return known


class State(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='wicker-state.')
        cls.cert, key = ircd.make_certificate(cls.tmp.name)
        cls.server = ircd.Inspircd(cls.tmp.name, cls.cert, key)
        cls.server.start()
        cls.server.register('wanda', SASL_PASSWORD)
        cls.server.register('carol', SASL_PASSWORD)
        cls.password = secret_file(cls.tmp.name, 'password', SASL_PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def files(self, tree):
        return sorted(n for n in os.listdir(tree.net) if n.startswith('log.'))

    def check(self, rotate, *options):
        tree = Tree()
        carol = None
        try:
            proc = tree.start('--irc', '127.0.0.1:%d' % self.server.tls_port, '--tls',
                              '--ca-file', self.cert, '--nick', 'wanda', '--channel', '#state',
                              '--sasl-user', 'wanda', '--sasl-password-file', self.password,
                              *options)
            until('the join', lambda: any(' 366 wanda #state ' in t for t in tree.texts()))
            carol = ircd.Client(self.server.port, 'carol')
            carol.expect(' 001 ')
            carol.send('PRIVMSG NickServ :IDENTIFY carol ' + SASL_PASSWORD)
            carol.expect('You are now logged in')
            carol.send('JOIN #state')
            carol.expect('366')
            tree.command('TOPIC #state :what the state holds')
            tree.command('MODE #state +k sekrit')
            tree.command('MODE #state +v carol')
            tree.command('MARKREAD #state timestamp=2024-05-01T08:01:05.000Z')
            carol.send('AWAY :at lunch')
            until('all of it', lambda: any('MARKREAD #state' in t for t in tree.texts()) and
                  any(' AWAY :at lunch' in t for t in tree.texts()) and
                  any(' MODE #state +v' in t and t.endswith('carol') for t in tree.texts()))
            before = self.files(tree)
            rotate(tree, proc, carol)
            until('a new file', lambda: len(self.files(tree)) > len(before))
            newest = self.files(tree)[-1]
            prev, state = head(tree, newest)
            self.assertEqual(prev, 'PREVLOG ' + self.files(tree)[-2])
            known = read(state)
            self.assertRegex(known['notes'][0], r'^-!- local time is UTC[+-]\d\d:\d\d$')
            self.assertRegex(known['notes'][1], r'^-!- registered with 127\.0\.0\.1:\d+ as wanda '
                                                r'\(since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\)$')
            self.assertEqual(known['nick'], 'wanda')
            self.assertIn('NETWORK=wickertest', known['settings'])
            chan = known['channels']['#state']
            self.assertEqual(chan['nicks'], {'wanda': '@', 'carol': '+'})
            self.assertEqual(chan['topic'], 'what the state holds')
            self.assertRegex(chan['modes'], r'^\+\w*k\w* sekrit$')
            self.assertEqual(known['away'], {'carol': 'at lunch'})
            self.assertEqual(known['accounts'], {'carol': 'carol', 'wanda': 'wanda'})
            self.assertEqual(known['markers'], {'#state': 'timestamp=2024-05-01T08:01:05.000Z'})
            self.assertEqual(os.readlink(os.path.join(tree.net, 'current')), newest)
        finally:
            if carol:
                carol.close()
            tree.close()

    def test_a_rotation_by_sigusr1(self):
        self.check(lambda tree, proc, carol: os.kill(proc.pid, signal.SIGUSR1))

    def say(self, tree, carol):
        for i in range(40):
            carol.send('PRIVMSG #state :line %d to fill the file' % i)

    def test_a_rotation_by_size(self):
        self.check(lambda tree, proc, carol: self.say(tree, carol), '--rotate-size', '6k')

    def test_a_rotation_by_lines(self):
        self.check(lambda tree, proc, carol: self.say(tree, carol), '--rotate-lines', '60')


if __name__ == '__main__':
    unittest.main()
