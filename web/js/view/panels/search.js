// The search panel: opened with its button or Ctrl+F, it searches the open
// buffer or the whole network as the user types, shows the newest results
// first (time, buffer, line), and opens a result in its context.

import { $ } from '../dom.js';
import { pause } from '../../transport/pause.js';
import { matcher, search } from '../../model/search.js';
import { resultItem } from './results.js';
import { selection } from '../shell.js';

// Results shown at first, and how long one slice of searching may take.
const FIRST = 200;
const SLICE_MS = 30;

let run = 0;          // the search under way; a new one stops the old
let shown = [];

export function openSearch() {
  $('search').hidden = false;
  $('search-toggle').setAttribute('aria-expanded', 'true');
  $('search-text').focus();
  $('search-text').select();
}

export function closeSearch() {
  run++;
  $('search').hidden = true;
  $('search-toggle').setAttribute('aria-expanded', 'false');
  $('input').focus();
}

function status(text) {
  $('search-status').textContent = text;
}

async function find() {
  const me = ++run;
  const text = $('search-text').value;
  const list = $('search-results');
  list.replaceChildren();
  shown = [];
  $('search-more').hidden = true;
  const open = selection();
  if (!text.trim() || !open) {
    status('');
    return;
  }
  const { net, buffer } = open;
  const only = $('search-scope').value === 'buffer' ? buffer : null;
  const where = only ? only.name : net.name;
  const re = matcher(text);
  status(`Searching ${where}…`);
  const pages = search(net.state, text, only);
  let waiting = [];            // found, not shown yet
  let finished = false;
  let want = FIRST;
  const more = () => new Promise((resolve) => {
    $('search-more').hidden = false;
    $('search-more').onclick = () => {
      $('search-more').hidden = true;
      resolve();
    };
  });
  for (;;) {
    const deadline = performance.now() + SLICE_MS;
    const frag = document.createDocumentFragment();
    while (performance.now() < deadline && shown.length < want) {
      if (!waiting.length) {
        const next = pages.next();
        if (next.done) {
          finished = true;
          break;
        }
        waiting = next.value;
      }
      const take = waiting.slice(0, want - shown.length);
      waiting = waiting.slice(take.length);
      for (const r of take) frag.append(resultItem(net, r, { re }));
      shown.push(...take);
    }
    list.append(frag);
    const count = `${shown.length} line${shown.length === 1 ? '' : 's'} in ${where}`;
    if (finished) {
      status(shown.length ? count : `No line in ${where} holds “${text}”.`);
      return;
    }
    if (shown.length >= want) {
      // Whether there is more is known only by looking further.
      while (!waiting.length && !finished) {
        const next = pages.next();
        if (next.done) finished = true;
        else waiting = next.value;
        if (!finished && !waiting.length) {
          await pause();
          if (me !== run) return;
        }
      }
      if (finished) {
        status(count);
        return;
      }
      status(`${count}, the newest first; older ones on asking.`);
      await more();
      if (me !== run) return;
      want = shown.length + FIRST;
      status(`Searching ${where}…`);
    }
    await pause();
    if (me !== run) return;
  }
}

let typing = 0;

export function setupSearch() {
  $('search-toggle').addEventListener('click', () => {
    if ($('search').hidden) openSearch();
    else closeSearch();
  });
  $('search-close').addEventListener('click', closeSearch);
  $('search-text').addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(find, 150);
  });
  $('search-scope').addEventListener('change', find);
  $('search-form').addEventListener('submit', (e) => {
    e.preventDefault();
    clearTimeout(typing);
    find();
  });
  $('search').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeSearch();
    }
  });
}
