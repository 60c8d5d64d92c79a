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

// The last i below n with a[i] <= x, a being sorted and a[0] <= x.
export function lastAtMost(a, n, x) {
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (a[mid] <= x) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export class Store {
  constructor() {
    this.pages = [];
    this.firsts = [];                        // the first record of each page
    this.sizes = [];                         // the bytes used in each page
    this.starts = new Uint32Array(4096);     // where record i starts in its page
    this.lines = new Int32Array(4096);       // record i: the log line it shows
    this.length = 0;
    this.waiting = [];                       // records put, not encoded yet
    this.waitingChars = 0;
  }

  // Adds a record; line: the number of the log line it comes from.
  put(text, line) {
    const i = this.length++;
    this.lines = grown(this.lines, this.length);
    this.lines[i] = line;
    this.waiting.push(text);
    this.waitingChars += text.length + 1;
    if (this.waitingChars >= BATCH) this.flush();
    return i;
  }

  get(i) {
    if (i >= this.length - this.waiting.length) this.flush();
    const page = this.pages[lastAtMost(this.firsts, this.firsts.length, i)];
    const from = this.starts[i];
    return decoder.decode(page.subarray(from, page.indexOf(10, from)));
  }

  // Encodes the waiting records, as many as fit into the last page, the
  // rest into new ones.
  flush() {
    let first = this.length - this.waiting.length;
    this.starts = grown(this.starts, this.length);
    let texts = this.waiting;
    this.waiting = [];
    this.waitingChars = 0;
    let full = false;
    while (texts.length) {
      const text = texts.join('\n') + '\n';
      let p = this.pages.length - 1;
      // A UTF-16 unit takes at most 3 bytes: where the first record surely
      // fits, the rest are tried.
      if (full || p < 0 || this.pages[p].length - this.sizes[p] < texts[0].length * 3 + 1) {
        // A line longer than a page (the contract allows none) gets its own.
        this.pages.push(new Uint8Array(Math.max(PAGE, texts[0].length * 3 + 1)));
        this.firsts.push(first);
        this.sizes.push(0);
        p++;
      }
      const page = this.pages[p];
      let at = this.sizes[p];
      const { read, written } = encoder.encodeInto(text, page.subarray(at));
      let done = 0;
      if (read === text.length && written === read) {
        // All ASCII: a character is a byte.
        for (; done < texts.length; done++) {
          this.starts[first + done] = at;
          at += texts[done].length + 1;
        }
      } else {
        // Up to the last record whose line feed went in; the rest goes on.
        const end = at + written;
        for (let nl; done < texts.length && (nl = page.indexOf(10, at)) >= 0 && nl < end; done++) {
          this.starts[first + done] = at;
          at = nl + 1;
        }
      }
      this.sizes[p] = at;
      first += done;
      texts = texts.slice(done);
      full = texts.length > 0;
    }
  }

  // The records of page p in which re (global) finds a match, in order.
  // A match never spans two records: the texts hold no line feed.
  find(p, re) {
    if (this.waiting.length) this.flush();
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
