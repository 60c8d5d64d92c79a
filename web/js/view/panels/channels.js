// The channel list that /list fills, in a view of its own: a table sorted
// by any column, narrowed by a filter, a channel joined with a click.

import { $, el } from '../dom.js';
import { renderText, stripFormatting } from '../../protocol/format.js';
import { channelList } from '../../model/replies.js';

// Rows built at most: a big network lists tens of thousands.
export const SHOWN = 500;

// rows sorted by key (users: most first unless ascending), those whose name
// or topic holds filter (any case) only.
export function sortRows(rows, { key = 'users', descending = key === 'users', filter = '' } = {}) {
  const want = filter.trim().toLowerCase();
  const kept = want ? rows.filter((r) => r.name.toLowerCase().includes(want) ||
    stripFormatting(r.topic).toLowerCase().includes(want)) : [...rows];
  const text = (r) => (key === 'topic' ? stripFormatting(r.topic) : r.name);
  const order = key === 'users' ? (a, b) => a.users - b.users || a.name.localeCompare(b.name)
    : (a, b) => text(a).localeCompare(text(b), undefined, { sensitivity: 'base' });
  kept.sort(order);
  return descending ? kept.reverse() : kept;
}

let shown = null;          // { net, version } while open
let sort = { key: 'users', descending: true };
let timer = 0;
let join = () => {};

function draw() {
  const { net } = shown;
  const list = channelList(net.state);
  shown.version = list.version;
  const rows = sortRows(list.rows, { ...sort, filter: $('channels-filter').value });
  const body = rows.slice(0, SHOWN).map((r) => {
    const tr = el('tr');
    const name = el('td');
    const button = el('button', 'quiet');
    button.type = 'button';
    button.append(el('bdi', '', r.name));
    button.title = 'Join ' + r.name;
    button.addEventListener('click', () => {
      $('channels').close();
      join(r.name);
    });
    name.append(button);
    const users = el('td', '', String(r.users));
    const topic = el('td');
    renderText(document, topic, r.topic);
    tr.append(name, users, topic);
    return tr;
  });
  $('channels-rows').replaceChildren(...body);
  const total = list.rows.length;
  const count = `${total} channel${total === 1 ? '' : 's'}`;
  $('channels-status').textContent = !list.done ? `Listing… ${count} so far`
    : rows.length > SHOWN ? `${count}; the first ${SHOWN} of ${rows.length} shown: filter to narrow`
      : rows.length < total ? `${rows.length} of ${count}` : count;
  for (const th of $('channels').querySelectorAll('th')) {
    const mine = th.dataset.key === sort.key;
    th.setAttribute('aria-sort', mine ? (sort.descending ? 'descending' : 'ascending') : 'none');
  }
}

// Opens the list of net's channels, filling in as the server answers.
export function openChannels(net) {
  shown = { net, version: -1 };
  $('channels-title').textContent = `Channels on ${net.name}`;
  $('channels-filter').value = '';
  draw();
  if (!$('channels').open) $('channels').showModal();
  clearInterval(timer);
  // The rows come in as the log brings them: drawn a few times a second.
  timer = setInterval(() => {
    if (shown && channelList(shown.net.state).version !== shown.version) draw();
  }, 300);
}

// joinChannel(name): a channel of the list was picked.
export function setupChannels({ joinChannel }) {
  join = joinChannel;
  $('channels').addEventListener('close', () => {
    clearInterval(timer);
    shown = null;
    $('channels-rows').replaceChildren();
  });
  $('channels-filter').addEventListener('input', () => shown && draw());
  for (const th of $('channels').querySelectorAll('th')) {
    th.querySelector('button').addEventListener('click', () => {
      const key = th.dataset.key;
      sort = key === sort.key ? { key, descending: !sort.descending }
        : { key, descending: key === 'users' };
      if (shown) draw();
    });
  }
}
