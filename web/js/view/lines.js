// A buffer's lines as elements: a line with its time, nick and text, the
// day marks, the marker line, where the log starts, and a run of joins and
// parts condensed into one line that opens on them. Log text only ever
// becomes text nodes.

import { isNoise, summary } from '../model/condense.js';
import { el } from './dom.js';
import { nickColour, nickElement, renderEntry } from '../protocol/format.js';
import { addPictures } from './pictures.js';

const SPOKEN = new Set(['msg', 'notice', 'action']);

function timeElement(e) {
  const t = el('time', 'time');
  if (!e.time) return t;
  t.dateTime = e.date + 'T' + e.time;
  t.title = e.date + ' ' + e.time;
  t.append(e.time.slice(0, 5), el('span', 'sec', e.time.slice(5)));
  return t;
}

function lineElement(e) {
  const div = el('div', 'line k-' + e.kind);
  if (e.self) div.classList.add('self');
  if (e.hl) div.classList.add('hl');
  div.append(timeElement(e));
  const text = el('span', 'text');
  if (e.kind === 'msg') {
    div.append(nickElement(document, e.nick));
  } else if (e.kind === 'notice') {
    div.append(e.nick ? nickElement(document, e.nick, `-${e.nick}-`)
      : el('span', 'nick n' + nickColour('server'), '-server-'));
  } else if (e.kind === 'action') {
    div.append(el('span', 'nick mark', '*'));
    text.append(nickElement(document, e.nick), ' ');
  } else {
    div.append(el('span', 'nick mark', mark(e.kind)));
  }
  renderEntry(document, text, e);
  div.append(text);
  if (SPOKEN.has(e.kind)) addPictures(div);
  return div;
}

function mark(kind) {
  switch (kind) {
    case 'join': return '→';
    case 'part': case 'quit': case 'kick': return '←';
    case 'error': return '!';
    case 'sent': return '>';
    default: return '–';
  }
}

// "Tuesday 2024-06-04" of "2024-06-04", the date alone if it is none.
function longDay(date) {
  const d = new Date(date + 'T12:00:00');
  return isNaN(d) ? date : d.toLocaleDateString(undefined, { weekday: 'long' }) + ' ' + date;
}

export function dayElement(date) {
  const div = el('div', 'day');
  div.append(el('span', '', longDay(date)));
  div.setAttribute('role', 'separator');
  return div;
}

// Where the log starts: the top of every buffer.
export function startElement(start) {
  const div = el('div', 'log-start');
  div.setAttribute('role', 'note');
  div.textContent = start ? `The log starts on ${longDay(start.date)} at ${start.time}.` : 'The log starts here.';
  return div;
}

export function markerElement() {
  const div = el('div', 'unread-marker');
  div.setAttribute('role', 'separator');
  div.setAttribute('aria-label', 'New messages');
  div.append(el('span', '', 'new messages'));
  return div;
}

// Every element built stands for one line (its day mark and the marker
// line for the line below them): n, its index, or -1 for the top.
export function tagged(e, n) {
  e.dataset.n = n;
  return e;
}

export function emptyText(b) {
  if (b.kind === 'query') return `A conversation with ${b.name}. Nothing said yet.`;
  if (b.kind === 'channel') return `Nothing in ${b.name} yet.`;
  return 'Nothing from the server yet.';
}

// The element that entry e adds to a view whose noise setting is mode
// ('show', 'condense' or 'hide'), after the element last: e's own line,
// or null when e is hidden or went into last's run.
export function place(e, mode, last) {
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
