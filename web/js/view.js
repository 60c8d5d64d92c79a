// The view: the buffer list, the lines of the open buffer, the nick list.
// Only what is on screen or near it is built; every node comes from DOM
// calls, and log text only ever becomes text nodes.

import { place } from './condense.js';
import { nickColour, nickElement, renderEntry } from './format.js';

const $ = (id) => document.getElementById(id);

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// ---- the buffer list -------------------------------------------------

// Buffers in list order: the server buffer, channels, then conversations.
export function orderedBuffers(net) {
  const order = { server: 0, channel: 1, query: 2 };
  return [...net.state.buffers.values()].filter((b) => !b.hidden)
    .sort((a, c) => order[a.kind] - order[c.kind] || a.key.localeCompare(c.key));
}

// The list is built again only when its buffers change; counts change in
// place, so a button being pressed is never replaced under the pointer.
export class BufferList {
  constructor(handlers) {
    this.box = $('networks');
    this.handlers = handlers;
    this.shape = '';
    this.buttons = new Map();
  }

  render(nets, selected) {
    const shape = JSON.stringify(nets.map((net) => [net.name, net.status,
      orderedBuffers(net).map((b) => [b.key, b.name, b.joined,
        selected && selected.buffer === b])]));
    if (shape !== this.shape) {
      this.shape = shape;
      this.build(nets, selected);
    }
    for (const net of nets) {
      for (const b of orderedBuffers(net)) this.counts(this.buttons.get(id(net, b)), b);
    }
  }

  build(nets, selected) {
    const focused = document.activeElement?.dataset?.id;
    this.buttons.clear();
    const sections = nets.map((net) => {
      const section = el('section', 'network');
      section.dataset.state = net.status;
      const head = el('div', 'net-head');
      const title = el('h2', '', net.name);
      title.prepend(el('span', 'dot'));
      title.append(el('span', 'sr-only', ', ' + net.status));
      const leave = el('button', 'quiet small', 'Log out');
      leave.type = 'button';
      leave.setAttribute('aria-label', 'Log out of ' + net.name);
      leave.addEventListener('click', () => this.handlers.leave(net));
      head.append(title, leave);
      const list = el('ul');
      list.setAttribute('aria-label', net.name);
      for (const b of orderedBuffers(net)) list.append(this.item(net, b, selected));
      section.append(head, list);
      return section;
    });
    this.box.replaceChildren(...sections);
    if (focused) this.buttons.get(focused)?.focus();
  }

  item(net, b, selected) {
    const li = el('li');
    const button = el('button', 'buffer ' + b.kind);
    button.type = 'button';
    button.dataset.id = id(net, b);
    button.setAttribute('aria-label', b.name);
    if (selected && selected.buffer === b) button.setAttribute('aria-current', 'true');
    if (b.kind === 'channel' && !b.joined) button.classList.add('parted');
    const name = el('bdi', 'name', b.name);
    const count = el('span', 'badge');
    count.setAttribute('aria-hidden', 'true');
    const desc = el('span', 'sr-only');
    desc.id = 'count-' + ++describeId;
    button.setAttribute('aria-describedby', desc.id);
    button.append(name, count, desc);
    button.addEventListener('click', () => this.handlers.select(net, b));
    li.append(button);
    this.buttons.set(button.dataset.id, button);
    return li;
  }

  counts(button, b) {
    if (!button) return;
    const [, count, desc] = button.children;
    const text = b.highlights ? `${b.unread}!` : String(b.unread);
    if (count.textContent !== text) count.textContent = text;
    count.hidden = b.unread === 0;
    count.classList.toggle('hl', b.highlights > 0);
    desc.textContent = b.unread
      ? `${b.unread} unread` + (b.highlights ? `, ${b.highlights} highlighted` : '') : '';
  }
}

let describeId = 0;

function id(net, b) {
  return net.name + '\n' + b.key;
}

// ---- the lines -------------------------------------------------------

function timeElement(e) {
  const t = el('time', 'time');
  if (!e.time) return t;
  t.dateTime = e.date + 'T' + e.time;
  t.title = e.date + ' ' + e.time;
  t.append(e.time.slice(0, 5), el('span', 'sec', e.time.slice(5)));
  return t;
}

export function lineElement(e) {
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

function dayElement(date) {
  const div = el('div', 'day');
  const d = new Date(date + 'T12:00:00');
  const day = isNaN(d) ? '' : d.toLocaleDateString(undefined, { weekday: 'long' }) + ' ';
  div.append(el('span', '', day + date));
  div.setAttribute('role', 'separator');
  return div;
}

// How many lines to build at once, and the most kept in the page.
const PAGE = 150;
const MOST = 600;

export class LogView {
  constructor(onRead) {
    this.box = $('log');
    this.jump = $('jump');
    this.onRead = onRead;
    this.buffer = null;
    this.noise = 'show'; // joins, parts, quits, nick changes: 'show', 'condense', 'hide'
    this.from = 0;       // the first line built, counted as in buffer.added
    this.to = 0;         // one past the last
    this.stuck = true;   // following the newest line
    this.unseen = 0;
    this.box.addEventListener('scroll', () => this.scrolled(), { passive: true });
    this.jump.addEventListener('click', () => this.toBottom());
    // A smaller view (the keyboard opening, a notice showing) keeps its
    // bottom line in place when it was following.
    new ResizeObserver(() => {
      if (this.stuck) this.box.scrollTop = this.box.scrollHeight;
    }).observe(this.box);
  }

  show(buffer) {
    this.buffer = buffer;
    this.stuck = true;
    this.rebuild();
  }

  placeholder(text) {
    this.buffer = null;
    this.box.replaceChildren(el('p', 'empty', text));
    this.jump.hidden = true;
  }

  oldest() {
    return this.buffer.added - this.buffer.lines.length;
  }

  entry(n) {
    return this.buffer.at(n - this.oldest());
  }

  rebuild() {
    const b = this.buffer;
    this.to = b.added;
    this.from = Math.max(this.oldest(), this.to - PAGE);
    const frag = document.createDocumentFragment();
    for (let n = this.from; n < this.to; n++) this.appendLine(frag, n);
    if (b.lines.length === 0) frag.append(el('p', 'empty', emptyText(b)));
    this.box.replaceChildren(frag);
    this.unseen = 0;
    this.jump.hidden = true;
    this.box.scrollTop = this.box.scrollHeight;
  }

  // last: the element before parent's first, which a run of joins and
  // parts may go on in.
  appendLine(parent, n, last = null) {
    const e = this.entry(n);
    const prev = n > this.oldest() ? this.entry(n - 1) : null;
    if (e.date && (!prev || prev.date !== e.date)) parent.append(dayElement(e.date));
    const line = place(e, this.noise, parent.lastElementChild ?? last, lineElement);
    if (line) parent.append(line);
  }

  // Builds the lines added since the last call.
  update() {
    const b = this.buffer;
    if (!b || b.added === this.to) return;
    if (this.to < this.oldest() || b.added - this.to > MOST) {
      const stuck = this.stuck;
      this.rebuild();
      if (!stuck) this.stuck = false;
      return;
    }
    if (this.to === 0 || this.box.querySelector('.empty')) this.box.replaceChildren();
    const frag = document.createDocumentFragment();
    for (let n = this.to; n < b.added; n++) this.appendLine(frag, n, this.box.lastElementChild);
    const added = b.added - this.to;
    this.to = b.added;
    this.box.append(frag);
    if (this.stuck) {
      this.trim();
      this.box.scrollTop = this.box.scrollHeight;
    } else {
      this.unseen += added;
      this.jump.textContent = `${this.unseen} new ↓`;
      this.jump.setAttribute('aria-label', `${this.unseen} new messages: scroll to the newest`);
      this.jump.hidden = false;
    }
  }

  // Drops built lines from the top beyond the most kept, and a day mark
  // left with no line of its day under it.
  trim() {
    const lines = this.box.getElementsByClassName('line');
    let extra = lines.length - MOST;
    if (extra <= 0) return;
    this.from += extra;
    while (extra > 0) {
      if (this.box.firstElementChild.classList.contains('line')) extra--;
      this.box.firstElementChild.remove();
    }
    const first = this.box.firstElementChild;
    if (first && first.classList.contains('day') && first.nextElementSibling?.classList.contains('day')) {
      first.remove();
    }
  }

  // Builds a page of older lines above, keeping the view where it was.
  older() {
    const stop = this.from;
    const start = Math.max(this.oldest(), stop - PAGE);
    if (start >= stop) return;
    const frag = document.createDocumentFragment();
    for (let n = start; n < stop; n++) this.appendLine(frag, n);
    // The first line's day mark was drawn for the line before it, now built.
    const first = this.box.firstElementChild;
    if (first && first.classList.contains('day') && this.entry(stop - 1).date === this.entry(stop).date) {
      first.remove();
    }
    const height = this.box.scrollHeight;
    this.box.prepend(frag);
    this.box.scrollTop += this.box.scrollHeight - height;
    this.from = start;
  }

  scrolled() {
    const gap = this.box.scrollHeight - this.box.scrollTop - this.box.clientHeight;
    this.stuck = gap < 24;
    if (this.stuck && !this.jump.hidden) {
      this.unseen = 0;
      this.jump.hidden = true;
      this.onRead();
    }
    if (this.buffer && this.box.scrollTop < 300) this.older();
  }

  toBottom() {
    this.stuck = true;
    if (this.to - this.from > MOST) this.rebuild();
    this.box.scrollTop = this.box.scrollHeight;
    this.unseen = 0;
    this.jump.hidden = true;
    this.onRead();
  }

  page(direction) {
    this.box.scrollBy({ top: direction * this.box.clientHeight * 0.9 });
  }
}

function emptyText(b) {
  if (b.kind === 'query') return `A conversation with ${b.name}. Nothing said yet.`;
  if (b.kind === 'channel') return `Nothing in ${b.name} yet.`;
  return 'Nothing from the server yet.';
}

// ---- the nick list ---------------------------------------------------

export function renderNicks(net, b, onPick) {
  const list = $('nicks');
  const who = b && b.kind === 'channel' ? net.state.sortedNicks(b) : [];
  const items = who.map(({ nick, modes }) => {
    const li = el('li');
    const button = el('button', 'who', '');
    button.type = 'button';
    if (modes) button.append(el('span', 'modes', modes[0]));
    button.append(el('bdi', 'n' + nickColour(nick), nick));
    button.title = nick;
    button.setAttribute('aria-haspopup', 'menu');
    button.addEventListener('click', () => onPick(nick, button));
    li.append(button);
    return li;
  });
  list.replaceChildren(...items);
  $('nick-count').textContent = b && b.kind === 'channel' ? String(who.length) : '';
}
