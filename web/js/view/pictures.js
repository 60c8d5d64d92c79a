// Image links as small pictures, while the setting is on: an https link to
// a picture of a common type gets the picture below its line, and a click
// opens it whole. It is fetched without a referrer or cookies, a few at a
// time, and shown only when its host lets the page read it (CORS), it is
// of an image type and at most 4 MiB; otherwise the link stays a link.

import { el } from './dom.js';
import { isPictureLink } from '../protocol/format.js';
import { picturesAllowed } from './policy.js';

const MAX_BYTES = 4 << 20;
const TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/avif']);
// Fetches at once, and pictures a line shows at most.
const AT_ONCE = 3;
const PER_LINE = 3;

const waiting = [];
let running = 0;

// Gives the line element the pictures of the links in its text.
export function addPictures(line) {
  if (!picturesAllowed()) return;
  const links = [...line.querySelectorAll('.text a[href]')].filter((a) => isPictureLink(a.href));
  for (const a of links.slice(0, PER_LINE)) {
    const box = el('a', 'picture');
    box.href = a.href;
    box.target = '_blank';
    box.rel = 'noopener noreferrer';
    box.hidden = true;
    const img = el('img');
    img.alt = 'Picture from ' + new URL(a.href).host;
    box.append(img);
    line.append(box);
    waiting.push(box);
  }
  // Once the line is in the page: one built and dropped fetches nothing.
  if (links.length) setTimeout(next);
}

function next() {
  while (running < AT_ONCE && waiting.length) {
    const box = waiting.shift();
    if (!box.isConnected) continue;
    running++;
    load(box).finally(() => {
      running--;
      next();
    });
  }
}

async function load(box) {
  try {
    const r = await fetch(box.href, { mode: 'cors', credentials: 'omit', referrerPolicy: 'no-referrer',
      cache: 'force-cache' });
    const type = (r.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
    if (!r.ok || !TYPES.has(type) || Number(r.headers.get('Content-Length')) > MAX_BYTES) {
      r.body?.cancel().catch(() => {});
      return;
    }
    const blob = await capped(r.body, type);
    if (!blob || !box.isConnected) return;
    const img = box.firstElementChild;
    const src = URL.createObjectURL(blob);
    await new Promise((resolve) => {
      img.onload = img.onerror = resolve;
      img.src = src;
    });
    URL.revokeObjectURL(src);
    if (img.naturalWidth && picturesAllowed()) keepBottom(box, () => { box.hidden = false; });
  } catch {
    // Not shown: the host refused the page, or is not there.
  }
}

// The body as a blob, or null past MAX_BYTES (the rest is not read).
async function capped(body, type) {
  const reader = body.getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return new Blob(parts, { type });
    size += value.length;
    if (size > MAX_BYTES) {
      reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
}

// A view that followed its newest line still does once the picture shows.
function keepBottom(box, change) {
  const log = box.closest('#log');
  const bottom = log && log.scrollHeight - log.scrollTop - log.clientHeight < 24;
  change();
  if (bottom) log.scrollTop = log.scrollHeight;
}
