// An event-stream parser for a stream read with fetch: text in, messages
// out, by the rules a browser's EventSource follows (lines end with CR, LF
// or CR LF; comments; data, event, id and retry fields; a message at each
// blank line; an unfinished message at the end is dropped).

export class EventParser {
  // onMessage({ type, data, id }) for each message; id is the last event id,
  // which lasts from message to message until the stream sets another.
  constructor(onMessage) {
    this.onMessage = onMessage;
    this.rest = '';          // an unfinished line
    this.started = false;
    this.skipLF = false;     // the last text ended in CR: a LF next is its pair
    this.pieces = [];        // the message's data, a run of lines at a time
    this.type = '';
    this.idBuffer = '';
    this.id = '';
    this.retry = null;       // milliseconds, once the stream gave a time
  }

  push(text) {
    if (!this.started && text !== '') {
      this.started = true;
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    }
    if (this.skipLF && text !== '') {
      this.skipLF = false;
      if (text.charCodeAt(0) === 10) text = text.slice(1);
    }
    if (text.includes('\r')) {
      this.skipLF = text.endsWith('\r');
      text = text.replace(/\r\n?/g, '\n');
    }
    const s = this.rest + text;
    const last = s.lastIndexOf('\n');
    if (last < 0) {
      this.rest = s;
      return;
    }
    for (let pos = 0; pos <= last;) {
      let end = s.indexOf('\n', pos);
      if (s.startsWith('data: ', pos)) {
        // A run of data lines becomes one piece in one pass: a first
        // message can hold a whole log file.
        while (end < last && s.startsWith('data: ', end + 1)) end = s.indexOf('\n', end + 1);
        this.pieces.push(s.slice(pos + 6, end).replaceAll('\ndata: ', '\n'));
      } else {
        this.line(s.slice(pos, end));
      }
      pos = end + 1;
    }
    this.rest = s.slice(last + 1);
  }

  line(line) {
    if (line === '') {
      this.dispatch();
      return;
    }
    if (line[0] === ':') return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value[0] === ' ') value = value.slice(1);
    if (field === 'data') this.pieces.push(value);
    else if (field === 'event') this.type = value;
    else if (field === 'id' && !value.includes('\0')) this.idBuffer = value;
    else if (field === 'retry' && /^[0-9]+$/.test(value)) this.retry = Number(value);
  }

  dispatch() {
    this.id = this.idBuffer;
    const type = this.type || 'message';
    this.type = '';
    if (this.pieces.length === 0) return;
    const data = this.pieces.length === 1 ? this.pieces[0] : this.pieces.join('\n');
    this.pieces = [];
    this.onMessage({ type, data, id: this.id });
  }
}
