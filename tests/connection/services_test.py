#!/usr/bin/python3
"""Passwords given to services, through a real services server (Atheme's
NickServ, linked to InspIRCd, which echoes each message back): in every
form a user may type them, sent and echoed, none reaches the log or the
process's own messages."""

import base64
import os
import unittest

import ircd
import peers
from support import Tree, until

# Each form, as a command file holds it (what /quote sends raw); {} is its
# own password.
FORMS = [
    'PRIVMSG NickServ :IDENTIFY {}',
    'PRIVMSG nickserv@services.inspircd.test :identify {}',
    'PRIVMSG NickServ : identify {}',
    'PRIVMSG NickServ :\tidentify {}',
    'PRIVMSG NickServ identify {}',
    'PRIVMSG NickServ :\x01IDENTIFY {}\x01',
    'PRIVMSG NickServ,#wicker :identify {}',
    'NOTICE NickServ :identify wanda {}',
    'PRIVMSG NickServ :id {}',
    'PRIVMSG NickServ :ghost wanda {}',
    'PRIVMSG NickServ :REGAIN wanda {}',
    'PRIVMSG NickServ :register {} wanda@example.org',
    'PRIVMSG NickServ :set password {}',
    'PRIVMSG NickServ :SET  PASSWORD {}',
    'PRIVMSG ChanServ :identify #wicker {}',
    'PRIVMSG OperServ :login {}',
    'PRIVMSG Q@CServe.quakenet.org :AUTH wanda {}',
    'PRIVMSG X@channels.undernet.org :login wanda {}',
    'PRIVMSG q :auth wanda {}',
    'IDENTIFY {}',
    'IDENTIFY wanda {}',
    'NICKSERV : identify {}',
    'NICKSERV IDENTIFY {}',
    'NS identify {}',
    'CHANSERV IDENTIFY #wicker {}',
    'CS identify #wicker {}',
    'PASS {}',
    'OPER wanda {}',
    'AUTHENTICATE {}',
]


class Services(peers.SharedServer, unittest.TestCase):
    SERVER = ircd.Inspircd

    def test_no_form_of_a_services_password_reaches_the_log_sent_or_echoed(self):
        passwords = ['pw%02d-%s' % (i, base64.b32encode(os.urandom(5)).decode()) for i in range(len(FORMS))]
        self.server.register('wanda', passwords[0])
        tree = Tree()
        try:
            proc = tree.start('--irc', '127.0.0.1:%d' % self.server.port, '--nick', 'wanda',
                              '--channel', '#wicker')
            until('the join', lambda: any(t.startswith(':wanda!') and 'JOIN' in t
                                          for t in tree.texts()))
            for form, password in zip(FORMS, passwords):
                tree.command(form.format(password))
            tree.command('PRIVMSG #wicker :done')
            until('the last echo', lambda: any(t.startswith(':wanda!') and
                                               t.endswith('PRIVMSG #wicker :done')
                                               for t in tree.texts()))
            # NickServ took the first password.
            until('the login', lambda: [t for t in tree.texts() if t.startswith(':NickServ!') and
                                        'You are now identified' in t])
            texts = tree.texts()
            self.assertTrue([t for t in texts if t.startswith(':wanda!') and
                             t.endswith('PRIVMSG NickServ :IDENTIFY ***')], texts)
            for form, password in zip(FORMS, passwords):
                with self.subTest(form):
                    # The channel's copy of a list's message comes back as
                    # a message to the channel alone: hidden all the same.
                    self.assertEqual([t for t in texts if password in t], [])
                    self.assertNotIn(password, proc.err.text())
        finally:
            tree.close()


if __name__ == '__main__':
    unittest.main()
