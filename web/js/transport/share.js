// One stream per network for all the tabs of a browser: the tab that holds
// the network's lock reads the stream and tells the others on a channel
// what it reads; when it goes, the lock passes to the next tab in line.
// Without locks (an insecure context) every tab reads its own stream.

// The lock and the channel are named after the network and a digest of the
// token, so tabs with different tokens never share, and no name holds one.
export async function shareName(session) {
  const bytes = new TextEncoder().encode(session.network + '\0' + session.auth);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  const hex = [...digest.slice(0, 12)].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `wicker.stream.${session.network}.${hex}`;
}

export const canShare = () => !!(globalThis.navigator?.locks && globalThis.crypto?.subtle &&
  globalThis.BroadcastChannel);

// Joins the tabs following a network under name (from shareName). Later,
// in a task of their own: lead() when this tab holds the lock (at once, or
// when the holder goes); follow() once, when another tab holds it at first;
// heard(message) for what the others post. Returns { post(message),
// leave() }; leave() gives the lock up.
export function joinShare(name, { lead, follow, heard }) {
  const channel = new BroadcastChannel(name);
  channel.onmessage = (e) => heard(e.data);
  const waiting = new AbortController();
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let left = false;
  const take = () => {
    if (left) return null;
    lead();
    return held;
  };
  navigator.locks.request(name, { ifAvailable: true }, (lock) => {
    if (lock) return take();
    if (left) return null;
    follow();
    navigator.locks.request(name, { signal: waiting.signal }, take).catch(() => {});
    return null;
  }).catch(() => {});
  return {
    post(message) {
      if (!left) channel.postMessage(message);
    },
    leave() {
      left = true;
      waiting.abort();
      release();
      channel.close();
    },
  };
}
