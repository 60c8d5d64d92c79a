// The page's policy for pictures from other hosts: they need connect-src
// https: to be fetched and img-src blob: to be shown, which index.html
// allows. Unless the setting is on when the page loads, a stricter policy
// is added at once, and again as soon as the setting goes off, here or in
// another tab. A page's policy can only be made stricter: turning pictures
// on takes a new page.

import { onSettingsChange, settings } from '../model/settings.js';

let open = false;

// Whether pictures may be fetched and shown.
export const picturesAllowed = () => open && settings.get('pictures');

function close() {
  open = false;
  const meta = document.createElement('meta');
  meta.httpEquiv = 'Content-Security-Policy';
  meta.content = "connect-src 'self'; img-src 'self'";
  document.head.append(meta);
}

// Before anything is fetched.
export function setupPolicy() {
  if (settings.get('pictures')) open = true;
  else close();
  onSettingsChange((name) => {
    if (name === 'pictures' && open && !settings.get('pictures')) close();
  });
}
