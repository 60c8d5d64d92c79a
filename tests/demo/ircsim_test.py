#!/usr/bin/python3
"""The demo's simulated IRC server, spoken to over a socket as a client
would: registration, and what it answers to the commands the page sends.

Usage: ircsim_test.py
"""
import os
import re
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
IRCSIM = os.path.join(HERE, '..', '..', 'demo', 'ircsim')
WAIT = 5

SIM = None


def setUpModule():
    global SIM
    SIM = subprocess.Popen([sys.executable, IRCSIM, '--port', '0', '--chatter', '0'],
                           stdout=subprocess.PIPE, text=True)
    SIM.port = int(SIM.stdout.readline().rsplit(':', 1)[1])


def tearDownModule():
    SIM.terminate()
    SIM.wait()
    SIM.stdout.close()


class Client:
    """One connection: lines sent, lines read until one matches."""

    def __init__(self):
        self.sock = socket.create_connection(('127.0.0.1', SIM.port), timeout=WAIT)
        self.buf = b''
        self.seen = []

    def send(self, *lines):
        self.sock.sendall(b''.join(l.encode() + b'\r\n' for l in lines))

    def expect(self, pattern):
        """The first unread line that matches; the lines before it are read."""
        deadline = time.monotonic() + WAIT
        while True:
            while b'\r\n' in self.buf:
                raw, self.buf = self.buf.split(b'\r\n', 1)
                line = raw.decode()
                self.seen.append(line)
                if re.search(pattern, line):
                    return line
            if time.monotonic() > deadline:
                raise AssertionError('no line matching %r in:\n%s' % (pattern, '\n'.join(self.seen)))
            data = self.sock.recv(65536)
            if not data:
                raise AssertionError('closed before %r:\n%s' % (pattern, '\n'.join(self.seen)))
            self.buf += data

    def register(self, nick, caps='echo-message server-time multi-prefix away-notify draft/read-marker'):
        self.send('CAP LS 302', 'NICK ' + nick, 'USER %s 0 * :a tester' % nick)
        self.expect(' CAP \\* LS :')
        self.send('CAP REQ :' + caps, 'CAP END')
        self.expect(' 376 ')
        return self

    def close(self):
        self.sock.close()


class Simulated(unittest.TestCase):

    def client(self, nick, **caps):
        c = Client().register(nick, **caps)
        self.addCleanup(c.close)
        return c

    def test_registration_offers_the_capabilities_and_says_its_limits(self):
        c = Client()
        self.addCleanup(c.close)
        c.send('JOIN #early')
        c.expect(r'^:irc\.offline\.demo 451 \* :You have not registered$')
        c.send('CAP LS 302', 'NICK alice')
        ls = c.expect(' CAP \\* LS :')
        for cap in ('echo-message', 'server-time', 'message-tags', 'draft/read-marker',
                    'away-notify', 'multi-prefix', 'cap-notify'):
            self.assertIn(cap, ls.split(':')[-1].split())
        c.expect(r' 433 \* alice :Nickname is already in use$')
        c.send('NICK wanda', 'USER wanda 0 * :W', 'CAP REQ :server-time bogus')
        c.expect(r' CAP wanda NAK :server-time bogus$')
        c.send('CAP REQ :server-time echo-message', 'CAP END')
        c.expect(r' CAP wanda ACK :server-time echo-message$')
        c.expect(r'^@time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z :irc\.offline\.demo 001 wanda :Welcome')
        isupport = c.expect(' 005 ')
        self.assertRegex(isupport, r' NICKLEN=16 ')
        self.assertRegex(isupport, r' PREFIX=\(ov\)@\+ ')

    def test_answers_to_what_the_page_sends(self):
        # (what is sent, what comes back), each in turn on one connection
        # that joined #wicker, where alice is an operator and bob voiced.
        cases = [
            ('PRIVMSG #wicker :hello', r'^@time=\S+ :tester!~tester@offline\.demo PRIVMSG #wicker :hello$'),
            ('NOTICE #nosuch :x', None),
            ('PRIVMSG #nosuch :x', r' 403 tester #nosuch :No such channel$'),
            ('PRIVMSG carol :x', r' 401 tester carol :No such nick/channel$'),
            ('PRIVMSG alice :\x01VERSION\x01', r':alice!alice@offline\.demo NOTICE tester :\x01VERSION .+\x01$'),
            ('PRIVMSG bob :\x01PING 123\x01', r':bob!bob@offline\.demo NOTICE tester :\x01PING 123\x01$'),
            ('PRIVMSG bob :hi bob', r':bob!bob@offline\.demo NOTICE tester :I am a simulated person'),
            ('TOPIC #wicker :mine now', r' 482 tester #wicker :You\'re not channel operator$'),
            ('KICK #wicker bob', r' 482 tester #wicker :You\'re not channel operator$'),
            ('MODE #wicker', r' 324 tester #wicker \+nt$'),
            ('NAMES #wicker', r' 353 tester = #wicker :@alice \+bob tester$'),
            ('WHOIS bob bob', r' 319 tester bob :\+#wicker #lounge$'),
            ('LIST', r' 322 tester #lounge 2 :where people sit$'),
            ('JOIN #mine', r' 353 tester = #mine :@tester$'),
            ('TOPIC #mine :my own', r':tester!~tester@offline\.demo TOPIC #mine :my own$'),
            ('INVITE alice #mine', r':alice!alice@offline\.demo JOIN #mine$'),
            ('MODE #mine +kl secret 5', r':tester!~tester@offline\.demo MODE #mine \+kl secret 5$'),
            ('MODE #mine +v alice', r' MODE #mine \+v alice$'),
            ('KICK #mine alice :out', r':tester!~tester@offline\.demo KICK #mine alice :out$'),
            ('PART #mine :bye', r':tester!~tester@offline\.demo PART #mine :bye$'),
            ('MARKREAD #wicker timestamp=2024-05-01T08:01:05.250Z',
             r' MARKREAD #wicker timestamp=2024-05-01T08:01:05\.250Z$'),
            ('MARKREAD #wicker timestamp=2023-01-01T00:00:00.000Z',
             r' MARKREAD #wicker timestamp=2024-05-01T08:01:05\.250Z$'),
            ('MARKREAD #wicker timestamp=yesterday', r' FAIL MARKREAD INVALID_PARAMS #wicker :'),
            ('AWAY :lunch', r' 306 tester :You have been marked as being away$'),
            ('AWAY', r' 305 tester :You are no longer marked as being away$'),
            ('ISON alice carol bob', r' 303 tester :alice bob$'),
            ('NICK bob', r' 433 tester bob :Nickname is already in use$'),
            ('NICK 9lives', r' 432 tester 9lives :Erroneous nickname$'),
            ('NICK a_nick_longer_than_16', r' 432 tester a_nick_longer_than_16 :Erroneous nickname$'),
            ('FROB', r' 421 tester FROB :Unknown command$'),
            ('PING :are you there', r':irc\.offline\.demo PONG irc\.offline\.demo :are you there$'),
            ('NICK tester2', r':tester!~tester@offline\.demo NICK :tester2$'),
        ]
        c = self.client('tester')
        c.send('JOIN #wicker')
        c.expect(r'^@time=\S+ :tester!~tester@offline\.demo JOIN #wicker$')
        c.expect(r' 332 tester #wicker :The wicker demo')
        c.expect(r' MARKREAD #wicker \*$')
        c.expect(r' 366 tester #wicker ')
        for sent, answer in cases:
            with self.subTest(sent=sent):
                # A PING after each line: its PONG ends what that line drew.
                c.send(sent, 'PING :done')
                if answer:
                    c.expect(answer)
                before = len(c.seen)
                c.expect(r' PONG irc\.offline\.demo :done$')
                if answer is None:
                    self.assertEqual(c.seen[before:-1], [], 'a notice draws no answer')

    def test_two_clients_see_each_other(self):
        a = self.client('anna')
        b = self.client('bert', caps='away-notify extended-join userhost-in-names')
        a.send('JOIN #wicker')
        a.expect(' 366 anna #wicker ')
        b.send('JOIN #wicker')
        a.expect(r':bert!~bert@offline\.demo JOIN #wicker$')
        b.expect(r':bert!~bert@offline\.demo JOIN #wicker \* :a tester$')
        b.expect(r' 353 bert = #wicker :@alice!alice@offline\.demo \+bob!bob@offline\.demo '
                 r'anna!~anna@offline\.demo bert!~bert@offline\.demo$')
        a.send('PRIVMSG bert :psst', 'AWAY :gone')
        b.expect(r'^:anna!~anna@offline\.demo PRIVMSG bert :psst$')
        b.expect(r'^:anna!~anna@offline\.demo AWAY :gone$')
        b.send('PRIVMSG anna :still there?')
        b.expect(r' 301 bert anna :gone$')
        a.send('QUIT :done')
        a.expect(r' ERROR :Closing Link: ')
        b.expect(r'^:anna!~anna@offline\.demo QUIT :Quit: done$')

    def test_a_line_longer_than_irc_allows_ends_the_connection(self):
        c = self.client('longer')
        c.send('PRIVMSG #wicker :' + 'x' * 9000)
        c.expect(r' ERROR :Closing Link: offline\.demo \(Line too long\)$')
        with self.assertRaisesRegex(AssertionError, 'closed'):
            c.expect('.')


if __name__ == '__main__':
    unittest.main(verbosity=2)
