import assert from 'node:assert/strict';
import { test } from 'node:test';
import { colourCode, insertCode, messageLines } from '../../web/js/view/compose.js';

test('a pasted text makes one message per line, in order', () => {
  for (const [text, want] of [
    ['one', ['one']],
    ['one\ntwo\nthree', ['one', 'two', 'three']],
    ['one\r\ntwo\rthree\n', ['one', 'two', 'three']],
    ['\n\none\n   \n\ttwo\n\n', ['one', '\ttwo']],
    ['  indented\nkept  ', ['  indented', 'kept  ']],
    ['/me waves\n//slash', ['/me waves', '//slash']],
    ['\r\n\n \n', []],
    ['a\r\rb', ['a', 'b']],
  ]) {
    assert.deepEqual(messageLines(text), want, JSON.stringify(text));
  }
});

test('a code goes at the caret, or around the selection', () => {
  for (const [args, want] of [
    [['hello', 5, 5, '\x02'], { value: 'hello\x02', start: 6, end: 6 }],
    [['hello', 0, 0, '\x1d'], { value: '\x1dhello', start: 1, end: 1 }],
    [['say hi now', 4, 6, '\x1f'], { value: 'say \x1fhi\x1f now', start: 5, end: 7 }],
    [['say hi', 4, 6, colourCode(4), '\x03'], { value: 'say \x0304hi\x03', start: 7, end: 9 }],
    [['abc', 1, 1, colourCode(12), '\x03'], { value: 'a\x0312bc', start: 4, end: 4 }],
    [['abc', 0, 3, '\x0f', ''], { value: '\x0fabc', start: 1, end: 4 }],
  ]) {
    assert.deepEqual(insertCode(...args), want, JSON.stringify(args));
  }
});
