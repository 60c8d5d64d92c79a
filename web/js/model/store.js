// The lines a network's buffers show, all of them for as long as the page
// follows the network: kept as UTF-8 in pages of 4 MiB, about the size the
// log itself has (strings would take up to twice that), each line once
// however many buffers show it. A line is a record: one text without a
// line feed, numbered from 0 in the order it was put.

const PAGE = 1 << 22;
// Records wait as strings until this many characters are there, or until
// one is read: encoding one at a time costs the browser a call each.
const BATCH = 1 << 18;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

// a, or a copy with room for need items: a quarter more each time, so
// that little room is left over for long.
export function grown(a, need) {
  if (need <= a.length) return a;
  const b = new a.constructor(Math.max(need, 1024, a.length + (a.length >> 2)));
  b.set(a);
  return b;
}

// The first i below n for which holds(i), which is false up to some i and
// true from there on; n when it never holds.
export function firstWhere(n, holds) {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (holds(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The last i below n with of(a[i]) <= x, a being sorted by it and
// of(a[0]) <= x.
export function lastAtMost(a, n, x, of = (v) => v) {
  return Math.max(0, firstWhere(n, (i) => of(a[i]) > x) - 1);
}

// Records as one string, each ended by a line feed, with where each starts.
function batch(texts, first) {
  const offsets = new Uint32Array(texts.length + 1);
  for (let k = 0, at = 0; k < texts.length; k++) {
    at += texts[k].length + 1;
    offsets[k + 1] = at;
  }
  return { text: texts.join('\n') + '\n', first, offsets, shaped: true };
}

export class Store {
  constructor() {
    this.pages = [];
    this.firsts = [];                        // the first record of each page
    this.sizes = [];                         // the bytes used in each page
    this.starts = new Uint32Array(4096);     // where record i starts in its page
    this.lines = new Int32Array(4096);       // record i: the log line it shows
    this.length = 0;
    this.encoded = 0;                        // records in the pages
    // Then records in batches, each one string (as many objects would cost
    // their collection), and the newest as they came.
    this.batches = [];                       // { text, first, offsets, shaped }
    this.sealed = 0;                         // records in pages or batches
    this.waiting = [];
    this.waitingChars = 0;
    this.full = false;                       // the last page took what fitted
    // While set, batches wait: the first message is read sooner, and they
    // are encoded afterwards (flushBatch), one at a time.
    this.later = false;
    this.shape = (text) => text;             // what a record is stored as
  }

  // Adds a record; line: the number of the log line it comes from.
  put(text, line) {
    const i = this.length++;
    if (i === this.lines.length) this.lines = grown(this.lines, this.length);
    this.lines[i] = line;
    this.waiting.push(text);
    this.waitingChars += text.length + 1;
    if (this.waitingChars >= BATCH) {
      this.seal();
      // One batch at a time, also while those read before still wait.
      if (!this.later) this.flushBatch();
    }
    return i;
  }

  get(i) {
    if (i >= this.sealed) return this.shape(this.waiting[i - this.sealed]);
    if (i >= this.encoded) {
      const b = this.batches[lastAtMost(this.batches, this.batches.length, i, (x) => x.first)];
      const k = i - b.first;
      const text = b.text.slice(b.offsets[k], b.offsets[k + 1] - 1);
      return b.shaped ? text : this.shape(text);
    }
    const page = this.pages[lastAtMost(this.firsts, this.firsts.length, i)];
    const from = this.starts[i];
    return decoder.decode(page.subarray(from, page.indexOf(10, from)));
  }

  // The waiting records as a batch; given the shape they are stored in
  // only when stored, unless later is off.
  seal() {
    if (!this.waiting.length) return;
    const b = batch(this.later ? this.waiting : this.waiting.map(this.shape), this.sealed);
    b.shaped = !this.later;
    this.batches.push(b);
    this.sealed += this.waiting.length;
    this.waiting = [];
    this.waitingChars = 0;
  }

  // Encodes everything.
  flush() {
    while (this.flushBatch());
  }

  // Encodes the oldest batch, into the last page as far as it fits, the
  // rest of it into a new one; whether more is to encode.
  flushBatch() {
    if (!this.batches.length) this.seal();
    if (!this.batches.length) return false;
    if (!this.batches[0].shaped) {
      const { text, offsets, first } = this.batches[0];
      const texts = [];
      for (let k = 0; k + 1 < offsets.length; k++) texts.push(this.shape(text.slice(offsets[k], offsets[k + 1] - 1)));
      this.batches[0] = batch(texts, first);
    }
    const b = this.batches[0];
    const n = b.offsets.length - 1;
    let p = this.pages.length - 1;
    // A UTF-16 unit takes at most 3 bytes: where the first record surely
    // fits, the rest are tried.
    const room = b.offsets[1] * 3;
    if (this.full || p < 0 || this.pages[p].length - this.sizes[p] < room) {
      // A line longer than a page (the contract allows none) gets its own.
      this.pages.push(new Uint8Array(Math.max(PAGE, room)));
      this.firsts.push(b.first);
      this.sizes.push(0);
      p++;
    }
    const page = this.pages[p];
    let at = this.sizes[p];
    const { read, written } = encoder.encodeInto(b.text, page.subarray(at));
    this.starts = grown(this.starts, b.first + n);
    let done = 0;
    if (read === b.text.length && written === read) {
      // All ASCII: a character is a byte.
      for (; done < n; done++) this.starts[b.first + done] = at + b.offsets[done];
      at += written;
    } else {
      // Up to the last record whose line feed went in.
      const end = at + written;
      for (let nl; done < n && (nl = page.indexOf(10, at)) >= 0 && nl < end; done++) {
        this.starts[b.first + done] = at;
        at = nl + 1;
      }
    }
    this.sizes[p] = at;
    this.encoded = b.first + done;
    this.full = done < n;
    if (this.full) {
      const base = b.offsets[done];
      this.batches[0] = { text: b.text.slice(base), first: b.first + done,
        offsets: b.offsets.subarray(done).map((x) => x - base), shaped: true };
    } else {
      this.batches.shift();
    }
    return this.encoded < this.length;
  }

  // The records of page p in which re (global) finds a match, in order.
  // A match never spans two records: the texts hold no line feed.
  find(p, re) {
    if (this.encoded < this.length) this.flush();
    const text = decoder.decode(this.pages[p].subarray(0, this.sizes[p]));
    const found = [];
    let record = this.firsts[p];
    let counted = 0;                         // where record starts in text
    re.lastIndex = 0;
    for (let m; (m = re.exec(text));) {
      for (let nl = text.indexOf('\n', counted); nl >= 0 && nl < m.index; nl = text.indexOf('\n', counted)) {
        record++;
        counted = nl + 1;
      }
      if (found[found.length - 1] !== record) found.push(record);
      // Go on from the next record.
      const nl = text.indexOf('\n', m.index);
      if (nl < 0) break;
      re.lastIndex = nl;
    }
    return found;
  }
}
