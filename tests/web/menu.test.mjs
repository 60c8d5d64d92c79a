import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isOperator, menuItems } from '../../web/js/view/menu.js';
import { sortRows } from '../../web/js/view/panels/channels.js';

const labels = (context) => menuItems({ nick: 'bob', ...context }).map(([label]) => label);

test('the nick menu: operators get the channel\'s tools, everyone Query, Whois and Ignore', () => {
  const cases = [
    [{}, ['Query', 'Whois', 'Ignore']],
    [{ mine: '', theirs: '' }, ['Query', 'Whois', 'Ignore']],
    [{ mine: '+', theirs: '' }, ['Query', 'Whois', 'Ignore']],
    [{ mine: '@', theirs: '' }, ['Query', 'Whois', 'Op', 'Voice', 'Kick', 'Ban', 'Ignore']],
    [{ mine: '@+', theirs: '@+' }, ['Query', 'Whois', 'Deop', 'Devoice', 'Kick', 'Ban', 'Ignore']],
    [{ mine: '~', theirs: '+', symbols: '~&@%+' }, ['Query', 'Whois', 'Op', 'Devoice', 'Kick', 'Ban', 'Ignore']],
    [{ mine: '%', theirs: '', symbols: '~&@%+' }, ['Query', 'Whois', 'Ignore']],
    [{ ignored: true }, ['Query', 'Whois', 'Unignore']],
    [{ isMe: true, mine: '@' }, ['Whois']],
  ];
  for (const [context, want] of cases) assert.deepEqual(labels(context), want, JSON.stringify(context));
  assert.deepEqual(menuItems({ nick: 'bob', mine: '@', theirs: '' }).map(([, c]) => c),
    ['/query bob', '/whois bob', '/op bob', '/voice bob', '/kick bob', '/ban bob', '/ignore bob']);
  assert.equal(isOperator('+', '!+'), true, 'no @ among the prefixes: any rank');
});

test('the channel list sorts by any column and filters on names and topics', () => {
  const rows = [
    { name: '#b', users: 5, topic: 'Beta' },
    { name: '#a', users: 50, topic: '\x02bold\x02 alpha' },
    { name: '#C', users: 5, topic: 'gamma' },
  ];
  const names = (opts) => sortRows(rows, opts).map((r) => r.name);
  assert.deepEqual(names(), ['#a', '#C', '#b'], 'most users first');
  assert.deepEqual(names({ key: 'users', descending: false }), ['#b', '#C', '#a']);
  assert.deepEqual(names({ key: 'name' }), ['#a', '#b', '#C']);
  assert.deepEqual(names({ key: 'topic', descending: true }), ['#C', '#a', '#b']);
  assert.deepEqual(names({ filter: 'BOLD' }), ['#a']);
  assert.deepEqual(names({ filter: ' #c ' }), ['#C']);
  assert.deepEqual(rows.map((r) => r.name), ['#b', '#a', '#C'], 'the rows stay as they came');
});
