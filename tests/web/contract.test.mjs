// The example log of deploy/CONNECTION.md, fed to the page's state as it
// stands there: received lines with their source, sent lines with none.
// What lands in which buffer is what the contract promises.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { Network } from '../../web/js/model/network.js';

const contract = fs.readFileSync(new URL('../../deploy/CONNECTION.md', import.meta.url), 'utf8');
const block = /## An example log\n[\s\S]*?```log\n([\s\S]*?)```/.exec(contract);
// The block writes byte 1 as \x01.
const example = block[1].replaceAll('\\x01', '\x01').split('\n').filter(Boolean);

const entries = (b) => (b ? Array.from({ length: b.length }, (_, i) => b.at(i)) : []);
const said = (b) => entries(b).filter((e) => ['msg', 'notice', 'action'].includes(e.kind))
  .map((e) => [e.nick, e.text]);

// The log as the first message of a first visit (read as it comes), and
// as live lines (counted).
for (const live of [false, true]) {
  test(`the example log, read ${live ? 'live' : 'as the first message'}`, () => {
    const net = new Network('example');
    if (live) net.endReplay();
    for (const line of example) net.apply(line);
    const bar = net.get('#bar');
    const otto = net.get('otto');

    assert.deepEqual(said(bar), [
      ['otto', 'hi wanda'],
      ['wanda', 'hello world'],
      ['wanda', 'a notice to the channel'],
      ['wanda_', 'under a new nick'],
      ['wanda', 'said once'],
    ]);
    assert.deepEqual(entries(bar).filter((e) => e.kind === 'join').map((e) => [e.nick, e.text]), [
      ['wanda', 'wanda (w@example.net) joined'],
      ['wanda', 'wanda (w@example.net) joined'],
    ]);
    assert.equal(otto.kind, 'query');
    assert.deepEqual(said(otto), [
      ['wanda', 'a word in private'],
      ['otto', 'sure'],
      ['wanda', 'and once in private'],
    ]);
    for (const e of [...entries(bar), ...entries(otto)]) {
      if (e.kind === 'msg' || e.kind === 'notice') assert.equal(e.self, e.nick !== 'otto', e.text);
    }

    // Nothing the process sent shows but its messages.
    const all = [...net.buffers.values()].flatMap((b) => entries(b).map((e) => [b.name, e]));
    const sent = /^(CAP|NICK|USER|AUTHENTICATE|PONG|MODE|JOIN)\b/;
    assert.deepEqual(all.filter(([, e]) => sent.test(e.text) || (e.nick === '' && e.kind === 'join')), []);
    assert.deepEqual([...net.buffers.values()].map((b) => b.name), ['example', '#bar', 'otto']);
    const server = entries(net.server).map((e) => e.text);
    for (const text of ['Looking up your hostname', 'Found your hostname', 'Welcome to the Example',
      'PING', 'Closing link', 'connection to irc.example.org:6697: closed by the server']) {
      assert.ok(server.some((t) => t.includes(text)), text);
    }
    assert.equal(net.me, 'wanda');
    assert.equal(net.file, 'log.000002');

    // Only otto's lines count, and only they notify.
    const counts = [...net.buffers.values()].map((b) => [b.name, b.unread, b.highlights]);
    assert.deepEqual(counts, live
      ? [['example', 0, 0], ['#bar', 1, 1], ['otto', 1, 1]]
      : [['example', 0, 0], ['#bar', 0, 0], ['otto', 0, 0]]);
    const alerts = net.alerts.filter((a) => a.entry.kind !== 'error');
    assert.deepEqual(alerts.map((a) => [a.buffer.name, a.entry.text]),
      live ? [['#bar', 'hi wanda'], ['otto', 'sure']] : []);
  });
}
