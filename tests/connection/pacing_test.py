#!/usr/bin/python3
"""Pacing against servers that drop a client which sends faster than they
read: ircd-hybrid (a recvq of 2,560 bytes), InspIRCd with its example
connect class (a penalty threshold of 10, one command a second, fakelag,
and the same recvq) and ngircd, each as shipped. Commands that waited in
outq/ and a paste typed into the page arrive whole and in order, on one
connection; a POST far beyond 32 pieces goes nowhere."""

import sys
import time
import unittest

import ircd
import peers
from peers import post, said

WORDS = 'the quick brown fox jumps over the lazy dog and then some more words '


def paste_line(i):
    # About as long as the page's pieces of a long line.
    return ('paste %03d ' % i + WORDS * 5)[:380].rstrip()


class Paced(peers.OnServer):
    """What each server's case does; make_server(directory) gives its server."""

    def start(self, carol):
        self.tree.start('--irc', '127.0.0.1:%d' % self.server.port, '--nick', 'paster',
                        '--channel', '#paste')
        carol.expect(':paster!', ' JOIN ', '#paste', seconds=60)

    def assertOneConnection(self):
        texts = self.tree.texts()
        why = [t for t in texts if t.startswith(('-!- ', 'USER ')) or ' ERROR ' in t]
        self.assertEqual(len([t for t in texts if t.startswith('USER ')]), 1, why)
        self.assertFalse([t for t in texts if t.startswith('-!- connection to ') or ' ERROR ' in t])

    def test_waiting_commands_and_a_paste_arrive_whole_in_order_on_one_connection(self):
        carol = self.client('carol')
        carol.send('JOIN #paste')
        carol.expect(' 366 ')
        waiting = ['waiting %02d ' % i + WORDS.strip() for i in range(50)]
        for text in waiting:
            self.tree.command('PRIVMSG carol :' + text)
        self.start(carol)
        carol.expect('PRIVMSG carol :' + waiting[-1], seconds=240)
        self.assertEqual(said(carol, 'paster', 'carol'), waiting)

        lines = [paste_line(i) for i in range(100)]
        began = time.monotonic()
        for text in lines:
            post(self.tree, '#paste', text)
        carol.expect('PRIVMSG #paste :' + lines[-1], seconds=300)
        took = time.monotonic() - began
        self.assertEqual(said(carol, 'paster', '#paste'), lines)
        self.assertOneConnection()
        print('\n%s: 100 lines of %d bytes in %.1f s' % (self.NAME, len(lines[0]), took),
              file=sys.stderr)

    def test_a_message_beyond_32_pieces_is_refused_and_a_shorter_one_goes_whole(self):
        carol = self.client('carol')
        carol.send('JOIN #paste')
        carol.expect(' 366 ')
        self.start(carol)
        huge = (WORDS * ((10 << 20) // len(WORDS)))[:(10 << 20) - 400]
        too_long = (WORDS * 1000)[:60000]
        fits = (WORDS * 60)[:4000].strip()
        for text in (huge, too_long, fits, 'after them'):
            post(self.tree, '#paste', text)
        carol.expect('PRIVMSG #paste :after them', seconds=120)
        heard = said(carol, 'paster', '#paste')
        self.assertTrue(peers.rejoins(heard[:-1], fits), heard)
        self.assertOneConnection()
        # Nothing else was sent, and each refusal has its note.
        self.assertEqual([t for t in self.tree.texts() if t.startswith('PRIVMSG #paste ')],
                         ['PRIVMSG #paste :' + t for t in heard])
        self.assertEqual(len([r for r in peers.remarks(self.tree) if 'split' not in r]), 2)


class Hybrid(Paced, unittest.TestCase):
    NAME = 'ircd-hybrid'

    def make_server(self, directory):
        return peers.Hybrid(directory)


class StrictInspircd(Paced, unittest.TestCase):
    NAME = 'InspIRCd, strict'

    def make_server(self, directory):
        cert, key = ircd.make_certificate(directory)
        return ircd.Inspircd(directory, cert, key, connect=peers.STRICT)


class Ngircd(Paced, unittest.TestCase):
    NAME = 'ngircd'

    def make_server(self, directory):
        cert, key = ircd.make_certificate(directory)
        return ircd.Ngircd(directory, cert, key)


if __name__ == '__main__':
    unittest.main()
