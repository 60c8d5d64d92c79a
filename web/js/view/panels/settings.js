// The settings view, and what the settings do to the page: the theme,
// seconds in times, notifications, and how the open view shows joins,
// parts, quits and nick changes.

import { $ } from '../dom.js';
import { wantNotify } from '../notify.js';
import { onSettingsChange, settings } from '../../model/settings.js';
import { selection, view } from '../shell.js';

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
  const s = selection();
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

export function setupSettings() {
  applyLook();
  onSettingsChange(() => {
    applyLook();
    applyNoise();
    if ($('settings').open) fill();
  });
  form().addEventListener('change', changed);
  $('settings-open').addEventListener('click', openSettings);
}
