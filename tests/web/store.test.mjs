import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Store } from '../../web/js/model/store.js';

test('records come back as they went in, across pages, whatever their characters, read while put', () => {
  const store = new Store();
  const texts = [];
  // Pages of plain ASCII, then of anything, and a line longer than a page.
  for (let i = 0; i < 120000; i++) {
    const mixed = i >= 40000;
    texts.push(`${i} ` + (mixed ? ['plain', 'ünïcödé', '☃ snow', '𝄞 clef', '\x02bold\x02', '', 'NUL \0 in']
      [i % 7] : 'ascii').repeat(1 + (i % 13)) + ' '.repeat(i % 3) + 'x'.repeat(i % 97));
  }
  texts.splice(100000, 0, 'y'.repeat(3 << 20), 'after the long one');
  texts.forEach((t, i) => {
    assert.equal(store.put(t, i * 2), i);
    if (i % 5000 === 4999) assert.equal(store.get(i - 17), texts[i - 17], `while putting: ${i - 17}`);
  });
  assert.ok(store.pages.length >= 4, `${store.pages.length} pages`);
  for (let i = 0; i < texts.length; i++) {
    if (store.get(i) !== texts[i]) assert.fail(`record ${i}`);
    if (store.lines[i] !== i * 2) assert.fail(`line of record ${i}`);
  }
});

test('find: the records of a page that match, once each, in order', () => {
  const store = new Store();
  const texts = Array.from({ length: 50000 }, (_, i) => (i % 1000 === 7 ? `#${i} Needle and NEEDLE again` : `#${i} hay ü`));
  texts.forEach((t) => store.put(t, 0));
  const found = store.pages.flatMap((_, p) => store.find(p, /needle/gi));
  assert.deepEqual(found, texts.flatMap((t, i) => (t.includes('Needle') ? [i] : [])));
  assert.deepEqual(store.pages.flatMap((_, p) => store.find(p, /#49999 /g)), [49999]);
});

test('records put to wait (during a replay) read the same, in their stored shape, before, while and after they are stored', () => {
  const store = new Store();
  store.later = true;
  store.shape = (t) => t.replace(' text of the log', '');
  const texts = Array.from({ length: 90000 }, (_, i) => `${i} ${i % 3 ? 'plain' : 'ünï ☃'} text of the log`);
  const shaped = texts.map(store.shape);
  texts.slice(0, 60000).forEach((t, i) => store.put(t, i));
  assert.equal(store.pages.length, 0, 'nothing stored yet');
  for (const i of [0, 10, 30000, 59999]) assert.equal(store.get(i), shaped[i], `waiting: ${i}`);
  store.later = false;
  // New lines store a batch each while the old ones wait.
  texts.slice(60000).forEach((t, i) => store.put(t, 60000 + i));
  assert.ok(store.encoded > 0 && store.encoded < store.length);
  for (const i of [0, 1234, store.encoded - 1, store.encoded, 89999]) assert.equal(store.get(i), shaped[i], `${i}`);
  while (store.flushBatch());
  assert.equal(store.encoded, texts.length);
  for (let i = 0; i < texts.length; i++) if (store.get(i) !== shaped[i]) assert.fail(`record ${i}`);
  assert.deepEqual(store.pages.flatMap((_, p) => store.find(p, /^89999 /gm)), [89999]);
  assert.deepEqual(store.pages.flatMap((_, p) => store.find(p, /text of/g)), [], 'stored as shaped');
});
