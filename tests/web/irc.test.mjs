import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  casefold, isServerSource, mentions, parseCTCP, parseLogLine, parseMessage,
} from '../../web/js/protocol/irc.js';

test('log lines: stamp and text, anything else is text', () => {
  const cases = [
    ['2024-05-01 09:08:07 :a!b@c PRIVMSG #x :hi', { date: '2024-05-01', time: '09:08:07', text: ':a!b@c PRIVMSG #x :hi' }],
    ['2024-05-01 09:08:07 ', { date: '2024-05-01', time: '09:08:07', text: '' }],
    ['1712000000 :a PRIVMSG #x :hi', { date: '', time: '', text: '1712000000 :a PRIVMSG #x :hi' }],
    ['garbage', { date: '', time: '', text: 'garbage' }],
    ['', { date: '', time: '', text: '' }],
  ];
  for (const [raw, want] of cases) assert.deepEqual(parseLogLine(raw), want, raw);
});

test('IRC lines into source, command and parameters', () => {
  const cases = [
    [':alice!~a@host.example PRIVMSG #chan :hello there',
      { nick: 'alice', user: '~a', host: 'host.example', command: 'PRIVMSG', params: ['#chan', 'hello there'] }],
    [':irc.example.net 001 demo :Welcome to the network',
      { nick: 'irc.example.net', command: '001', params: ['demo', 'Welcome to the network'] }],
    [':irc.example.net 005 demo PREFIX=(ov)@+ CHANTYPES=# :are supported',
      { command: '005', params: ['demo', 'PREFIX=(ov)@+', 'CHANTYPES=#', 'are supported'] }],
    ['PING :irc.example.net', { nick: '', command: 'PING', params: ['irc.example.net'] }],
    ['NOTICE AUTH :*** Looking up your hostname', { command: 'NOTICE', params: ['AUTH', '*** Looking up your hostname'] }],
    [':bob!b@h  JOIN   #chan ', { nick: 'bob', command: 'JOIN', params: ['#chan'] }],
    [':bob JOIN :#chan', { nick: 'bob', user: '', host: '', command: 'JOIN', params: ['#chan'] }],
    [':a!b@c privmsg #x ::-)', { command: 'PRIVMSG', params: ['#x', ':-)'] }],
    [':a!b@c PRIVMSG #x :', { command: 'PRIVMSG', params: ['#x', ''] }],
    ['@time=2024-01-01T00:00:00Z;msgid=a\\sb :a!b@c PRIVMSG #x :tagged',
      { tags: { time: '2024-01-01T00:00:00Z', msgid: 'a b' }, command: 'PRIVMSG', params: ['#x', 'tagged'] }],
    [':server CAP * LS :multi-prefix sasl', { command: 'CAP', params: ['*', 'LS', 'multi-prefix sasl'] }],
  ];
  for (const [line, want] of cases) {
    const got = parseMessage(line);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${line}: ${k}`);
  }
});

test('garbage is no IRC line', () => {
  for (const line of ['', ' ', ':', ':onlyprefix', '@tags-only', '-!- cannot connect',
    ':a!b@c 12 x', ':a!b@c PRIV-MSG #x :y', '\x00\x01', '<script>alert(1)</script>']) {
    assert.equal(parseMessage(line), null, JSON.stringify(line));
  }
});

test('servers, CTCP, case folding and mentions', () => {
  assert.equal(isServerSource('irc.example.net'), true);
  assert.equal(isServerSource(''), true);
  assert.equal(isServerSource('alice'), false);
  assert.equal(isServerSource('a.b!c@d'), false);

  assert.deepEqual(parseCTCP('\x01ACTION waves\x01'), { command: 'ACTION', args: 'waves' });
  assert.deepEqual(parseCTCP('\x01action waves'), { command: 'ACTION', args: 'waves' });
  assert.deepEqual(parseCTCP('\x01VERSION\x01'), { command: 'VERSION', args: '' });
  assert.equal(parseCTCP('plain'), null);

  assert.equal(casefold('Nick[A]\\~'), 'nick{a}|^');
  assert.equal(casefold('Nick[A]\\~', 'strict-rfc1459'), 'nick{a}|~');
  assert.equal(casefold('Nick[A]', 'ascii'), 'nick[a]');

  const cases = [
    ['demo: hi', true], ['hi demo', true], ['hi DEMO!', true], ['(demo)', true],
    ['demonstrate', false], ['ademo', false], ['demo_', false], ['demo-x', false], ['', false],
  ];
  for (const [text, want] of cases) assert.equal(mentions(text, 'demo'), want, text);
  assert.equal(mentions('hi {x}', '[x]'), true, 'rfc1459 folding');
  assert.equal(mentions('anything', ''), false, 'no nick yet');
});
