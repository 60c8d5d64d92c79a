import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EventParser } from '../../web/js/protocol/sse.js';

// Feeds the pieces in order; returns the messages and the parser.
function parse(pieces) {
  const got = [];
  const p = new EventParser((m) => got.push(m));
  for (const piece of pieces) p.push(piece);
  return { got, p };
}

const msg = (data, id = '', type = 'message') => ({ type, data, id });

test('messages from a stream, whole or in pieces of any size', () => {
  const cases = [
    ['lines joined, with their id', 'data: a\ndata: b\nid: f/10\n\n', [msg('a\nb', 'f/10')]],
    ['comments are nothing', ':\n\n: still here\ndata: x\n:\n\n', [msg('x')]],
    ['CR, CR LF and LF all end a line', 'data: a\rdata: b\r\ndata: c\n\r\n', [msg('a\nb\nc')]],
    ['a CR inside a log line arrives as a line break', 'data: one\rdata: two\nid: f/9\n\n',
      [msg('one\ntwo', 'f/9')]],
    ['the id lasts until another', 'data: 1\nid: f/1\n\ndata: 2\n\nid: f/3\ndata: 3\n\n',
      [msg('1', 'f/1'), msg('2', 'f/1'), msg('3', 'f/3')]],
    ['an id alone moves it without a message', 'id: f/5\n\ndata: y\n\n', [msg('y', 'f/5')]],
    ['an id holding NUL is ignored', 'id: f/1\n\nid: a\0b\ndata: x\n\n', [msg('x', 'f/1')]],
    ['an empty id clears it', 'id: f/1\n\nid\ndata: x\n\n', [msg('x', '')]],
    ['one space after the colon goes, no more', 'data:x\ndata:  y\ndata:\ndata\n\n',
      [msg('x\n y\n\n')]],
    ['a data line that says data', 'data: data: x\ndata: data:\n\n', [msg('data: x\ndata:')]],
    ['blank lines alone make nothing', '\n\n\r\n\n', []],
    ['other fields are ignored', 'foo: bar\ndata: x\nevent\n\n', [msg('x')]],
    ['a named event, then a plain one', 'event: other\ndata: q\n\ndata: r\n\n',
      [msg('q', '', 'other'), msg('r')]],
    ['a message without its blank line is dropped', 'data: a\n\ndata: cut', [msg('a')]],
    ['a byte order mark at the start only', '\ufeffdata: a\n\ndata: \ufeffb\n\n',
      [msg('a'), msg('\ufeffb')]],
    ['non-ASCII text', 'data: é ✓ 𝄞\n\n', [msg('é ✓ 𝄞')]],
  ];
  for (const [what, text, want] of cases) {
    assert.deepEqual(parse([text]).got, want, what);
    assert.deepEqual(parse([...text]).got, want, what + ', a character at a time');
    for (let cut = 1; cut < text.length; cut++) {
      assert.deepEqual(parse([text.slice(0, cut), text.slice(cut)]).got, want, `${what}, cut at ${cut}`);
    }
  }
});

test('a CR LF cut between two pieces is one line end', () => {
  const { got } = parse(['data: a\r', '\ndata: b\r', '\n\r', '\n', 'data: c\n\n']);
  assert.deepEqual(got, [msg('a\nb'), msg('c')]);
});

test('retry takes digits only', () => {
  for (const [text, want] of [['retry: 1500\n', 1500], ['retry: 15x\n', null], ['retry:\n', null],
    ['retry: 20\nretry: -1\n', 20], ['retry:0\n', 0]]) {
    assert.equal(parse([text]).p.retry, want, JSON.stringify(text));
  }
});

test('a first message of a whole log file comes whole', () => {
  const lines = Array.from({ length: 50000 }, (_, i) => `2026-01-05 08:00:00 :n!u@h PRIVMSG #c :line ${i}`);
  const text = lines.map((l) => 'data: ' + l + '\n').join('') + 'id: log.1/2500000\n\n';
  const pieces = [];
  for (let at = 0; at < text.length; at += 65536) pieces.push(text.slice(at, at + 65536));
  const { got } = parse(pieces);
  assert.equal(got.length, 1);
  assert.equal(got[0].id, 'log.1/2500000');
  assert.equal(got[0].data, lines.join('\n'));
});
