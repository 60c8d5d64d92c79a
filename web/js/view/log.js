// The lines of the open buffer. Only what is on screen or near it is
// built, anywhere from the first line of the log to the newest.

import { $, el } from './dom.js';
import { dayElement, emptyText, markerElement, place, startElement, tagged } from './lines.js';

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
      const line = place(e, this.noise, parent.lastElementChild ?? last);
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
