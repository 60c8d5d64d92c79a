import assert from 'node:assert/strict';
import { test } from 'node:test';
import { highlights, mentionsOf, parseWords } from '../../web/js/model/mentions.js';
import { Network } from '../../web/js/model/network.js';
import { settings } from '../../web/js/model/settings.js';

test('a highlight: the own nick or a word of the settings, as a whole word in any case', () => {
  settings.set('words', parseWords(' Wicker , c++, ünïcode, wicker, ,'));
  assert.deepEqual(settings.get('words'), ['Wicker', 'c++', 'ünïcode']);
  const net = { me: 'demo', casemapping: 'rfc1459' };
  const cases = [
    ['demo: hi', true],
    ['who is DEMO?', true],
    ['demos are fun', false],
    ['the WICKER page', true],
    ['wickerish', false],
    ['_wicker_', false],
    ['I write c++ here', true],
    ['ÜNÏCODE!', true],
    ['ünïcodes', false],
    ['nothing at all', false],
  ];
  for (const [text, want] of cases) assert.equal(highlights(net, text), want, text);
  settings.set('words', []);
  assert.equal(highlights(net, 'the wicker page'), false, 'words taken away count no more');
});

test("the mentions: every highlight in the network's channels, read or not, newest first", () => {
  settings.set('words', ['wicker']);
  const saved = { markers: { '#a': { file: 'log.1', line: 7 } } };
  const net = new Network('libera', saved);
  net.file = 'log.1';
  let n = 0;
  const line = (text) => net.apply(`2024-05-01 10:00:${String(n++).padStart(2, '0')} ${text}`);
  for (const text of [
    ':irc.example.net 001 demo :Welcome',
    ':demo!d@h JOIN #a',
    ':alice!a@h PRIVMSG #a :demo: read long ago',
    ':alice!a@h PRIVMSG #a :nothing for you',
    ':bob!b@h PRIVMSG #a :the wicker page, read too',
    ':bob!b@h PRIVMSG demo :a private word for demo',
    'PRIVMSG #a :I say wicker myself',
    ':alice!a@h NOTICE #a :\x01ACTION nudges demo\x01',
    ':alice!a@h PRIVMSG #a :demo, unread',
  ]) line(text);
  net.endReplay();
  line(':carol!c@h PRIVMSG #a :live: WICKER');
  const found = [...mentionsOf(net)].flat().map((r) => [r.buffer.name, r.entry.nick, r.entry.text]);
  assert.deepEqual(found, [
    ['#a', 'carol', 'live: WICKER'],
    ['#a', 'alice', 'demo, unread'],
    ['#a', 'alice', 'nudges demo'],
    ['#a', 'bob', 'the wicker page, read too'],
    ['#a', 'alice', 'demo: read long ago'],
  ]);
  settings.set('words', []);
});
