#!/usr/bin/python3
"""Long messages through a server that cuts what it passes on at 512
bytes, its `:nick!user@host ` in front included (ngircd does): each piece
the process sends still fits after that, cut at a character boundary, and
an action is wrapped again in each piece. Joined again, the pieces that
the other client gets give back the text."""

import unittest

import ircd
import peers
from peers import post, rejoins, said
from support import Tree

ACTION = '\x01ACTION '

CASES = [
    # Fits an IRC line alone, but not once the server adds the source.
    ('words', 'words that fill a line ' * 21),
    ('no space', 'é日本語🙂' * 120),
    ('action', '/me ' + 'waves at everyone, ça va? 日本語 ' * 40),
]


class Split(peers.SharedServer, unittest.TestCase):
    SERVER = ircd.Ngircd

    def test_pieces_fit_after_the_source_and_give_back_the_text(self):
        tree = Tree()
        carol = ircd.Client(self.server.port, 'carol')
        try:
            carol.expect(' 001 ')
            carol.send('JOIN #split')
            carol.expect(' 366 ')
            tree.start('--irc', '127.0.0.1:%d' % self.server.port, '--nick', 'splitter',
                       '--channel', '#split')
            carol.expect(':splitter!', 'JOIN')
            for name, text in CASES:
                with self.subTest(name):
                    text = text.strip()
                    post(tree, '#split', text)
                    post(tree, '#split', 'after ' + name)
                    carol.expect('PRIVMSG #split :after ' + name, seconds=60)
                    pieces = said(carol, 'splitter', '#split')[:-1]
                    del carol.lines[:]
                    self.assertGreater(len(pieces), 1)
                    for p in pieces:
                        self.assertNotIn('\ufffd', p)
                    if text.startswith('/me '):
                        text = text[4:]
                        for p in pieces:
                            self.assertTrue(p.startswith(ACTION) and p.endswith('\x01'), p)
                        pieces = [p[len(ACTION):-1] for p in pieces]
                    self.assertTrue(rejoins(pieces, text), pieces)
        finally:
            carol.close()
            tree.close()


if __name__ == '__main__':
    unittest.main()
