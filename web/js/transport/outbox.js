// A network's commands go out one at a time, so they reach its queue in
// the order they were given.

import { postLine } from './net.js';

export class Outbox {
  constructor() {
    this.last = Promise.resolve();
  }

  // Posts the lines after those given before. Resolves with how many went
  // and the answer that stopped the rest ('OK' when none did).
  send(session, lines, target) {
    this.last = this.last.then(async () => {
      for (let i = 0; i < lines.length; i++) {
        const answer = await postLine(session, lines[i], target);
        if (answer !== 'OK') return { sent: i, answer };
      }
      return { sent: lines.length, answer: 'OK' };
    });
    return this.last;
  }
}
