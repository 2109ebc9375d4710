// The page's sound queue: interleaved stereo Float32Array blocks in, two output channels out.
// It counts the frames it played and the ones that were not silent. The audio worklet below
// runs it on the audio thread; the page runs the same queue in a script processor where no
// worklet exists.
class SoundQueue {
  constructor() {
    this.blocks = [];
    this.offset = 0;   // frames of blocks[0] already played
    this.played = 0;   // frames taken from the queue
    this.nonSilent = 0;
    this.underruns = 0;  // times the queue ran dry while it was playing
    this.dry = true;
  }
  push(block) { this.blocks.push(block); }
  clear() { this.blocks = []; this.offset = 0; }
  // Fills `left` and `right` (same length); silence where the queue has run dry.
  fill(left, right) {
    const n = left.length;
    let i = 0;
    while (i < n && this.blocks.length) {
      const b = this.blocks[0];
      const frames = b.length >> 1;
      const take = Math.min(n - i, frames - this.offset);
      for (let k = 0; k < take; k++) {
        const l = b[2 * (this.offset + k)], r = b[2 * (this.offset + k) + 1];
        left[i + k] = l;
        right[i + k] = r;
        if (l !== 0 || r !== 0) this.nonSilent++;
      }
      i += take;
      this.offset += take;
      this.played += take;
      if (this.offset >= frames) { this.blocks.shift(); this.offset = 0; }
    }
    if (i < n) {
      if (!this.dry) this.underruns++;
      this.dry = true;
      left.fill(0, i);
      right.fill(0, i);
    } else {
      this.dry = false;
    }
  }
}

if (typeof registerProcessor === 'function') {
  class SoundQueueProcessor extends AudioWorkletProcessor {
    constructor() {
      super();
      this.queue = new SoundQueue();
      this.sinceReport = 0;
      this.port.onmessage = (e) => {
        if (e.data === 'clear') this.queue.clear();
        else this.queue.push(e.data);
      };
    }
    process(inputs, outputs) {
      const out = outputs[0];
      this.queue.fill(out[0], out[1] || out[0]);
      this.sinceReport += out[0].length;
      if (this.sinceReport >= 1024) {
        this.sinceReport = 0;
        const q = this.queue;
        this.port.postMessage({ played: q.played, nonSilent: q.nonSilent, underruns: q.underruns, time: currentTime });
      }
      return true;
    }
  }
  registerProcessor('sound-queue', SoundQueueProcessor);
}
