// Lets the browser answer (input, drawing) before a long piece of work
// goes on.
export const pause = () => (globalThis.scheduler?.yield
  ? scheduler.yield() : new Promise((resolve) => setTimeout(resolve, 0)));
