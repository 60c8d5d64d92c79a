// The view: the buffer list, the lines of the open buffer, the nick list.
// Only what is on screen or near it is built; every node comes from DOM
// calls, and log text only ever becomes text nodes.

import { place } from './condense.js';
import { $, el } from './dom.js';
import { nickColour, nickElement, renderEntry } from './format.js';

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

// "Tuesday 2024-06-04" of "2024-06-04", the date alone if it is none.
function longDay(date) {
  const d = new Date(date + 'T12:00:00');
  return isNaN(d) ? date : d.toLocaleDateString(undefined, { weekday: 'long' }) + ' ' + date;
}

function dayElement(date) {
  const div = el('div', 'day');
  div.append(el('span', '', longDay(date)));
  div.setAttribute('role', 'separator');
  return div;
}

// Where the log starts: the top of every buffer.
function startElement(start) {
  const div = el('div', 'log-start');
  div.setAttribute('role', 'note');
  div.textContent = start ? `The log starts on ${longDay(start.date)} at ${start.time}.` : 'The log starts here.';
  return div;
}

function markerElement() {
  const div = el('div', 'unread-marker');
  div.setAttribute('role', 'separator');
  div.setAttribute('aria-label', 'New messages');
  div.append(el('span', '', 'new messages'));
  return div;
}

// Every element built stands for one line (its day mark and the marker
// line for the line below them): n, its index, or -1 for the top.
function tagged(e, n) {
  e.dataset.n = n;
  return e;
}

// How many lines to build at once, the most kept in the page, and how near
// an end of what is built (in pixels) more is built.
const PAGE = 150;
const MOST = 600;
const NEAR = 300;

// The lines of the open buffer: a stretch of them, built as the view
// scrolls, anywhere from the first line of the log to the newest.
export class LogView {
  constructor(onRead) {
    this.box = $('log');
    this.jump = $('jump');
    this.onRead = onRead;
    this.buffer = null;
    this.noise = 'show'; // joins, parts, quits, nick changes: 'show', 'condense', 'hide'
    this.from = 0;       // the first line built
    this.to = 0;         // one past the last
    this.seen = 0;       // the buffer's length at the last look: what the view knows
    this.merges = 0;
    this.marker = -1;    // the buffer's marker as built
    this.markerAt = -1;  // the line under the marker line
    this.stuck = true;   // following the newest line
    this.unseen = 0;
    this.box.addEventListener('scroll', () => this.scrolled(), { passive: true });
    this.box.addEventListener('keydown', (e) => this.key(e));
    this.jump.addEventListener('click', () => this.toBottom());
    // A smaller view (the keyboard opening, a notice showing) keeps its
    // bottom line in place when it was following.
    new ResizeObserver(() => {
      if (this.stuck) this.box.scrollTop = this.box.scrollHeight;
    }).observe(this.box);
  }

  // Opens a buffer at its newest lines, or where its unread lines begin
  // when they are more than the view holds. The marker line stays until
  // another buffer is opened.
  show(buffer) {
    if (this.buffer && this.buffer !== buffer) this.buffer.marker = -1;
    this.buffer = buffer;
    const at = buffer.marker >= 0 ? buffer.after(buffer.marker) : buffer.length;
    const from = Math.max(buffer.cleared, Math.min(buffer.length - PAGE, at - 20));
    this.build(from, Math.min(buffer.length, from + MOST));
    this.stuck = this.to === buffer.length;
    this.box.scrollTop = this.box.scrollHeight;
    const marker = this.box.querySelector('.unread-marker');
    if (marker && marker.offsetTop < this.box.scrollTop) {
      this.box.scrollTop = marker.offsetTop;
      this.stuck = false;
    }
    this.showJump();
  }

  placeholder(text) {
    this.buffer = null;
    this.box.replaceChildren(el('p', 'empty', text));
    this.jump.hidden = true;
  }

  // Builds lines [from, to) in place of what was built.
  build(from, to) {
    const b = this.buffer;
    this.from = from;
    this.to = to;
    this.seen = b.length;
    this.merges = b.merges;
    this.marker = b.marker;
    this.markerAt = b.marker >= 0 ? b.after(b.marker) : -1;
    const frag = document.createDocumentFragment();
    if (from === 0) frag.append(tagged(startElement(b.net.start), -1));
    this.lines(frag, from, to);
    if (b.length === 0) frag.append(tagged(el('p', 'empty', emptyText(b)), -1));
    this.box.replaceChildren(frag);
    this.unseen = 0;
  }

  // Builds lines [from, to) into parent; last: the element before
  // parent's first, which a run of joins and parts may go on in.
  lines(parent, from, to, last = null) {
    let prev = from > 0 ? this.buffer.at(from - 1) : null;
    for (let n = from; n < to; n++) {
      const e = this.buffer.at(n);
      if (e.date && (!prev || prev.date !== e.date)) parent.append(tagged(dayElement(e.date), n));
      if (n === this.markerAt) parent.append(tagged(markerElement(), n));
      const line = place(e, this.noise, parent.lastElementChild ?? last, lineElement);
      if (line) parent.append(tagged(line, n));
      prev = e;
    }
  }

  // Follows what changed in the buffer since the last call.
  update() {
    const b = this.buffer;
    if (!b) return;
    const first = this.seen === 0 && b.length > 0;
    if (b.merges !== this.merges || b.marker !== this.marker || first) {
      // Lines came in between others, the marker moved, or the first line
      // came: built anew.
      if (this.stuck || first) this.show(b);
      else this.build(this.from, Math.min(this.to, b.length));
      return;
    }
    const added = b.length - this.seen;
    if (added === 0) return;
    this.seen = b.length;
    if (this.to === b.length - added) {
      if (added > MOST) {
        const stuck = this.stuck;
        this.build(b.length - PAGE, b.length);
        if (stuck) this.box.scrollTop = this.box.scrollHeight;
        else this.unseen = added;
      } else {
        const frag = document.createDocumentFragment();
        this.lines(frag, this.to, b.length, this.box.lastElementChild);
        this.to = b.length;
        this.box.append(frag);
        if (this.stuck) {
          this.trimTop();
          this.box.scrollTop = this.box.scrollHeight;
        } else {
          this.unseen += added;
        }
      }
    } else {
      this.unseen += added;
    }
    this.showJump();
  }

  // The button to the newest lines, saying how many came meanwhile.
  showJump() {
    const far = !!this.buffer && this.to < this.seen;
    this.jump.hidden = !(this.unseen > 0 || far);
    this.jump.textContent = this.unseen ? `${this.unseen} new ↓` : 'Newest ↓';
    this.jump.setAttribute('aria-label', this.unseen
      ? `${this.unseen} new messages: scroll to the newest` : 'Scroll to the newest');
  }

  // Drops built lines above the most kept, keeping the view where it was.
  trimTop() {
    const lines = this.to - this.from;
    if (lines <= MOST) return;
    this.from = this.to - MOST;
    const height = this.box.scrollHeight;
    while (Number(this.box.firstElementChild.dataset.n) < this.from) this.box.firstElementChild.remove();
    // A run of joins and parts begun above went with it.
    this.from = Math.max(this.from, Number(this.box.firstElementChild.dataset.n));
    if (!this.stuck) this.box.scrollTop -= height - this.box.scrollHeight;
  }

  trimBottom() {
    if (this.to - this.from <= MOST) return;
    this.to = this.from + MOST;
    while (Number(this.box.lastElementChild.dataset.n) >= this.to) this.box.lastElementChild.remove();
    // A run of joins and parts that stays may hold lines from there on.
    const last = this.box.lastElementChild;
    this.to = Math.max(this.to, Number(last.dataset.n) + (last.noise?.length || 1));
    this.stuck = false;
  }

  // Builds a page of older lines above, keeping the view where it was.
  older() {
    const stop = this.from;
    const start = Math.max(this.buffer.cleared, stop - PAGE);
    if (start >= stop) return;
    const frag = document.createDocumentFragment();
    if (start === 0) frag.append(tagged(startElement(this.buffer.net.start), -1));
    this.lines(frag, start, stop);
    // The first line's day mark was drawn against the line before it,
    // which is built now: it stays right.
    const height = this.box.scrollHeight;
    this.box.prepend(frag);
    this.box.scrollTop += this.box.scrollHeight - height;
    this.from = start;
    this.trimBottom();
    this.showJump();
  }

  // Builds a page of newer lines below.
  newer() {
    const start = this.to;
    const stop = Math.min(this.seen, start + PAGE);
    if (start >= stop) return;
    const frag = document.createDocumentFragment();
    this.lines(frag, start, stop, this.box.lastElementChild);
    this.box.append(frag);
    this.to = stop;
    this.trimTop();
    this.showJump();
  }

  scrolled() {
    if (!this.buffer) return;
    const gap = this.box.scrollHeight - this.box.scrollTop - this.box.clientHeight;
    // Lines the buffer got since the last update are not built yet.
    this.stuck = gap < 24 && this.to === this.seen;
    if (this.stuck && this.unseen) {
      this.unseen = 0;
      this.showJump();
      this.onRead();
    }
    if (this.box.scrollTop < NEAR && this.from > this.buffer.cleared) this.older();
    else if (gap < NEAR && this.to < this.seen) this.newer();
  }

  key(e) {
    if (e.altKey || e.metaKey || e.shiftKey || !this.buffer) return;
    if (e.key === 'Home') {
      e.preventDefault();
      this.toStart();
    } else if (e.key === 'End') {
      e.preventDefault();
      this.toBottom();
    }
  }

  // The first line of the log that the buffer holds (since /clear).
  toStart() {
    if (!this.buffer) return;
    const from = this.buffer.cleared;
    this.build(from, Math.min(this.buffer.length, from + PAGE));
    this.stuck = this.to === this.buffer.length && this.box.scrollHeight <= this.box.clientHeight;
    this.box.scrollTop = 0;
    this.showJump();
  }

  toBottom() {
    if (!this.buffer) return;
    this.stuck = true;
    if (this.to < this.buffer.length || this.to - this.from > MOST) {
      this.build(Math.max(0, this.buffer.length - PAGE), this.buffer.length);
    }
    this.box.scrollTop = this.box.scrollHeight;
    this.unseen = 0;
    this.showJump();
    this.onRead();
  }

  // Opens line n in its context, marked as the one looked for (or the run
  // of joins and parts that holds it).
  reveal(n) {
    const b = this.buffer;
    b.cleared = Math.min(b.cleared, n);
    const from = Math.max(b.cleared, Math.min(n - PAGE / 2, b.length - PAGE));
    this.build(from, Math.min(b.length, from + PAGE));
    const line = [...this.box.querySelectorAll('.line')].findLast((e) => Number(e.dataset.n) <= n);
    line?.classList.add('found');
    line?.scrollIntoView({ block: 'center' });
    this.stuck = false;
    this.showJump();
  }

  // Builds the same lines again (how joins and parts show changed).
  rebuild() {
    if (!this.buffer) return;
    if (this.stuck) {
      this.show(this.buffer);
      return;
    }
    const top = this.box.scrollTop;
    this.build(this.from, this.to);
    this.box.scrollTop = top;
    this.showJump();
  }

  // /clear: the view starts after the lines there are now; the log keeps
  // them, for search and the next visit.
  clear() {
    this.buffer.cleared = this.buffer.length;
    this.show(this.buffer);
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
