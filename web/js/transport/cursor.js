// Which messages a tab applies, so that every message of the stream is
// applied once and in order, whether it comes from the tab's own stream or
// from the tab that leads. The cursor is the id of the last message
// applied; a message counts when it follows on from it (its `from` is the
// cursor). Messages of the leader that do not yet follow on are kept until
// the tab's own stream reaches one of their ids.

// Messages of the leader kept while the tab catches up on its own.
const PENDING_MAX = 500;

export class Cursor {
  constructor() {
    this.id = null;      // null: nothing applied yet
    this.pending = [];   // leader's messages ({ from, id, data }) or ids ({ id })
  }

  take(m, applied) {
    this.id = m.id;
    applied.push(m);
  }

  // A message the leader read. Returns { apply: [messages], synced }:
  // synced when the tab follows the leader from here on, and needs no
  // stream of its own.
  fromLeader(m) {
    const apply = [];
    if (m.id !== this.id && m.from !== this.id) {
      this.pending.push(m);
      if (this.pending.length > PENDING_MAX) this.pending.shift();
      return { apply, synced: false };
    }
    if (m.id !== this.id) this.take(m, apply);
    this.pending = [];
    return { apply, synced: true };
  }

  // A message of the tab's own stream, which had reached from before it.
  // Returns { apply, synced, stale }: stale when the stream is behind the
  // cursor (it has to start again from the cursor, or stop).
  fromOwn(from, m) {
    const apply = [];
    if (from !== this.id) return { apply, synced: false, stale: true };
    this.take(m, apply);
    const at = this.pending.findIndex((p) => p.id === this.id);
    if (at < 0) return { apply, synced: false, stale: false };
    const rest = this.pending.slice(at + 1);
    while (rest.length && rest[0].from === this.id) this.take(rest.shift(), apply);
    this.pending = rest;
    return { apply, synced: !rest.length, stale: apply.length > 1 && rest.length > 0 };
  }

  // Where the leader is, asked by a tab that has just come: synced when the
  // tab needs nothing more than what the leader will send. A leader that has
  // read nothing yet, or nothing of its file yet, will send it all.
  leaderAt(id) {
    if (id === this.id) return { synced: true };
    if (this.id === null && (id === null || id.endsWith('/0'))) {
      this.id = id;
      this.pending = [];
      return { synced: true };
    }
    if (id !== null) this.pending.push({ id });
    return { synced: false };
  }
}
