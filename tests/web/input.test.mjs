import assert from 'node:assert/strict';
import { test } from 'node:test';
import { History, complete } from '../../web/js/view/input.js';

test('history walks back and forth and keeps the draft', () => {
  const h = new History(['one', 'two']);
  assert.equal(h.down(), null);
  assert.equal(h.up('draft'), 'two');
  assert.equal(h.up('two'), 'one');
  assert.equal(h.up('one'), null);
  assert.equal(h.down(), 'two');
  assert.equal(h.down(), 'draft');
  assert.equal(h.down(), null);
  h.push('three');
  h.push('three');
  assert.deepEqual(h.items, ['one', 'two', 'three']);
  const small = new History([], 2);
  ['a', 'b', 'c'].forEach((t) => small.push(t));
  assert.deepEqual(small.items, ['b', 'c']);
});

test('Tab completes nicks, cycles, and gives way when there is nothing', () => {
  const nicks = ['alice', 'Albert', 'bob'];
  const cases = [
    ['al', 2, 'alice: ', 7],
    ['hi al', 5, 'hi alice ', 9],
    ['hi AL and', 5, 'hi alice and', 9],
    ['b', 1, 'bob: ', 5],
    ['/jo', 3, '/join ', 6],
  ];
  for (const [value, caret, want, wantCaret] of cases) {
    const c = complete(value, caret, [...nicks, '/join'], null);
    assert.deepEqual([c.value, c.caret], [want, wantCaret], value);
  }
  for (const [value, caret] of [['', 0], ['hi ', 3], ['zed', 3]]) {
    assert.equal(complete(value, caret, nicks, null), null, JSON.stringify(value));
  }
  let c = complete('al', 2, nicks, null);
  c = complete(c.value, c.caret, nicks, c);
  assert.equal(c.value, 'Albert: ');
  c = complete(c.value, c.caret, nicks, c);
  assert.equal(c.value, 'alice: ');
});
