// The stream's messages as whole log lines, taken one at a time so that a
// first message holding a whole log file can be worked through in slices.

import { hasStamp } from './irc.js';

export class Feed {
  constructor() {
    this.chunks = [];
    this.pos = 0;
  }

  push(data) {
    this.chunks.push(data);
  }

  get empty() {
    return this.chunks.length === 0;
  }

  // The next log line, or null when everything pushed has been taken. A
  // carriage return inside a log line reaches us as a line break, so a
  // line without a stamp after one with a stamp is the rest of it.
  next() {
    while (this.chunks.length) {
      const s = this.chunks[0];
      if (this.pos > s.length) {
        this.chunks.shift();
        this.pos = 0;
        continue;
      }
      let line = this.take(s);
      if (line === '') continue;
      if (hasStamp(line)) {
        for (let p; this.pos <= s.length && (p = this.peek(s)) !== '' && !hasStamp(p);) {
          line += ' ' + this.take(s);
        }
      }
      return line;
    }
    return null;
  }

  take(s) {
    let end = s.indexOf('\n', this.pos);
    if (end < 0) end = s.length;
    const line = s.slice(this.pos, end);
    this.pos = end + 1;
    return line;
  }

  // The start of the next line, enough to see its stamp.
  peek(s) {
    let end = s.indexOf('\n', this.pos);
    if (end < 0) end = s.length;
    return s.slice(this.pos, Math.min(end, this.pos + 20));
  }
}
