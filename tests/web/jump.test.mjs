import assert from 'node:assert/strict';
import { test } from 'node:test';
import { findBuffers } from '../../web/js/model/jump.js';

const libera = { name: 'libera' };
const oftc = { name: 'oftc' };
const all = [[libera, 'libera', ''], [libera, '#wicker', '#wicker'], [libera, '#wick', '#wick'],
  [libera, '#lounge', '#lounge'], [oftc, '#Wicker-dev', '#wicker-dev'], [oftc, 'wickham', 'wickham'],
  [oftc, '#kernel', '#kernel']].map(([net, name, key]) => ({ net, buffer: { name, key } }));
const found = (text, recent = []) => findBuffers(all, text, recent)
  .map((x) => `${x.net.name}/${x.buffer.name}`);

test('the switcher finds buffers of every network by their letters in order, best and most recent first', () => {
  const cases = [
    ['wick', [], ['libera/#wick', 'libera/#wicker', 'oftc/#Wicker-dev', 'oftc/wickham']],
    ['WICKER', [], ['libera/#wicker', 'oftc/#Wicker-dev']],
    ['wicker', ['oftc\n#wicker-dev'], ['libera/#wicker', 'oftc/#Wicker-dev']],
    ['ker', [], ['oftc/#kernel', 'libera/#wicker', 'oftc/#Wicker-dev']],
    ['wkr', [], ['libera/#wicker', 'oftc/#Wicker-dev']],
    ['lbr', [], ['libera/libera']],
    ['zzz', [], []],
    ['', ['oftc\n#kernel', 'libera\n#lounge'], ['oftc/#kernel', 'libera/#lounge', 'libera/libera',
      'libera/#wicker', 'libera/#wick', 'oftc/#Wicker-dev', 'oftc/wickham']],
    [' wick ', ['oftc\nwickham'], ['libera/#wick', 'oftc/wickham', 'libera/#wicker', 'oftc/#Wicker-dev']],
  ];
  for (const [text, recent, want] of cases) assert.deepEqual(found(text, recent), want, JSON.stringify(text));
});
