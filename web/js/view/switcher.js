// The switcher: Alt+J (or /jump) opens a field that finds any buffer of
// any network as one types, best and most recent first; ↑ and ↓ choose,
// Enter or a click opens, Escape closes.

import { $, el } from './dom.js';
import { findBuffers } from '../model/jump.js';
import { nets, recentBuffers, select, selection } from './shell.js';

// Choices shown at most.
const SHOWN = 50;

let found = [];
let active = 0;

export function openSwitcher(text = '') {
  $('switcher-text').value = text;
  draw();
  if (!$('switcher').open) $('switcher').showModal();
  $('switcher-text').focus();
}

function draw() {
  // Every buffer, closed ones too; the open one last, as one is seldom
  // looking for it.
  const open = selection()?.buffer;
  const all = nets.flatMap((net) => [...net.state.buffers.values()].map((buffer) => ({ net, buffer })));
  found = findBuffers(all, $('switcher-text').value, recentBuffers());
  const here = found.findIndex((x) => x.buffer === open);
  if (here >= 0) found.push(...found.splice(here, 1));
  found = found.slice(0, SHOWN);
  active = 0;
  $('switcher-list').replaceChildren(...found.map(({ net, buffer }, i) => {
    const li = el('li');
    li.id = 'switch-' + i;
    li.setAttribute('role', 'option');
    li.append(el('bdi', 'name', buffer.name), ' ', el('span', 'where', net.name));
    li.addEventListener('click', () => choose(i));
    return li;
  }));
  $('switcher-status').textContent = found.length ? '' : 'No buffer has that name.';
  mark();
}

function mark() {
  const items = [...$('switcher-list').children];
  items.forEach((li, i) => li.setAttribute('aria-selected', String(i === active)));
  const on = items[active];
  if (on) {
    $('switcher-text').setAttribute('aria-activedescendant', on.id);
    on.scrollIntoView({ block: 'nearest' });
  } else {
    $('switcher-text').removeAttribute('aria-activedescendant');
  }
}

function choose(i) {
  const x = found[i];
  if (!x) return;
  $('switcher').close();
  select(x.net, x.buffer);
  $('input').focus();
}

function onKey(e) {
  const step = { ArrowDown: 1, ArrowUp: -1 }[e.key];
  if (step && found.length) {
    e.preventDefault();
    active = (active + step + found.length) % found.length;
    mark();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    choose(active);
  }
}

export function setupSwitcher() {
  $('switcher-text').addEventListener('input', draw);
  $('switcher-text').addEventListener('keydown', onKey);
}
