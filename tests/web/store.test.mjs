import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Store } from '../../web/js/store.js';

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
