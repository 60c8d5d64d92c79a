#!/usr/bin/python3
"""The connection process's parts on their own: what of a line may be
logged or sent, the out-queue's order, the log's rotation, the secret
files and the configuration file."""

import os
import tempfile
import time
import unittest

import support  # noqa: F401  (finds the modules)
from wicker_connection.lines import RECEIVED_MAX, Receiver, is_rotation, redact, why_unsendable
from wicker_connection.log import Log
from wicker_connection.main import config_args, parse, read_secret
from wicker_connection.outq import take_commands


class Lines(unittest.TestCase):
    def test_passwords_never_reach_the_log(self):
        cases = [
            (b'PASS hunter2', b'PASS ***'),
            (b'pass :hunter2 with blanks', b'PASS ***'),
            (b'OPER admin hunter2', b'OPER admin ***'),
            (b'AUTHENTICATE PLAIN', b'AUTHENTICATE PLAIN'),
            (b'AUTHENTICATE +', b'AUTHENTICATE +'),
            (b'AUTHENTICATE *', b'AUTHENTICATE *'),
            (b'AUTHENTICATE ZGVtbwBkZW1vAGh1bnRlcjI=', b'AUTHENTICATE ***'),
            (b'AUTHENTICATE :ZGVtbwBkZW1vAGh1bnRlcjI=', b'AUTHENTICATE ***'),
            (b'PRIVMSG NickServ :IDENTIFY hunter2', b'PRIVMSG NickServ :IDENTIFY ***'),
            (b'PRIVMSG nickserv :identify demo hunter2', b'PRIVMSG nickserv :identify ***'),
            (b'NICKSERV IDENTIFY hunter2', b'NICKSERV IDENTIFY ***'),
            (b'NS :register hunter2 me@example.org', b'NS register ***'),
            # Lines without a secret pass unchanged.
            (b'PRIVMSG #wicker :my PASS is not here', b'PRIVMSG #wicker :my PASS is not here'),
            (b'PRIVMSG NickServ :INFO demo', b'PRIVMSG NickServ :INFO demo'),
            (b'OPER', b'OPER'),
        ]
        for line, logged in cases:
            self.assertEqual(redact(line), logged, line)

    def test_a_rotation_is_told_by_the_command_in_any_case_and_dress(self):
        rotations = [b'NEXTLOG missing', b'nextlog .', b'NextLog fifo', b'  NEXTLOG x',
                     b':evil!e@h NEXTLOG missing', b'@time=1 :evil NEXTLOG missing',
                     b'@a=b NEXTLOG outq']
        others = [b'PRIVMSG #a :NEXTLOG missing', b'NEXTLOGS x', b':NEXTLOG PRIVMSG #a :x', b'']
        for line in rotations:
            self.assertTrue(is_rotation(line), line)
            self.assertRegex(why_unsendable(line), 'NEXTLOG', line)
        for line in others:
            self.assertFalse(is_rotation(line), line)

    def test_a_line_that_would_be_two_is_not_sent(self):
        for line in (b'PRIVMSG #a :one\rQUIT', b'PRIVMSG #a :x\nQUIT', b'PRIVMSG #a :x\0y'):
            self.assertRegex(why_unsendable(line), 'CR, LF or NUL', line)
        self.assertIsNone(why_unsendable(b'PRIVMSG #a :\x01ACTION waves\x01'))

    def test_a_line_too_long_for_irc_is_dropped_whole_and_never_held(self):
        long = b'x' * (RECEIVED_MAX + 1)
        cases = [
            # pieces as they arrive, the lines taken, the drops
            ([b'PING :a\r\nPRIVMSG #a :', b'hi\r\n'], [b'PING :a', b'PRIVMSG #a :hi'], 0),
            ([long + b'\r\nPING :b\r\n'], [b'PING :b'], 1),
            ([long, b'more', long, b'\r\nPING :c\r\n'], [b'PING :c'], 1),
            ([long[:-1] + b'\r\n'], [long[:-1]], 0),
        ]
        for pieces, lines, drops in cases:
            dropped = []
            receiver = Receiver(lambda: dropped.append(1))
            taken = []
            for piece in pieces:
                taken += receiver.feed(piece)
                self.assertLessEqual(len(receiver.rest), RECEIVED_MAX + 1)
            self.assertEqual((taken, len(dropped)), (lines, drops), pieces[0][:20])


class Outq(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.outq = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def put(self, name, data):
        with open(os.path.join(self.outq, name), 'wb') as f:
            f.write(data)

    def test_commands_go_in_the_order_of_their_numbers(self):
        # 99 before 100, though "100" sorts first as a name.
        for name, data in [('cgi.100', b'PRIVMSG #a :third\n'), ('cgi.99', b'PRIVMSG #a :second\n'),
                           ('cgi.7', b'PRIVMSG #a :first\r\n'), ('.cgi.101', b'PRIVMSG #a :unfinished\n'),
                           ('notes', b'x\n'), ('cgi.1x', b'x\n')]:
            self.put(name, data)
        self.assertEqual(take_commands(self.outq),
                         [b'PRIVMSG #a :first', b'PRIVMSG #a :second', b'PRIVMSG #a :third'])
        self.assertEqual(sorted(os.listdir(self.outq)), ['.cgi.101', 'cgi.1x', 'notes'])

    def test_a_file_without_its_line_feed_holds_back_those_after_it(self):
        self.put('cgi.1', b'PRIVMSG #a :one\n')
        self.put('cgi.2', b'PRIVMSG #a :tw')
        self.put('cgi.3', b'PRIVMSG #a :three\n')
        self.assertEqual(take_commands(self.outq), [b'PRIVMSG #a :one'])
        self.put('cgi.2', b'PRIVMSG #a :two\n')
        self.assertEqual(take_commands(self.outq), [b'PRIVMSG #a :two', b'PRIVMSG #a :three'])
        # One that never gets it is dropped in the end, and said so.
        self.put('cgi.4', b'PRIVMSG #a :fou')
        self.put('cgi.5', b'PRIVMSG #a :five\n')
        notes = []
        later = time.time() + 3600
        self.assertEqual(take_commands(self.outq, notes.append, lambda: later), [b'PRIVMSG #a :five'])
        self.assertEqual(notes, ['dropped cgi.4: it never got its line feed'])


class Rotation(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.now = time.mktime((2024, 5, 1, 23, 59, 58, 0, 0, -1))

    def tearDown(self):
        self.tmp.cleanup()

    def files(self):
        return {n: open(os.path.join(self.dir, n), 'rb').read().decode().splitlines()
                for n in sorted(os.listdir(self.dir)) if n.startswith('log.')}

    def test_the_first_log_and_current_come_at_once(self):
        Log(self.dir)
        self.assertEqual(os.readlink(os.path.join(self.dir, 'current')), 'log.000001')
        self.assertEqual(self.files(), {'log.000001': []})

    def test_daily_rotation_comes_before_the_first_line_of_a_day(self):
        log = Log(self.dir, daily=True, clock=lambda: self.now)
        log.write('last of the day')
        self.now += 4
        log.write('first of the next')
        log.write('second of the next')
        self.assertEqual(self.files(), {
            'log.000001': ['2024-05-01 23:59:58 last of the day',
                           '2024-05-02 00:00:02 NEXTLOG log.000002'],
            'log.000002': ['2024-05-02 00:00:02 first of the next',
                           '2024-05-02 00:00:02 second of the next'],
        })
        self.assertEqual(os.readlink(os.path.join(self.dir, 'current')), 'log.000002')

    def test_a_restart_goes_on_in_current_and_rotates_a_file_of_an_earlier_day(self):
        Log(self.dir, clock=lambda: self.now).write('before the restart')
        path = os.path.join(self.dir, 'log.000001')
        os.utime(path, (self.now, self.now))
        Log(self.dir, daily=True, clock=lambda: self.now).write('same day')
        self.now += 86400
        Log(self.dir, daily=True, clock=lambda: self.now).write('a day later')
        files = self.files()
        self.assertEqual([l[20:] for l in files['log.000001']],
                         ['before the restart', 'same day', 'NEXTLOG log.000002'])
        self.assertEqual([l[20:] for l in files['log.000002']], ['a day later'])

    def test_size_rotation_after_the_line_that_reaches_it(self):
        log = Log(self.dir, rotate_size=100, clock=lambda: self.now)
        for i in range(5):
            log.write('line %d of some length to fill it' % i)
        files = self.files()
        self.assertEqual(list(files), ['log.000001', 'log.000002', 'log.000003'])
        for name, lines in list(files.items())[:-1]:
            self.assertRegex(lines[-1], r' NEXTLOG log\.\d+$')
            self.assertGreaterEqual(sum(len(l) + 1 for l in lines[:-1]), 100)
        texts = [l[20:] for lines in files.values() for l in lines if 'NEXTLOG' not in l]
        self.assertEqual(texts, ['line %d of some length to fill it' % i for i in range(5)])

    def test_current_naming_nothing_gets_a_new_file(self):
        os.symlink('log.000007', os.path.join(self.dir, 'current'))
        os.mkfifo(os.path.join(self.dir, 'log.000003'))
        Log(self.dir)
        self.assertEqual(os.readlink(os.path.join(self.dir, 'current')), 'log.000004')
        os.unlink(os.path.join(self.dir, 'current'))
        os.symlink('../elsewhere', os.path.join(self.dir, 'current'))
        with self.assertRaisesRegex(SystemExit, 'not a file name'):
            Log(self.dir)


class Settings(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text, mode=0o600):
        path = os.path.join(self.dir, name)
        with open(path, 'w') as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def test_a_secret_is_read_only_from_a_file_no_one_else_may_read(self):
        self.assertEqual(read_secret(self.write('ok', 'pa ss=word\r\nignored\n')), b'pa ss=word')
        for name, text, mode, why in [
                ('group', 'x\n', 0o640, r'others may read it \(mode 0640'),
                ('world', 'x\n', 0o604, r'others may read it \(mode 0604'),
                ('empty', '\n', 0o600, 'empty')]:
            with self.assertRaisesRegex(SystemExit, why):
                read_secret(self.write(name, text, mode))
        os.symlink(os.path.join(self.dir, 'ok'), os.path.join(self.dir, 'link'))
        for path in (os.path.join(self.dir, 'link'), os.path.join(self.dir, 'missing'), self.dir):
            with self.assertRaises(SystemExit):
                read_secret(path)

    def test_a_configuration_file_holds_the_options_and_the_command_line_wins(self):
        conf = self.write('net.conf', '# a comment\n\nirc = irc.example.org:6697\ntls = yes\n'
                          'channels = #a,#b\nrotate-size = 16M\ndaily = yes\nnick = wanda\n')
        self.assertEqual(config_args(conf), ['--irc=irc.example.org:6697', '--tls',
                                             '--channels=#a,#b', '--rotate-size=16M', '--daily',
                                             '--nick=wanda'])
        args = parse(['--config', conf, '--nick', 'other', '/net'])
        self.assertEqual((args.irc, args.tls, args.channels, args.rotate_size, args.daily, args.nick),
                         ('irc.example.org:6697', True, '#a,#b', 16 << 20, True, 'other'))
        for text, why in [('nick wanda\n', 'want "name = value"'), ('tls = maybe\n', 'yes or no'),
                          ('netdir = /x\n', 'given on the command line')]:
            with self.assertRaisesRegex(SystemExit, why):
                config_args(self.write('bad.conf', text))
        with self.assertRaises(SystemExit):
            parse(['--config', self.write('unknown.conf', 'colour = blue\n'), '/net'])


if __name__ == '__main__':
    unittest.main()
