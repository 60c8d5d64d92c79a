import assert from 'node:assert/strict';
import { test } from 'node:test';
import { addIgnore, ignoreList, isIgnored, listed, removeIgnore } from '../../web/js/model/ignore.js';
import { maskOf } from '../../web/js/protocol/commands.js';
import { Network } from '../../web/js/model/network.js';

const feed = (net, ...lines) => lines.forEach((l) => net.apply('2024-06-04 09:00:00 ' + l));

test('masks: a nick alone or a part of one, wildcards, the server\'s case mapping', () => {
  const net = new Network('masks');
  const cases = [
    // [mask, source, ignored]
    ['bob!*@*', 'bob!~b@b.example', true],
    ['bob!*@*', 'BOB!x@y', true],
    ['bob!*@*', 'bobby!~b@b.example', false],
    ['*!*@*.spam.example', 'x!y@a.spam.example', true],
    ['*!*@*.spam.example', 'x!y@spam.example', false],
    ['b?b!*@*', 'bib!u@h', true],
    ['[x]!*@*', '{X}!u@h', true],
    ['a.b!*@*', 'axb!u@h', false],
    ['bob!*@*', '', false],
  ];
  for (const [mask, source, want] of cases) {
    addIgnore(net, mask);
    assert.equal(isIgnored(net, source), want, `${mask} ${source}`);
    removeIgnore(net, mask);
  }
  assert.deepEqual(['bob', 'bob!~b', '~b@h', 'a!b@c'].map(maskOf), ['bob!*@*', 'bob!~b@*', '*!~b@h', 'a!b@c']);
});

test('the ignored say nothing and count for nothing, on one network only; joins still show', () => {
  const n = new Network('n');
  assert.equal(addIgnore(n, 'eve!*@*'), true);
  assert.equal(addIgnore(n, 'EVE!*@*'), false, 'there already');
  const lines = [
    ':irc.example.net 001 demo :Welcome',
    ':demo!d@h JOIN #wicker',
    ':eve!e@h JOIN #wicker',
    ':eve!e@h PRIVMSG #wicker :spam',
    ':eve!e@h PRIVMSG demo :demo, spam',
    ':eve!e@h NOTICE #wicker :more',
    ':alice!a@h PRIVMSG #wicker :hello',
  ];
  // Read back (the fast way for read lines) and live.
  for (const replay of [true, false]) {
    const net = new Network('n');
    if (!replay) net.endReplay();
    feed(net, ...lines);
    const b = net.get('#wicker');
    assert.deepEqual(Array.from({ length: b.length }, (_, i) => b.at(i).text), ['demo (d@h) joined', 'eve (e@h) joined', 'hello']);
    assert.equal(net.get('eve'), undefined, 'no conversation opened');
    assert.deepEqual([b.unread, b.highlights], replay ? [0, 0] : [1, 0]);
  }
  const other = new Network('other');
  feed(other, ':eve!e@h PRIVMSG #wicker :elsewhere');
  assert.equal(other.get('#wicker').length, 1);
  assert.deepEqual(ignoreList('n'), ['eve!*@*']);
  assert.equal(removeIgnore(n, 'Eve!*@*'), true);
  assert.equal(removeIgnore(n, 'eve!*@*'), false);
  assert.deepEqual(ignoreList('n'), []);
});

test('a mask is on the list, added or taken off, as the server folds it, as matching does', () => {
  const net = new Network('folds');
  assert.equal(addIgnore(net, '[x]!*@*'), true);
  assert.equal(addIgnore(net, '{X}!*@*'), false, 'the same nick for an rfc1459 server');
  assert.equal(listed(net, '{x}!*@*'), true);
  assert.equal(removeIgnore(net, '{X}!*@*'), true);
  assert.deepEqual(ignoreList('folds'), []);
});
