// The mentions: every highlight in the channels of every network, newest
// first, with its time, buffer, nick and text; a click opens the line in
// its context. Opened from the header or with Alt+M; while open, it
// follows new highlights.

import { $ } from '../dom.js';
import { pause } from '../../transport/pause.js';
import { mentionsOf } from '../../model/mentions.js';
import { resultItem } from './results.js';
import { nets } from '../shell.js';

// Mentions shown at first (more on asking), and how long one slice of
// looking may take.
const FIRST = 200;
const SLICE_MS = 30;

let run = 0;          // the look under way; a new one stops the old
let found = [];
let again = 0;

export function toggleMentions() {
  if ($('mentions').hidden) openMentions();
  else closeMentions();
}

function openMentions() {
  $('mentions').hidden = false;
  $('mentions-toggle').setAttribute('aria-expanded', 'true');
  find();
}

function closeMentions() {
  run++;
  $('mentions').hidden = true;
  $('mentions-toggle').setAttribute('aria-expanded', 'false');
  $('mentions-list').replaceChildren();
  $('input').focus();
}

// New highlights came: looked for again, once they stop coming.
export function mentioned() {
  if ($('mentions').hidden) return;
  clearTimeout(again);
  again = setTimeout(find, 300);
}

async function find() {
  const me = ++run;
  $('mentions-status').textContent = 'Looking for mentions…';
  $('mentions-more').hidden = true;
  const all = [];
  let deadline = performance.now() + SLICE_MS;
  for (const net of [...nets]) {
    for (const page of mentionsOf(net.state)) {
      for (const r of page) all.push({ net, r });
      if (performance.now() < deadline) continue;
      await pause();
      if (me !== run) return;
      deadline = performance.now() + SLICE_MS;
    }
  }
  // Each network's come newest first; the networks' are merged by time.
  const when = ({ r }) => r.entry.date + ' ' + r.entry.time;
  found = all.sort((a, b) => (when(a) < when(b)) - (when(a) > when(b)));
  $('mentions-list').replaceChildren();
  show(FIRST);
}

function show(upTo) {
  const list = $('mentions-list');
  const several = nets.length > 1;
  const from = list.childElementCount;
  list.append(...found.slice(from, upTo).map(({ net, r }) => resultItem(net, r, { network: several })));
  const n = found.length;
  $('mentions-status').textContent = !n ? 'No mentions: nobody has named you or your words yet.'
    : list.childElementCount < n ? `The newest ${list.childElementCount} of ${n} mentions.`
      : `${n} mention${n === 1 ? '' : 's'}.`;
  $('mentions-more').hidden = list.childElementCount >= n;
}

export function setupMentions() {
  $('mentions-toggle').addEventListener('click', toggleMentions);
  $('mentions-close').addEventListener('click', closeMentions);
  $('mentions-more').addEventListener('click', () => show($('mentions-list').childElementCount + FIRST));
  $('mentions').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeMentions();
    }
  });
}
