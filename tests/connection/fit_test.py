#!/usr/bin/python3
"""The connection process's hold on IRC's line limit: what it sends is
never longer than 512 bytes with the line end, and loses nothing of a
message."""
import unittest

import support  # noqa: F401  (finds the modules)
from wicker_connection.lines import fit


def text_of(line):
    return line.split(b' :', 1)[1]


class Fit(unittest.TestCase):
    def test_short_lines_pass_unchanged(self):
        for line in (b'PRIVMSG #a :hi', b'JOIN #a', b'PRIVMSG #a :' + b'x' * 498):
            self.assertEqual(fit(line), ([line], None), line[:20])

    def test_long_messages_split_within_the_limit_losing_nothing(self):
        words = ' '.join('w%d' % i for i in range(300)).encode()
        cases = [
            (b'PRIVMSG #a :', b'x' * 1200, b''),
            (b'NOTICE bob :', words, b' '),
            (b'PRIVMSG #a :', 'é€👍'.encode() * 80, b''),
        ]
        for head, text, sep in cases:
            lines, why = fit(head + text)
            self.assertRegex(why, r'^split a \d+-byte line into \d: an IRC line holds 512 bytes')
            self.assertGreater(len(lines), 1)
            for line in lines:
                self.assertLessEqual(len(line) + 2, 512)
                self.assertTrue(line.startswith(head))
                line.decode('utf-8')  # never inside a character
            self.assertEqual(sep.join(text_of(l) for l in lines), text)
        # Cut at spaces: every piece of the words ends on a whole word.
        for line in fit(b'NOTICE bob :' + words)[0]:
            self.assertRegex(text_of(line), rb'^w\d+( w\d+)*$')

    def test_an_action_keeps_its_wrapper_on_every_piece(self):
        lines, _ = fit(b'PRIVMSG #a :\x01ACTION ' + b'y' * 900 + b'\x01')
        self.assertEqual(len(lines), 2)
        for line in lines:
            self.assertRegex(line, rb'^PRIVMSG #a :\x01ACTION y+\x01$')
            self.assertLessEqual(len(line) + 2, 512)
        self.assertEqual(sum(len(text_of(l)) - 9 for l in lines), 900)

    def test_other_long_lines_are_refused(self):
        cases = [
            (b'MODE #a ' + b'z' * 600, 'MODE line: an IRC line holds 512 bytes with its line end'),
            (b'PRIVMSG #a' + b' z' * 300, 'PRIVMSG line: an IRC line holds 512 bytes with its line end'),
            (b'PRIVMSG ' + b'#' * 600 + b' :x', 'line: its target leaves no room for text'),
        ]
        for line, why in cases:
            self.assertEqual(fit(line), ([], 'refused a %d-byte %s' % (len(line) + 2, why)))


if __name__ == '__main__':
    unittest.main()
