import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nextActive } from '../../web/js/model/activity.js';
import { search } from '../../web/js/model/search.js';
import { Network } from '../../web/js/model/network.js';

function network(lines, replaying) {
  const net = new Network('libera');
  const log = [':irc.example.net 001 demo :Welcome', ':demo!d@h JOIN #a', ':demo!d@h JOIN #b',
    ':irc.example.net 353 demo = #b :demo zed', ':irc.example.net 366 demo #b :End', ...lines];
  log.forEach((l, i) => {
    if (!replaying && i === 5) net.endReplay();
    net.apply(`2024-05-0${1 + (i % 2)} 10:00:${String(i % 60).padStart(2, '0')} ${l}`);
  });
  return net;
}

const results = (net, text, only) => [...search(net, text, only)].flat();
const hits = (net, text, only) => results(net, text, only).map((r) => [r.buffer.name, r.entry.nick, r.entry.text]);

test('search: nick or text in any case, newest first, each line in its buffer; not hosts or stamps', () => {
  const lines = [
    ':alice!a@wicker.example PRIVMSG #a :the Wicker build is green',
    ':bob!b@h PRIVMSG #b :\x02WICKER\x02 again, ünïcode ÜNÏCODE',
    ':wickerfan!w@h PRIVMSG demo :psst',
    ':zed!z@h QUIT :wicker crashed',
    'PRIVMSG #a :my own wicker line',
    ...Array.from({ length: 100000 }, (_, i) => `:carol!c@h PRIVMSG #a :filler ${i} to fill pages of the store`),
    ':carol!c@h PRIVMSG #a :the last WiCkEr',
  ];
  for (const replaying of [true, false]) {
    const net = network(lines, replaying);
    assert.deepEqual(hits(net, 'wicker'), [
      ['#a', 'carol', 'the last WiCkEr'],
      ['#a', 'demo', 'my own wicker line'],
      ['#b', 'zed', 'zed quit (wicker crashed)'],
      ['wickerfan', 'wickerfan', 'psst'],
      ['#b', 'bob', '\x02WICKER\x02 again, ünïcode ÜNÏCODE'],
      ['#a', 'alice', 'the Wicker build is green'],
    ], replaying ? 'in the replay' : 'live');
    assert.ok(net.store.pages.length > 1, 'more than a page');
    for (const r of results(net, 'wicker')) assert.deepEqual(r.buffer.at(r.index), r.entry, 'the index is the line');
    assert.deepEqual(hits(net, 'Ünïcode').map((h) => h[1]), ['bob']);
    assert.deepEqual(hits(net, 'wicker', net.get('#b')).map((h) => h[1]), ['zed', 'bob']);
    assert.deepEqual(hits(net, 'example'), [], 'hosts are not searched');
    assert.deepEqual(hits(net, '10:00'), [], 'nor stamps');
    assert.deepEqual(hits(net, 'filler 4999 ').map((h) => h[2]), ['filler 4999 to fill pages of the store']);
    assert.deepEqual(hits(net, '(.*)'), [], 'the text is no pattern');
  }
});

test('Alt+A: the next buffer with a highlight, else with unread lines, after the open one', () => {
  const b = (name, unread, highlights) => ({ buffer: { name, unread, highlights } });
  const all = [b('server', 0, 0), b('#a', 3, 0), b('#b', 0, 0), b('#c', 2, 1), b('q', 1, 1), b('#d', 5, 0)];
  const next = (open) => nextActive(all, all.find((x) => x.buffer.name === open)?.buffer ?? null)?.buffer.name;
  const cases = [['server', '#c'], ['#c', 'q'], ['q', '#c'], ['#d', '#c'], [null, '#c']];
  for (const [open, want] of cases) assert.equal(next(open), want, String(open));
  for (const x of all) x.buffer.highlights = 0;
  assert.deepEqual([['#a', '#c'], ['#d', '#a'], ['#b', '#c']].map(([o]) => next(o)), ['#c', '#a', '#c']);
  for (const x of all) x.buffer.unread = 0;
  assert.equal(next('#a'), undefined, 'no activity: nowhere');
});
