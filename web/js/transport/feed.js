// The stream's messages as whole log lines, taken one at a time so that a
// first message holding a whole log file can be worked through in slices.

import { looksStamped } from '../protocol/irc.js';

// A big message comes as one string that the browser keeps outside the
// script heap, where reading it a character at a time is slow. It is
// copied in as it is read, a megabyte of whole lines at a time.
const CHUNK = 1 << 20;

export class Feed {
  constructor() {
    this.messages = [];
    this.from = 0;     // where the next chunk of messages[0] starts
    this.chunk = '';
    this.pos = 0;
  }

  push(data) {
    this.messages.push(data);
  }

  get empty() {
    return this.pos >= this.chunk.length && this.messages.length === 0;
  }

  // The next piece of the oldest message, cut after a whole line (and not
  // before the rest of a line that a carriage return broke).
  nextChunk() {
    const data = this.messages[0];
    let end = this.from + CHUNK >= data.length ? data.length : data.indexOf('\n', this.from + CHUNK);
    while (end >= 0 && end < data.length && !looksStamped(data, end + 1)) end = data.indexOf('\n', end + 1);
    if (end < 0) end = data.length;
    const piece = data.slice(this.from, end);
    this.chunk = data.length > CHUNK ? (' ' + piece).slice(1) : piece;
    this.pos = 0;
    this.from = end + 1;
    if (this.from >= data.length) {
      this.messages.shift();
      this.from = 0;
    }
  }

  // The next log line, or null when everything pushed has been taken. A
  // carriage return inside a log line reaches us as a line break, so a
  // line without a stamp after one with a stamp is the rest of it.
  next() {
    for (;;) {
      if (this.pos >= this.chunk.length) {
        if (this.messages.length === 0) return null;
        this.nextChunk();
      }
      const s = this.chunk;
      let line = this.take(s);
      if (line === '') continue;
      if (looksStamped(line, 0)) {
        while (this.pos < s.length && s.charCodeAt(this.pos) !== 10 && !looksStamped(s, this.pos)) {
          line += ' ' + this.take(s);
        }
      }
      return line;
    }
  }

  take(s) {
    let end = s.indexOf('\n', this.pos);
    if (end < 0) end = s.length;
    const line = s.slice(this.pos, end);
    this.pos = end + 1;
    return line;
  }
}
