import assert from 'node:assert/strict';
import { test } from 'node:test';

// A localStorage and the window's storage events, as the page has them.
const stored = new Map([['wicker.settings', JSON.stringify({ theme: 'sepia', seconds: 'yes',
  noise: 'condense', noiseFor: { n: { '#a': 'hide', '#b': 'loud' } } })]]);
globalThis.localStorage = {
  getItem: (k) => stored.get(k) ?? null,
  setItem: (k, v) => stored.set(k, String(v)),
};
const events = new EventTarget();
globalThis.addEventListener = events.addEventListener.bind(events);
const { onSettingsChange, settings } = await import('../../web/js/model/settings.js');

test('stored settings: what is not a setting of the right kind falls back to its default', () => {
  assert.equal(settings.get('theme'), 'system');
  assert.equal(settings.get('seconds'), false);
  assert.equal(settings.get('notify'), false);
  const cases = [
    // [network, buffer, noise]
    ['n', '#a', 'hide'],
    ['n', '#b', 'condense'],
    ['n', '#c', 'condense'],
    ['other', '#a', 'condense'],
  ];
  for (const [net, key, want] of cases) assert.equal(settings.noise(net, key), want, net + key);
});

test('a change is kept, announced, and a buffer can go back to the choice for all', () => {
  const seen = [];
  const stop = onSettingsChange((name) => seen.push(name));
  settings.set('theme', 'dark');
  settings.setNoise('n', '#c', 'show');
  settings.setNoise('n', '#a', null);
  settings.set('noise', 'hide');
  assert.deepEqual(seen, ['theme', 'noiseFor', 'noiseFor', 'noise']);
  assert.deepEqual([settings.noise('n', '#a'), settings.noise('n', '#c')], ['hide', 'show']);
  const kept = JSON.parse(stored.get('wicker.settings'));
  assert.equal(kept.theme, 'dark');
  assert.deepEqual(kept.noiseFor, { n: { '#b': 'loud', '#c': 'show' } });
  assert.throws(() => settings.set('theme', 'sepia'));
  assert.throws(() => settings.setNoise('n', '#a', 'loud'));
  stop();
});

test('another tab\'s change arrives; notifications asked for before the settings count', () => {
  const seen = [];
  onSettingsChange((name) => seen.push(name));
  stored.set('wicker.settings', JSON.stringify({ ...JSON.parse(stored.get('wicker.settings')), seconds: true }));
  events.dispatchEvent(Object.assign(new Event('storage'), { key: 'wicker.settings' }));
  assert.deepEqual(seen, ['seconds']);
  assert.equal(settings.get('seconds'), true);

  stored.clear();
  stored.set('wicker.notify', '1');
  events.dispatchEvent(Object.assign(new Event('storage'), { key: 'wicker.settings' }));
  assert.equal(settings.get('notify'), true);
  assert.equal(settings.get('theme'), 'system');
});
