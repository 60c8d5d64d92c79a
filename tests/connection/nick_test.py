#!/usr/bin/python3
"""A nick taken at registration, on servers with short nicks: ircd-hybrid
(NICKLEN 15, with MONITOR) and ngircd (NICKLEN 9, without). The process
tries a few nicks that fit, registers under one, and takes the wanted nick
back once its holder leaves."""

import re
import unittest

import ircd
import peers
from support import until


class TakenNick(peers.OnServer):
    """make_server(directory) gives the server; WATCH is the command the
    process must watch the wanted nick with."""

    def test_a_taken_nick_falls_back_within_nicklen_and_is_taken_back(self):
        n = self.NICKLEN
        wanted = ('wickerwanted' * 2)[:n]
        # The wanted nick and its first fallback, so it must go further.
        holder = self.client(wanted)
        self.client(wanted[:n - 1] + '_', '127.0.0.3')
        self.tree.start('--irc', '127.0.0.1:%d' % self.server.port, '--nick', wanted,
                        '--channel', '')
        [welcome] = until('the registration', lambda: [t for t in self.tree.texts() if ' 001 ' in t],
                          seconds=60)
        nick = welcome.split(' ')[2]
        texts = self.tree.texts()
        tries = [t[5:] for t in texts[:texts.index(welcome)] if t.startswith('NICK ')]
        self.assertLessEqual(len(tries), 10)
        self.assertEqual(tries[-1], nick)
        for tried in tries:
            self.assertLessEqual(len(tried), n, tries)
        self.assertNotIn(nick, (wanted, wanted[:n - 1] + '_'))

        holder.send('QUIT :done')
        until('the nick taken back', lambda: [t for t in self.tree.texts()
                                               if t.startswith(':%s!' % nick) and
                                               re.search(' NICK :?%s$' % wanted, t)], seconds=150)
        texts = self.tree.texts()
        self.assertTrue([t for t in texts if t.upper().startswith(self.WATCH) and wanted in t], texts)


class Hybrid(TakenNick, unittest.TestCase):
    NICKLEN, WATCH = 15, 'MONITOR + '

    def make_server(self, directory):
        server = peers.Hybrid(directory)
        self.assertEqual(server.nicklen, self.NICKLEN)
        return server


class Ngircd(TakenNick, unittest.TestCase):
    NICKLEN, WATCH = 9, 'ISON '

    def make_server(self, directory):
        cert, key = ircd.make_certificate(directory)
        return ircd.Ngircd(directory, cert, key)


if __name__ == '__main__':
    unittest.main()
