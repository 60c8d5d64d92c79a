// Typing helpers: the input history and Tab completion. Pure functions of
// the input's text; the page wires them to keys.

export class History {
  constructor(items = [], max = 100) {
    this.items = items.slice(-max);
    this.max = max;
    this.pos = this.items.length;
    this.draft = '';
  }

  push(text) {
    if (text !== this.items[this.items.length - 1]) this.items.push(text);
    if (this.items.length > this.max) this.items.shift();
    this.pos = this.items.length;
    this.draft = '';
  }

  // The older line, or null at the oldest; current is what the input holds
  // now, kept as the draft when leaving it.
  up(current) {
    if (this.pos === 0) return null;
    if (this.pos === this.items.length) this.draft = current;
    return this.items[--this.pos];
  }

  down() {
    if (this.pos >= this.items.length) return null;
    this.pos++;
    return this.pos === this.items.length ? this.draft : this.items[this.pos];
  }
}

// Completes the word before the caret from candidates, case-insensitively,
// in their order; a nick at the start of the line gets ": ". Tab again
// (last: what the previous call returned, if the text is unchanged since)
// moves on to the next match. Returns { value, caret, ... } or null when
// there is nothing to complete, so that Tab can move the focus instead.
export function complete(value, caret, candidates, last = null) {
  if (last && last.value === value && last.caret === caret) {
    const index = (last.index + 1) % last.matches.length;
    return fill(last.before, last.after, last.matches, index, last.suffixes);
  }
  const before = value.slice(0, caret);
  const start = before.search(/\S+$/);
  if (start < 0) return null;
  const word = before.slice(start).toLowerCase();
  const matches = candidates.filter((c) => c.toLowerCase().startsWith(word));
  if (matches.length === 0) return null;
  const atStart = start === 0;
  const suffixes = matches.map((m) => (atStart && !/^[/#&]/.test(m) ? ': ' : ' '));
  const after = value.slice(caret).replace(/^ /, '');
  return fill(value.slice(0, start), after, matches, 0, suffixes);
}

function fill(before, after, matches, index, suffixes) {
  const head = before + matches[index] + suffixes[index];
  const value = head + after;
  return { value, caret: head.length, before, after, matches, index, suffixes };
}
