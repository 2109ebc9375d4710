// The page's sound queue: interleaved stereo Float32Array blocks in, two output channels out.
// It counts the frames it consumed (played, or dropped by a clear), the ones played that were
// not silent, and the times it ran dry in the middle of a stream. The audio worklet below runs
// it on the audio thread; the page runs the same queue in a script processor where no worklet
// exists.
class SoundQueue {
  constructor() {
    this.blocks = [];
    this.offset = 0;    // frames of blocks[0] already played
    this.consumed = 0;  // frames taken from the queue: played or cleared
    this.nonSilent = 0;
    this.underruns = 0; // times the queue ran dry while a stream was playing
    this.dry = true;    // nothing is playing: the start, an underrun, or a stream's end
    this.ended = false; // the stream has ended: running dry now is no underrun
    this.queued = 0;    // frames in the queue
  }
  push(block) {
    this.blocks.push(block);
    this.queued += block.length >> 1;
    this.ended = false;
  }
  // Drops what is queued (a module stopped or changed): the silence that follows is meant.
  clear() {
    for (const b of this.blocks) this.consumed += b.length >> 1;
    this.consumed -= this.offset;
    this.blocks = [];
    this.offset = 0;
    this.queued = 0;
    this.dry = true;
  }
  // The stream ends with what is queued.
  end() { this.ended = true; }
  // Fills `left` and `right` (same length); silence where the queue has run dry. A stream
  // (re)starts once it has a few blocks' worth queued, so that the first frames of a busy
  // machine do not run the queue dry again at once.
  fill(left, right) {
    const n = left.length;
    let i = 0;
    if (this.dry && !this.ended && this.queued < SoundQueue.kStartFrames) {
      left.fill(0);
      right.fill(0);
      return;
    }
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
      this.consumed += take;
      this.queued -= take;
      if (this.offset >= frames) { this.blocks.shift(); this.offset = 0; }
    }
    if (i < n) {
      if (!this.dry && !this.ended) this.underruns++;
      this.dry = true;
      left.fill(0, i);
      right.fill(0, i);
    } else {
      this.dry = false;
    }
  }
  // What the page reads: `start` is the count consumed before the block just filled, which
  // began at context time `time`.
  report(blockFrames, time) {
    return { consumed: this.consumed, start: this.consumed - blockFrames, time,
             nonSilent: this.nonSilent, underruns: this.underruns, dry: this.dry };
  }
}

SoundQueue.kStartFrames = 1024;

if (typeof registerProcessor === 'function') {
  class SoundQueueProcessor extends AudioWorkletProcessor {
    constructor() {
      super();
      this.queue = new SoundQueue();
      this.sinceReport = 0;
      this.port.onmessage = (e) => {
        if (e.data === 'clear') this.queue.clear();
        else if (e.data === 'end') this.queue.end();
        else this.queue.push(e.data);
      };
    }
    process(inputs, outputs) {
      const out = outputs[0];
      const before = this.queue.consumed;
      this.queue.fill(out[0], out[1] || out[0]);
      this.sinceReport += out[0].length;
      if (this.sinceReport >= 1024) {
        this.sinceReport = 0;
        // a block that ran dry played fewer frames of the queue than its length
        this.port.postMessage(this.queue.report(this.queue.consumed - before, currentTime));
      }
      return true;
    }
  }
  registerProcessor('sound-queue', SoundQueueProcessor);
}
