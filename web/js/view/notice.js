// The notice above the input: an error or a word of information. Each is
// shown under a key, and what it reports ends it by that key (the stream
// back, a line sent, a buffer opened); the newest still standing shows,
// with a button for what can be done about it, until dismissed.

import { $ } from './dom.js';

const standing = new Map();   // key -> { text, kind, action: { label, run } | null }

// text '' ends what key shows.
export function showNotice(text, kind = 'error', { key = 'page', action = null } = {}) {
  standing.delete(key);
  if (text !== '') standing.set(key, { text, kind, action });
  draw();
}

export function endNotice(key) {
  if (standing.delete(key)) draw();
}

// The keys of what a network's notices report: its stream, a line that did
// not go, an error of the server that a buffer shows too.
export const streamKey = (net) => 'stream ' + net.name;
export const sendKey = (net) => 'send ' + net.name;
export const errorKey = (net, buffer) => `error ${net.name} ${buffer.key}`;

// The key of the notice on show, or null.
function shownKey() {
  return [...standing.keys()].pop() ?? null;
}

function draw() {
  const key = shownKey();
  const n = standing.get(key);
  $('notice').hidden = !n;
  if (!n) return;
  $('notice-text').textContent = n.text;
  $('notice').dataset.kind = n.kind;
  $('notice-action').hidden = !n.action;
  $('notice-action').textContent = n.action?.label ?? '';
}

export function setupNotice() {
  $('notice-close').addEventListener('click', () => {
    endNotice(shownKey());
    $('input').focus();
  });
  $('notice-action').addEventListener('click', () => {
    const key = shownKey();
    const { action } = standing.get(key);
    endNotice(key);
    action.run();
  });
}
