// Joins, parts, quits and nick changes: which entries they are (our own
// are not: they stay shown), and a run of them in words ("3 joined, 2
// left, 1 renamed"), which the view shows in one line.

const NOISE = { join: 'joined', part: 'left', quit: 'left', nick: 'renamed' };
const ORDER = ['joined', 'left', 'renamed'];

export function isNoise(e) {
  return Object.hasOwn(NOISE, e.kind) && !e.self;
}

// "3 joined, 2 left, 1 renamed" of a run of events.
export function summary(entries) {
  const counts = new Map();
  for (const e of entries) counts.set(NOISE[e.kind], (counts.get(NOISE[e.kind]) || 0) + 1);
  return ORDER.filter((w) => counts.has(w)).map((w) => `${counts.get(w)} ${w}`).join(', ');
}
