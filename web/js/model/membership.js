// Who is where: joins, parts, kicks, quits and nick changes, the nick lists
// they change, and a conversation that follows its nick to a new name.

// By command; the core has checked that each has the parameters it reads.
export const MEMBERSHIP = {
  JOIN(net, { nick, params: p, user, host }, entry) {
    for (const name of p[0].split(',').filter(Boolean)) join(net, nick, name, user, host, entry);
  },
  PART(net, { nick, params: p }, entry) {
    for (const name of p[0].split(',').filter(Boolean)) {
      const b = net.channel(name);
      gone(net, b, nick);
      net.add(b, entry('part', nick, nick + ' left' + reason(p[1]), { self: net.isMe(nick) }));
    }
  },
  KICK(net, { nick, params: p }, entry) {
    const b = net.channel(p[0]);
    const victim = p[1];
    gone(net, b, victim);
    net.add(b, entry('kick', nick, `${nick} kicked ${victim}${reason(p[2])}`, { hl: net.isMe(victim) }));
  },
  QUIT(net, { nick, params: p }, entry) {
    quit(net, nick, entry('quit', nick, nick + ' quit' + reason(p[0])));
  },
  NICK(net, { nick, params: p }, entry) {
    renamed(net, nick, p[0], entry);
  },
};

function reason(s) {
  return s ? ` (${s})` : '';
}

function join(net, nick, name, user, host, entry) {
  const self = net.isMe(nick);
  const b = net.channel(name);
  if (self) {
    b.joined = true;
    b.nicks.clear();
    if (b.hidden) {
      b.hidden = false;
      net.version++;
    }
  }
  b.nicks.set(net.fold(nick), { nick, modes: '' });
  b.nickVersion++;
  const from = user || host ? ` (${user}@${host})` : '';
  net.add(b, entry('join', nick, `${nick}${from} joined`, { self }));
}

function gone(net, b, nick) {
  if (net.isMe(nick)) {
    b.joined = false;
    b.nicks.clear();
  } else {
    b.nicks.delete(net.fold(nick));
  }
  b.nickVersion++;
}

function quit(net, nick, e) {
  const key = net.fold(nick);
  let shown = false;
  for (const b of net.buffers.values()) {
    if (b.nicks.delete(key)) b.nickVersion++;
    else if (b.key !== key) continue;
    net.add(b, e);
    shown = true;
  }
  if (!shown) net.add(net.server, e);
  if (net.isMe(nick)) disconnected(net);
}

// The connection is gone: no channel is joined any more.
export function disconnected(net) {
  for (const b of net.buffers.values()) {
    if (b.kind !== 'channel') continue;
    b.joined = false;
    b.nicks.clear();
    b.nickVersion++;
  }
}

function renamed(net, old, nick, entry) {
  const oldKey = net.fold(old);
  const newKey = net.fold(nick);
  const self = net.isMe(old);
  if (self) net.me = nick;
  const e = entry('nick', old, self ? `You are now known as ${nick}` : `${old} is now ${nick}`,
    { self });
  let shown = false;
  for (const b of net.buffers.values()) {
    const who = b.nicks.get(oldKey);
    if (who) {
      b.nicks.delete(oldKey);
      b.nicks.set(newKey, { nick, modes: who.modes });
      b.nickVersion++;
    } else if (b.key !== oldKey) continue;
    net.add(b, e);
    shown = true;
  }
  const q = net.buffers.get(oldKey);
  if (q && q.kind === 'query') follow(net, q, nick, newKey);
  if (self || !shown) net.add(net.server, e);
}

// A conversation follows its nick to a new name, taking in the one held
// under that name, if any. During the replay its counts then go by what
// was read under that name last time: the name it was saved under.
function follow(net, q, nick, key) {
  const there = net.buffers.get(key);
  if (there && there !== q && there.kind !== 'query') return;
  net.buffers.delete(q.key);
  if (there && there !== q) {
    q.merge(there);
    q.unread += there.unread;
    q.highlights += there.highlights;
    q.hidden = q.hidden && there.hidden;
  } else if (net.replaying && net.saved.has(key)) {
    q.hidden = !!net.saved.get(key)[2];
  }
  if (net.focus === q.key) net.focus = key;
  q.name = nick;
  q.key = key;
  net.buffers.set(key, q);
  if (net.replaying) net.recount(q);
  net.version++;
}

// A NAMES reply's nicks, collected until its end.
export function names(net, b, list) {
  b.names = b.names || new Map();
  for (const item of list.split(' ')) {
    let i = 0;
    while (i < item.length && net.symbols.includes(item[i])) i++;
    const nick = item.slice(i).split('!')[0];
    if (nick) b.names.set(net.fold(nick), { nick, modes: rank(net, item.slice(0, i)) });
  }
}

// Prefixes in the server's order, highest first.
export function rank(net, modes) {
  return [...net.symbols].filter((s) => modes.includes(s)).join('');
}
