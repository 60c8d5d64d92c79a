// Joins, parts, quits and nick changes in a view: shown one by one,
// condensed into one line per run ("3 joined, 2 left, 1 renamed") that
// opens on the events, or hidden. Our own stay shown.

import { el } from './dom.js';

const NOISE = { join: 'joined', part: 'left', quit: 'left', nick: 'renamed' };
const ORDER = ['joined', 'left', 'renamed'];

export function isNoise(e) {
  return Object.hasOwn(NOISE, e.kind) && !e.self;
}

// "3 joined, 2 left, 1 renamed" of a run of events.
export function summary(entries) {
  const counts = new Map();
  for (const e of entries) counts.set(NOISE[e.kind], (counts.get(NOISE[e.kind]) || 0) + 1);
  return ORDER.filter((w) => counts.has(w)).map((w) => `${counts.get(w)} ${w}`).join(', ');
}

// The element that entry e adds to a view whose noise setting is mode,
// after the element last: e's own line, or null when e is hidden or went
// into last. lineElement(e) makes an entry's line.
export function place(e, mode, last, lineElement) {
  if (mode === 'show' || !isNoise(e)) return lineElement(e);
  if (mode === 'hide') return null;
  if (last && last.noise) {
    grow(last, e, lineElement(e));
    return null;
  }
  // A lone event shows as itself; the next one makes it a run.
  const line = lineElement(e);
  line.noise = [e];
  return line;
}

// One event of a run, as its time and text.
function item(line, time) {
  const div = el('div', 'noise-item');
  const text = el('span');
  text.append(...line.querySelector('.text').childNodes);
  div.append(time, ' ', text);
  return div;
}

function grow(line, e, own) {
  if (line.noise.length === 1) {
    const details = el('details');
    details.append(el('summary'),
      item(line, line.querySelector('time').cloneNode(true)));
    line.querySelector('.text').replaceChildren(details);
    line.querySelector('.mark').textContent = '⇄';
    line.classList.add('k-noise');
  }
  line.noise.push(e);
  const details = line.querySelector('details');
  details.append(item(own, own.querySelector('time')));
  details.firstElementChild.textContent = summary(line.noise);
}
