import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isNoise, summary } from '../../web/js/model/condense.js';

const e = (kind, self = false) => ({ kind, self });

test('a run of joins, parts, quits and renames in one line', () => {
  const cases = [
    [['join'], '1 joined'],
    [['join', 'join', 'part', 'join', 'quit', 'nick'], '3 joined, 2 left, 1 renamed'],
    [['nick', 'quit', 'join'], '1 joined, 1 left, 1 renamed'],
    [['part', 'part'], '2 left'],
  ];
  for (const [kinds, want] of cases) assert.equal(summary(kinds.map((k) => e(k))), want, kinds.join());
});

test('only others\' joins, parts, quits and renames are noise', () => {
  for (const kind of ['join', 'part', 'quit', 'nick']) {
    assert.equal(isNoise(e(kind)), true, kind);
    assert.equal(isNoise(e(kind, true)), false, 'own ' + kind);
  }
  for (const kind of ['msg', 'action', 'notice', 'kick', 'mode', 'topic', 'error', 'reply', 'constructor']) {
    assert.equal(isNoise(e(kind)), false, kind);
  }
});
