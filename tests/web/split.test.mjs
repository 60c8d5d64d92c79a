import assert from 'node:assert/strict';
import { test } from 'node:test';
import { splitMessage, utf8Length } from '../../web/js/protocol/split.js';

test('UTF-8 lengths', () => {
  const cases = [['', 0], ['abc', 3], ['é', 2], ['€', 3], ['👍', 4], ['👍🏽', 8], ['\ud800', 3]];
  for (const [s, n] of cases) assert.equal(utf8Length(s), n, s);
});

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

// Every piece within the limit, nothing lost: the pieces joined by single
// spaces give the text back, with runs of spaces at a cut as one.
function check(text, max, expectPieces) {
  const pieces = splitMessage(text, max);
  for (const p of pieces) {
    assert.ok(utf8Length(p) <= max, `${utf8Length(p)} bytes > ${max}`);
    assert.doesNotMatch(p, LONE_SURROGATE, 'no half character');
  }
  if (expectPieces !== undefined) assert.equal(pieces.length, expectPieces);
  return pieces;
}

test('a long message is split at words, within the limit, losing nothing', () => {
  const words = Array.from({ length: 150 }, (_, i) => `word${i}`).join(' ');
  const pieces = check(words, 400, 3);
  assert.equal(pieces.join(' '), words);
  for (const p of pieces) assert.match(p, /^word\d+( word\d+)*$/, 'cut between words');

  assert.deepEqual(splitMessage('short', 400), ['short']);
  assert.deepEqual(splitMessage('x'.repeat(400), 400), ['x'.repeat(400)]);
  assert.deepEqual(splitMessage('aaaa bbbb cccc', 9), ['aaaa bbbb', 'cccc']);
  assert.deepEqual(splitMessage('aaaa    bbbb', 6), ['aaaa', 'bbbb']);
});

test('never inside a character', () => {
  const cases = [
    ['é'.repeat(300), 400, [400, 200]],
    ['€'.repeat(200), 400, [399, 201]],
    ['👍'.repeat(150), 400, [400, 200]],
    // A thumb with its skin tone is one character of 8 bytes.
    ['x' + '👍🏽'.repeat(60), 400, [393, 88]],
    // A family emoji joined by zero-width joiners stays whole too.
    ['y'.repeat(390) + '👨‍👩‍👧', 400, [390, 18]],
  ];
  for (const [text, max, sizes] of cases) {
    const pieces = check(text, max);
    assert.deepEqual(pieces.map(utf8Length), sizes, text.slice(0, 8));
    assert.equal(pieces.join(''), text);
  }
  // A grapheme bigger than a whole line falls back to code points.
  const zalgo = 'a' + '\u0301'.repeat(300);
  assert.equal(check(zalgo, 400).join(''), zalgo);
});

test('a word longer than a line is cut where the line is full', () => {
  const url = 'https://example.org/' + 'p'.repeat(500);
  const pieces = check('see ' + url, 400);
  assert.equal(pieces.join(''), 'see ' + url);
  assert.equal(utf8Length(pieces[0]), 400);
});
