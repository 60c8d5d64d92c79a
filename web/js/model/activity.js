// Where Alt+A goes: the next buffer with activity after the open one, in
// list order, buffers with highlights before those with unread lines only.

// all: [{ net, buffer }] in list order; open: the open buffer, or null.
export function nextActive(all, open) {
  const i = all.findIndex((x) => x.buffer === open);
  const around = [...all.slice(i + 1), ...all.slice(0, Math.max(i, 0))];
  return around.find((x) => x.buffer.highlights > 0) || around.find((x) => x.buffer.unread > 0) || null;
}
