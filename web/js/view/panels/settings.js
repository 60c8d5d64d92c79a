// The settings view, and what the settings do to the page: the theme,
// seconds in times, notifications, how the open view shows joins, parts,
// quits and nick changes, highlight words, the open buffer's mute, and
// pictures.

import { $ } from '../dom.js';
import { wantNotify } from '../notify.js';
import { onSettingsChange, settings } from '../../model/settings.js';
import { nets, refresh, selection, view } from '../shell.js';
import { parseWords } from '../../model/mentions.js';

const form = () => $('settings-form');

function applyLook() {
  const root = document.documentElement;
  const theme = settings.get('theme');
  if (theme === 'system') delete root.dataset.theme;
  else root.dataset.theme = theme;
  root.toggleAttribute('data-seconds', settings.get('seconds'));
}

// The open view follows its buffer's choice.
function applyNoise() {
  const s = selection();
  if (!s) return;
  const mode = settings.noise(s.net.name, s.buffer.key);
  if (mode === view.noise) return;
  view.noise = mode;
  view.rebuild();
}

function fill() {
  const f = form();
  f.theme.value = settings.get('theme');
  f.seconds.checked = settings.get('seconds');
  f.notify.checked = settings.get('notify');
  f.noise.value = settings.get('noise');
  f.words.value = settings.get('words').join(', ');
  f.pictures.checked = settings.get('pictures');
  const s = selection();
  $('mute-here').hidden = !s;
  if (s) {
    $('mute-here-name').textContent = s.buffer.name;
    f.mute.value = settings.mute(s.net.name, s.buffer.key);
  }
  const here = s && s.buffer.kind !== 'server' ? s : null;
  $('noise-here').hidden = !here;
  if (!here) return;
  $('noise-here-name').textContent = here.buffer.name;
  const own = settings.get('noiseFor')[here.net.name]?.[here.buffer.key];
  f.noiseHere.value = own ?? '';
}

async function changed(e) {
  const f = form();
  const s = selection();
  switch (e.target.name) {
    case 'theme':
      settings.set('theme', f.theme.value);
      break;
    case 'seconds':
      settings.set('seconds', f.seconds.checked);
      break;
    case 'noise':
      settings.set('noise', f.noise.value);
      break;
    case 'noiseHere':
      if (s) settings.setNoise(s.net.name, s.buffer.key, f.noiseHere.value || null);
      break;
    case 'mute':
      if (s) settings.setMute(s.net.name, s.buffer.key, f.mute.value || null);
      break;
    case 'words':
      settings.set('words', parseWords(f.words.value));
      break;
    case 'pictures':
      settings.set('pictures', f.pictures.checked);
      // A page's policy can only be made stricter: pictures take a new page.
      if (f.pictures.checked) location.reload();
      break;
    case 'notify': {
      const why = await wantNotify(f.notify.checked);
      $('settings-error').textContent = why;
      $('settings-error').hidden = !why;
      if (why) f.notify.checked = false;
      break;
    }
  }
}

export function openSettings() {
  fill();
  $('settings-error').hidden = true;
  $('settings').showModal();
}

// A buffer muted or no longer, here or in another tab: its counts follow.
function applyMute() {
  for (const net of nets) {
    for (const b of net.state.buffers.values()) net.state.muteChanged(b);
  }
  refresh();
}

export function setupSettings() {
  applyLook();
  onSettingsChange((name) => {
    applyLook();
    applyNoise();
    if (name === 'muteFor') applyMute();
    if (name === 'pictures') view.rebuild();
    if ($('settings').open) fill();
  });
  form().addEventListener('change', changed);
  $('settings-open').addEventListener('click', openSettings);
}
