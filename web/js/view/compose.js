// Composing: the input grows with its text, Ctrl+B, Ctrl+I and Ctrl+U
// insert bold, italics and underline, Ctrl+K opens a palette of colours,
// and a preview shows a line with formatting as it will look. Also the
// messages that a text of several lines makes.

import { $, el } from './dom.js';
import { hasFormatting, renderText } from '../protocol/format.js';

const KEYS = { b: '\x02', i: '\x1d', u: '\x1f' };
// Colours 0-15, by the names people know them by.
export const COLOURS = ['white', 'black', 'navy', 'green', 'red', 'maroon', 'purple', 'orange',
  'yellow', 'light green', 'teal', 'cyan', 'blue', 'pink', 'grey', 'light grey'];
const MAX_ROWS = 5;

// The messages a text holds: one per line, in order, blank lines left out.
export function messageLines(text) {
  return text.split(/\r\n|\r|\n/).filter((line) => line.trim() !== '');
}

// Puts code at the caret, or code and close around the selection. Returns
// the new value and selection.
export function insertCode(value, start, end, code, close = code) {
  const inner = value.slice(start, end);
  const head = value.slice(0, start) + code + inner;
  return {
    value: head + (inner ? close : '') + value.slice(end),
    start: start + code.length,
    end: head.length,
  };
}

// A colour code, in two digits so that a digit typed after it stays text.
export const colourCode = (n) => '\x03' + String(n).padStart(2, '0');

let input;

function insert(code, close) {
  const r = insertCode(input.value, input.selectionStart, input.selectionEnd, code, close);
  input.value = r.value;
  input.setSelectionRange(r.start, r.end);
  inputChanged();
}

// After every change of the input's text, by typing or not.
export function inputChanged() {
  // One line keeps the height of one row exactly: a pixel more or less
  // would move the conversation.
  input.style.height = '';
  if (input.scrollHeight > input.clientHeight) {
    const style = getComputedStyle(input);
    const px = (name) => parseFloat(style[name]) || 0;
    const border = px('borderTopWidth') + px('borderBottomWidth');
    const most = (px('lineHeight') || 20) * MAX_ROWS + px('paddingTop') + px('paddingBottom');
    input.style.height = Math.min(input.scrollHeight, most) + border + 'px';
  }
  const preview = $('preview');
  const show = hasFormatting(input.value);
  preview.hidden = !show;
  const text = $('preview-text');
  text.replaceChildren();
  if (show) {
    for (const [i, line] of input.value.split('\n').entries()) {
      if (i) text.append(el('br'));
      renderText(document, text, line);
    }
  }
}

// ---- the palette ------------------------------------------------------

function buildPalette() {
  const grid = $('swatches');
  COLOURS.forEach((name, n) => {
    const b = el('button', 'swatch');
    b.type = 'button';
    b.setAttribute('aria-label', name);
    b.title = `${name} (${n})`;
    renderText(document, b, `${colourCode(n)},${String(n).padStart(2, '0')}\u2007`);
    b.addEventListener('click', () => pick(colourCode(n), '\x03'));
    grid.append(b);
  });
  $('colour-none').addEventListener('click', () => pick('\x03', ''));
  $('colour-plain').addEventListener('click', () => pick('\x0f', ''));
  $('palette').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closePalette();
      return;
    }
    const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').length;
    const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns }[e.key];
    if (!step) return;
    const all = [...grid.children];
    const at = all.indexOf(document.activeElement);
    if (at < 0) return;
    e.preventDefault();
    all[(at + step + all.length) % all.length].focus();
  });
  $('palette').addEventListener('focusout', (e) => {
    if (!$('palette').contains(e.relatedTarget)) $('palette').hidden = true;
  });
}

function openPalette() {
  $('palette').hidden = false;
  $('swatches').firstElementChild.focus();
}

function closePalette() {
  $('palette').hidden = true;
  input.focus();
}

function pick(code, close) {
  closePalette();
  insert(code, close);
}

export function setupCompose() {
  input = $('input');
  buildPalette();
  input.addEventListener('input', inputChanged);
  input.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
    const key = e.key.toLowerCase();
    if (KEYS[key]) {
      e.preventDefault();
      insert(KEYS[key]);
    } else if (key === 'k') {
      e.preventDefault();
      openPalette();
    }
  });
  $('format').addEventListener('click', openPalette);
}
