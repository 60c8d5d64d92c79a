// Splits a message too long for one IRC line into pieces of at most `max`
// bytes of UTF-8 each: never inside a character (a grapheme, where one fits)
// and, where a piece holds a space, not inside a word.

export const MAX_TEXT_BYTES = 400;

export function utf8Length(s) {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length &&
             (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

// The characters of s, each no longer than max: a grapheme longer than that
// (a pile of combining marks) falls apart into its code points.
function* characters(s, max) {
  for (const { segment } of graphemes.segment(s)) {
    if (utf8Length(segment) <= max) yield segment;
    else yield* segment;
  }
}

export function splitMessage(text, max = MAX_TEXT_BYTES) {
  if (utf8Length(text) <= max) return [text];
  const pieces = [];
  let piece = '';
  for (const [, space, word] of text.matchAll(/( *)([^ ]*)/g)) {
    if (!space && !word) continue;
    if (utf8Length(piece + space + word) <= max) {
      piece += space + word;
    } else if (utf8Length(word) <= max) {
      // The cut goes where the spaces were.
      if (piece) pieces.push(piece);
      piece = word;
    } else {
      // A word too long for any line fills the line it starts on.
      piece += space;
      for (const ch of characters(word, max)) {
        if (utf8Length(piece) + utf8Length(ch) > max) {
          pieces.push(piece);
          piece = '';
        }
        piece += ch;
      }
    }
  }
  if (piece.trim()) pieces.push(piece);
  return pieces;
}
