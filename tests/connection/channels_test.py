#!/usr/bin/python3
"""Channels across a reconnect, against InspIRCd: the process's connection
goes through a relay that the test cuts, while the channels stay on the
server. Keys are kept, and a rejoin of many channels goes in JOIN lines
that fit."""

import re
import unittest

import ircd
import peers
from support import Tree, until


class Channels(peers.SharedServer, unittest.TestCase):
    SERVER = ircd.Inspircd

    def setUp(self):
        self.tree = Tree()
        self.relay = peers.Relay(self.server.port)
        self.carol = ircd.Client(self.server.port, 'carol')
        self.carol.expect(' 001 ')

    def tearDown(self):
        self.carol.close()
        self.tree.close()
        self.relay.close()

    def start(self, *args):
        return self.tree.start('--irc', '127.0.0.1:%d' % self.relay.port, '--nick', 'keeper', *args)

    def joins(self):
        """The channels of the server's JOIN lines for the process, by
        connection."""
        runs, texts = [], self.tree.texts()
        for t in texts:
            if t.startswith('USER '):
                runs.append([])
            elif runs and (m := re.match(r':keeper!\S+ JOIN :?(\S+)', t)):
                runs[-1].append(m.group(1))
        return runs

    def reconnect(self, count):
        self.relay.cut()
        until('the rejoin', lambda: len(self.joins()) == 2 and len(self.joins()[1]) == count,
              seconds=60)

    def test_keys_from_a_join_and_from_a_mode_are_used_on_the_rejoin(self):
        carol = self.carol
        carol.send('JOIN #keyed')
        carol.send('MODE #keyed +k given-key')
        carol.send('JOIN #open')
        carol.expect('MODE #keyed +k')
        self.start('--channel', '#open')
        carol.expect(':keeper!', 'JOIN', '#open')
        self.tree.command('JOIN #keyed given-key')
        carol.expect(':keeper!', 'JOIN', '#keyed')
        carol.send('MODE #open +k later-key')
        until('the key', lambda: [t for t in self.tree.texts() if 'MODE #open +k' in t])

        self.reconnect(2)
        self.assertEqual(sorted(self.joins()[1]), ['#keyed', '#open'])
        self.assertFalse([t for t in self.tree.texts() if ' 475 ' in t])

    def test_a_rejoin_of_many_channels_goes_in_lines_that_fit(self):
        # Twenty long names: more than two IRC lines' worth.
        names = ['#%02d-%s' % (i, 'x' * 45) for i in range(20)]
        self.start('--channels', ','.join(names))
        until('the joins', lambda: self.joins() and len(self.joins()[0]) == len(names), seconds=60)
        self.reconnect(len(names))
        for run in self.joins():
            self.assertEqual(sorted(run), names)
        sent = [t for t in self.tree.texts() if t.startswith('JOIN ')]
        self.assertGreater(len(sent), 2)
        for line in sent:
            self.assertLessEqual(len(line.encode()) + 2, 512, line)


if __name__ == '__main__':
    unittest.main()
