// Notifications of highlights while the page is hidden, once asked for in
// the settings.

import { nets, select } from './shell.js';
import { stripFormatting } from '../protocol/format.js';
import { settings } from '../model/settings.js';

function notifyWanted() {
  return settings.get('notify') && 'Notification' in window &&
    Notification.permission === 'granted';
}

export function notifyLine(net, buffer, entry) {
  if (!document.hidden || !notifyWanted()) return;
  const where = buffer.kind === 'channel' ? `${entry.nick} in ${buffer.name}` : entry.nick;
  const n = new Notification(where || net.name, {
    body: stripFormatting(entry.text).slice(0, 300),
    tag: net.name + '/' + buffer.key,
  });
  n.onclick = () => {
    window.focus();
    if (nets.includes(net)) select(net, buffer);
    n.close();
  };
}

// Turns notifications on, asking the browser first, or off. Resolves with
// why they cannot be on, or ''.
export async function wantNotify(on) {
  if (!on) {
    settings.set('notify', false);
    return '';
  }
  if (!('Notification' in window)) return 'This browser has no notifications.';
  const answer = Notification.permission === 'granted'
    ? 'granted' : await Notification.requestPermission();
  if (answer !== 'granted') return 'Notifications are blocked for this page in the browser\'s settings.';
  settings.set('notify', true);
  return '';
}
