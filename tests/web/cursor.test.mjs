import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Cursor } from '../../web/js/transport/cursor.js';

// Messages of one log, as the ids a stream gives after each.
const m = (from, id) => ({ from, id, data: `${from}..${id}` });
const ids = (r) => r.apply.map((x) => x.id);

// Plays events on a fresh cursor: ['leader', message], ['own', message]
// (from is the own stream's previous id), ['at', id]. Returns what each
// event gave and the ids applied in all.
function play(events) {
  const c = new Cursor();
  const applied = [];
  const got = events.map(([kind, arg]) => {
    const r = kind === 'leader' ? c.fromLeader(arg) : kind === 'own' ? c.fromOwn(arg.from, arg)
      : c.leaderAt(arg);
    applied.push(...(r.apply || []).map((x) => x.id));
    return { ...r, apply: r.apply && ids(r) };
  });
  return { got, applied, id: c.id };
}

test('each message once, in order, whichever stream brings it', () => {
  const cases = [
    ['a new tab, the leader fresh too: all from the leader',
      [['at', null], ['leader', m(null, 'f/10')], ['leader', m('f/10', 'f/20')]], ['f/10', 'f/20']],
    ['a new tab, the leader at the start of its file: the rest of that file from it',
      [['at', 'f/0'], ['leader', m('f/0', 'f/7')]], ['f/7']],
    ['a new tab reads up to where the leader is, then listens',
      [['at', 'f/10'], ['own', m(null, 'f/10')], ['leader', m('f/10', 'f/20')]], ['f/10', 'f/20']],
    ['the leader moved on meanwhile: its message kept, taken after the own stream reaches it',
      [['at', 'f/10'], ['leader', m('f/10', 'f/20')], ['leader', m('f/20', 'f/30')],
        ['own', m(null, 'f/20')]], ['f/20', 'f/30']],
    ['the own stream reaches an id the leader sends later',
      [['at', 'f/10'], ['own', m(null, 'f/25')], ['leader', m('f/10', 'f/25')],
        ['leader', m('f/25', 'f/30')]], ['f/25', 'f/30']],
    ['a message of the leader that was had already is skipped',
      [['at', null], ['leader', m(null, 'f/10')], ['leader', m(null, 'f/10')],
        ['leader', m('f/10', 'f/12')]], ['f/10', 'f/12']],
    ['the lead passed to a tab that was behind: the others catch up on their own',
      [['at', null], ['leader', m(null, 'f/10')], ['leader', m('f/10', 'f/20')],
        ['leader', m('f/10', 'f/30')], ['own', m('f/20', 'f/30')], ['leader', m('f/30', 'f/40')]],
      ['f/10', 'f/20', 'f/30', 'f/40']],
    ['an own stream that fell behind the cursor brings nothing',
      [['at', null], ['leader', m(null, 'f/10')], ['own', m(null, 'f/10')]], ['f/10']],
    ['across a rotation', [['at', 'f/90'], ['own', m(null, 'f/90')],
      ['leader', m('f/90', 'g/0')], ['leader', m('g/0', 'g/5')]], ['f/90', 'g/0', 'g/5']],
  ];
  for (const [what, events, want] of cases) {
    const { applied } = play(events);
    assert.deepEqual(applied, want, what);
  }
});

test('whether the tab needs a stream of its own', () => {
  // The own stream reaches where the leader was, and the kept message
  // follows on: the own stream's next message is one had already.
  const { got } = play([['at', 'f/10'], ['leader', m('f/10', 'f/20')], ['own', m(null, 'f/10')],
    ['own', m('f/10', 'f/20')]]);
  assert.deepEqual(got.map((r) => r.synced), [false, false, true, false]);
  assert.deepEqual(got[2].apply, ['f/10', 'f/20']);
  assert.deepEqual(got[3], { apply: [], synced: false, stale: true });

  // Kept messages that break off: the own stream goes on from the new cursor.
  const gap = play([['at', 'f/10'], ['leader', m('f/10', 'f/20')], ['leader', m('f/25', 'f/30')],
    ['own', m(null, 'f/10')]]);
  assert.deepEqual(gap.got.at(-1), { apply: ['f/10', 'f/20'], synced: false, stale: true });
  assert.equal(gap.id, 'f/20');

  for (const [at, synced] of [[null, true], ['f/0', true], ['f/5', false]]) {
    assert.equal(new Cursor().leaderAt(at).synced, synced, String(at));
  }
  const behind = play([['at', null], ['leader', m(null, 'f/10')], ['at', 'f/10'], ['at', 'f/30']]);
  assert.deepEqual(behind.got.slice(2).map((r) => r.synced), [true, false]);
});
