// The page's small helpers of the browser: an element by its id, a new
// element with its class and text, and a pause in a long task.

export const $ = (id) => document.getElementById(id);

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Lets the browser answer (input, drawing) before the work goes on.
export const pause = () => (globalThis.scheduler?.yield
  ? scheduler.yield() : new Promise((resolve) => setTimeout(resolve, 0)));
