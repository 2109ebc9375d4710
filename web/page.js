// The page: loads the show's data and the machine, runs the show in the canvas with its sound,
// and plays the viewer's own modules. `window.kyv` holds what the browser tests look at and
// `window.kyvStats()` the picture's pacing.
'use strict';
(() => {
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const context2d = canvas.getContext('2d');
  let image = context2d.createImageData(canvas.width, canvas.height);
  let lastPixels = null;
  let Module = null;
  let markReady;
  const ready = new Promise((resolve) => { markReady = resolve; });

  // The machine's exports are called directly: ccall would wait for a show that is between
  // two frames. Only the show itself runs through ccall, asynchronously.
  function withString(text, fn) {
    const size = Module.lengthBytesUTF8(text) + 1;
    const p = Module._malloc(size);
    Module.stringToUTF8(text, p, size);
    try {
      return fn(p);
    } finally {
      Module._free(p);
    }
  }

  const setStatus = (text) => { $('status').textContent = text; };

  // ---- sound: an audio worklet with a small queue, or a script processor where none exists
  const sound = { ctx: null, node: null, queue: null, kind: 'none', ready: false, paused: false,
                  posted: 0, postedEnd: 0,
                  report: { consumed: 0, start: 0, time: 0, nonSilent: 0, underruns: 0, dry: true } };

  async function startSound() {
    if (sound.ctx) {
      if (sound.ctx.state !== 'running' && !sound.paused) sound.ctx.resume().catch(() => {});
      return;
    }
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) return;
    // The card's own rate where the browser allows it (then nothing is resampled);
    // ?rate=N asks for another.
    const options = { latencyHint: 'interactive', sampleRate: Number(params.get('rate')) || 44100 };
    let ctx;
    try {
      ctx = new AudioContextClass(options);
    } catch (e) {
      delete options.sampleRate;  // the device's rate
      ctx = new AudioContextClass(options);
    }
    sound.ctx = ctx;
    let worklet = false;
    // ?sound=script takes the script processor even where a worklet exists (to try it out)
    if (ctx.audioWorklet && params.get('sound') !== 'script') {
      try {
        await ctx.audioWorklet.addModule('sound_queue.js');
        const node = new AudioWorkletNode(ctx, 'sound-queue', { numberOfInputs: 0, outputChannelCount: [2] });
        node.port.onmessage = (e) => { sound.report = e.data; };
        node.connect(ctx.destination);
        sound.node = node;
        sound.kind = 'worklet';
        worklet = true;
      } catch (e) {
        console.warn('no audio worklet here, using a script processor:', e.message);
      }
    }
    if (!worklet) {
      const queue = new SoundQueue();
      const processor = ctx.createScriptProcessor(2048, 0, 2);
      processor.onaudioprocess = (e) => {
        const out = e.outputBuffer;
        const before = queue.consumed;
        queue.fill(out.getChannelData(0), out.getChannelData(1));
        sound.report = queue.report(queue.consumed - before, e.playbackTime);
      };
      processor.connect(ctx.destination);
      sound.queue = queue;
      sound.kind = 'script';
    }
    sound.ready = true;
    if (ctx.state !== 'running') {
      // the browser waits for a gesture: the first click or key starts the sound
      const resume = () => { if (!sound.paused) ctx.resume().catch(() => {}); };
      window.addEventListener('pointerdown', resume, { once: true });
      window.addEventListener('keydown', resume, { once: true });
    }
  }

  // A paused context still counts as running: its queue and clock stand still with it.
  const soundRunning = () => sound.ready && (sound.ctx.state === 'running' || sound.paused);
  function consumedEstimate() {
    const r = sound.report;
    // (a script processor takes its whole block ahead of playing it: then `consumed` leads)
    const since = r.dry ? 0 : Math.max(0, sound.ctx.currentTime - r.time) * sound.ctx.sampleRate;
    return Math.min(sound.posted, Math.max(r.consumed, r.start + since));
  }
  function soundMessage(what) {
    if (!sound.ready) return;
    if (sound.node) sound.node.port.postMessage(what);
    else if (what === 'clear') sound.queue.clear();
    else sound.queue.end();
  }
  // Drops the sound queued (a module stopped or changed); what follows starts afresh.
  function clearSound() {
    soundMessage('clear');
    // the queue counts the dropped frames as consumed
    sound.report = { ...sound.report, consumed: sound.posted, start: sound.posted, dry: true };
    clock.reset();
  }

  // The sound clock: the context time being heard at a moment of performance.now(), from the
  // context's output timestamps (or its current time where there are none), smoothed so that
  // the steps of its audio blocks do not reach the picture.
  const clock = {
    offset: NaN,   // context seconds minus performance seconds, smoothed
    last: -Infinity,
    reset() { this.offset = NaN; this.last = -Infinity; },
    contextAt(atMs) {
      const ctx = sound.ctx;
      let contextTime = NaN, performanceTime = NaN;
      if (ctx.getOutputTimestamp) {
        const ts = ctx.getOutputTimestamp();
        contextTime = ts.contextTime;
        performanceTime = ts.performanceTime;
      }
      if (!(performanceTime > 0)) {
        contextTime = ctx.currentTime - (ctx.outputLatency || 0);
        performanceTime = performance.now();
      }
      const measured = contextTime - performanceTime / 1000;
      // a first reading, or one far off (the context stalled): start from it
      if (!(Math.abs(measured - this.offset) < 0.04)) this.offset = measured;
      else this.offset += (measured - this.offset) * 0.03;
      return atMs / 1000 + this.offset;
    },
  };

  // The machine's virtual seconds being heard at `atMs`; NaN before the sound's first report.
  function heardAt(atMs) {
    if (!soundRunning() || sound.posted === 0) return NaN;
    if (sound.paused) return clock.last;
    const r = sound.report;
    const rate = sound.ctx.sampleRate;
    let frame = r.start + (clock.contextAt(atMs) - r.time) * rate;
    frame = Math.min(frame, sound.posted);
    const heard = sound.postedEnd - (sound.posted - frame) / rate;
    clock.last = Math.max(clock.last, heard);  // never backwards
    return clock.last;
  }

  // Pauses or resumes what plays (the show or a module): the context stops, and with it the
  // queue and the clock, so both go on where they stood.
  function setPaused(paused) {
    if (!sound.ready || sound.paused === paused) {
      sound.paused = paused;
      return;
    }
    sound.paused = paused;
    if (paused) sound.ctx.suspend().catch(() => {});
    else {
      clock.reset();
      sound.ctx.resume().catch(() => {});
    }
  }

  // ---- what the machine calls (web/backend.cpp)
  const wanted = new Set((params.get('capture') || '').split(',').filter(Boolean).map(Number));
  const captured = new Map();
  const captureWaiters = new Map();
  let quit = false;
  const kept = params.has('keepsound') ? [] : null;  // ?keepsound: every frame handed to the sound

  const page = {
    soundRate: () => (soundRunning() ? sound.ctx.sampleRate : 0),
    soundQueued: () => (soundRunning() ? sound.posted - consumedEstimate() : 0),
    soundPost(samples, endSeconds) {
      sound.posted += samples.length / 2;
      sound.postedEnd = endSeconds;
      if (kept) kept.push(samples.slice());
      if (sound.node) sound.node.port.postMessage(samples, [samples.buffer]);
      else sound.queue.push(samples);
    },
    heardAt,
    paused: () => showPaused,
    present(pixels, width, height, seconds) {
      kyv.presentedSeconds = seconds;
      if (image.width !== width || image.height !== height) {
        canvas.width = width;
        canvas.height = height;
        image = context2d.createImageData(width, height);
      }
      image.data.set(pixels);
      lastPixels = image.data;
      context2d.putImageData(image, 0, 0);
    },
    quitRequested: () => quit,
    frameWanted: (n) => wanted.has(n),
    frameTaken(n, raw) {
      captured.set(n, raw);
      (captureWaiters.get(n) || []).forEach((resolve) => resolve(raw));
      captureWaiters.delete(n);
    },
    trace(seconds, event, detail) {
      kyv.trace.push({ seconds, event, detail });
      if (event === 'part') setStatus(`The show is running: ${detail}`);
    },
    consoleWrite(text) { kyv.console += text; },
    consoleClear() { kyv.console = ''; },
    nextTick: () => new Promise((resolve) => {
      let done = false;
      const wake = () => { if (!done) { done = true; resolve(); } };
      requestAnimationFrame(wake);
      setTimeout(wake, 50);  // animation frames are held back in a hidden tab
    }),
  };

  // ---- the screen's refreshes: each shows the frame due when its picture appears
  const stats = { refreshes: 0, repeatedRefreshes: 0, behindRefreshes: 0, refreshMs: 1000 / 60 };
  let lastRefresh = 0;
  let counting = false;  // from the first frame of a run on
  function refresh(timestamp) {
    requestAnimationFrame(refresh);
    const interval = timestamp - lastRefresh;
    lastRefresh = timestamp;
    if (interval > 4 && interval < 50) stats.refreshMs += (interval - stats.refreshMs) * 0.05;
    if (!showRunning || showPaused || !Module) return;
    // the picture drawn now appears at the next refresh
    const result = Module._kyv_show_present(timestamp + stats.refreshMs);
    if (result === 1) counting = true;
    if (!counting || result < 0) return;
    stats.refreshes++;
    if (result !== 1) stats.repeatedRefreshes++;
    if (result === 2) stats.behindRefreshes++;
  }
  requestAnimationFrame(refresh);

  // { refreshes, repeatedRefreshes, framesShown, framesSkipped, underruns } since the page
  // opened, with behindRefreshes (the repeats where the machine had not made the next frame),
  // framesDrawn (frames converted for the canvas) and refreshMs (the refresh interval).
  window.kyvStats = () => {
    const frames = Module ? JSON.parse(Module.UTF8ToString(Module._kyv_show_counts()))
                          : { framesShown: 0, framesSkipped: 0, framesDrawn: 0 };
    return { refreshes: stats.refreshes, repeatedRefreshes: stats.repeatedRefreshes,
             framesShown: frames.framesShown, framesSkipped: frames.framesSkipped,
             underruns: sound.report.underruns, behindRefreshes: stats.behindRefreshes,
             framesDrawn: frames.framesDrawn, refreshMs: stats.refreshMs };
  };
  if (params.has('stats')) {
    $('stats').hidden = false;
    setInterval(() => {
      const s = window.kyvStats();
      const percent = (n, of) => (of ? ((100 * n) / of).toFixed(1) : '0.0');
      $('stats').textContent = `refreshes ${s.refreshes} (${percent(s.repeatedRefreshes, s.refreshes)}% repeated), ` +
        `frames shown ${s.framesShown}, skipped ${s.framesSkipped} ` +
        `(${percent(s.framesSkipped, s.framesShown + s.framesSkipped)}%), underruns ${s.underruns}`;
    }, 500);
  }

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  // ---- the test hooks
  const kyv = {
    ready: false,
    showEnded: false,
    exitCode: null,
    trace: [],
    console: '',
    // The raw frame with that number (window bytes, DAC, register 09h) as base64, once it has
    // been shown; only frames named in ?capture=A,B,... are kept.
    rawFrame: (n) => new Promise((resolve) => {
      if (captured.has(n)) return resolve(toBase64(captured.get(n)));
      if (!captureWaiters.has(n)) captureWaiters.set(n, []);
      captureWaiters.get(n).push((raw) => resolve(toBase64(raw)));
    }),
    sound: () => ({ kind: sound.kind, running: soundRunning(), paused: sound.paused,
                    rate: sound.ctx ? sound.ctx.sampleRate : 0, posted: sound.posted, ...sound.report }),
    // With ?keepsound, the sound handed to the queue so far as 16-bit stereo, base64.
    keptSound() {
      const frames = kept.reduce((n, b) => n + b.length, 0);
      const pcm = new Int16Array(frames);
      let at = 0;
      for (const b of kept) for (let i = 0; i < b.length; i++) pcm[at++] = Math.max(-32768, Math.min(32767, Math.round(b[i] * 32768)));
      return toBase64(new Uint8Array(pcm.buffer));
    },
    presentedSeconds: 0,
    // How far the frame on the canvas is behind the sound being heard, in seconds.
    sync: () => Module._kyv_show_heard() - kyv.presentedSeconds,
    mod: () => (Module ? JSON.parse(Module.UTF8ToString(Module._kyv_mod_state())) : null),
    modLoads: 0,  // modules loaded and playing so far
    showRunning: () => showRunning,
    showPaused: () => showPaused,
  };
  window.kyv = kyv;

  // ---- the show
  let showRunning = false;
  let showPaused = false;
  let showDone = Promise.resolve();
  const partWanted = params.get('part') || '';

  function setShowControls() {
    $('pause').disabled = !showRunning;
    $('end').disabled = !showRunning;
    $('pause').textContent = showPaused ? 'Resume' : 'Pause';
    $('pause').setAttribute('aria-pressed', String(showPaused));
  }

  function pauseShow(paused) {
    if (!showRunning || showPaused === paused) return;
    showPaused = paused;
    setPaused(paused);
    setStatus(paused ? 'The show is paused.' : 'The show is running');
    setShowControls();
  }

  function endShow() {
    if (!showRunning) return;
    quit = true;
    pauseShow(false);
  }

  function runShow(part) {
    $('intro').hidden = true;
    $('farewell').textContent = '';
    quit = false;
    showRunning = true;
    showPaused = false;
    counting = false;
    clock.reset();
    setShowControls();
    setStatus('The show is running');
    canvas.tabIndex = 0;
    canvas.focus();
    showDone = Module.ccall('kyv_show_run', 'number', ['string'], [part], { async: true }).then((code) => {
      showRunning = false;
      showPaused = false;
      setPaused(false);
      soundMessage('end');
      setShowControls();
      kyv.showEnded = true;
      kyv.exitCode = code;
      const focusStart = [canvas, document.body, $('pause'), $('end')].includes(document.activeElement);
      $('start').textContent = 'Start again';
      $('intro').hidden = false;
      if (focusStart) $('start').focus();
      if (code < 0) {
        setStatus(`There is no part called "${part}".`);
        return;
      }
      setStatus('The show has ended.');
      // Where the canvas shows no text screen of its own, the farewell goes over it.
      const blank = !lastPixels || lastPixels.every((v, i) => (i & 3) === 3 || v === 0);
      if (blank) $('farewell').textContent = kyv.console;
    });
    return showDone;
  }

  // The show starts once the page is ready and the sound can take its first frames.
  let starting = false;
  async function startShow(part) {
    if (starting || showRunning) return;
    starting = true;
    try {
      await ready;
      stopModule();
      await startSound().catch((e) => console.warn('no sound:', e.message));
      runShow(part);
    } finally {
      starting = false;
    }
  }
  $('start').addEventListener('click', () => startShow($('part').value));
  $('pause').addEventListener('click', () => pauseShow(!showPaused));
  $('end').addEventListener('click', endShow);

  // Full screen: the picture at 4:3, as large as the screen allows, centred on black. Where a
  // whole multiple of 320 x 240 (the 320-pixel modes' picture at 4:3) comes within an eighth
  // of that, the multiple, so every pixel of those modes is the same width.
  function pictureBox(width, height, pixelRatio) {
    const w = width * pixelRatio, h = height * pixelRatio;
    const fit = Math.min(w, (h * 4) / 3);
    const whole = Math.floor(Math.min(w / 320, h / 240)) * 320;
    const boxWidth = whole > 0 && whole >= fit * 0.875 ? whole : Math.floor(fit);
    return { width: boxWidth / pixelRatio, height: (boxWidth * 3) / 4 / pixelRatio };
  }
  function fitFullScreen() {
    const stage = $('stage');
    if (document.fullscreenElement === stage) {
      const box = pictureBox(stage.clientWidth, stage.clientHeight, window.devicePixelRatio || 1);
      canvas.style.width = `${box.width}px`;
      canvas.style.height = `${box.height}px`;
    } else {
      canvas.style.width = canvas.style.height = '';
    }
  }
  document.addEventListener('fullscreenchange', fitFullScreen);
  window.addEventListener('resize', fitFullScreen);
  $('fullscreen').addEventListener('click', () => {
    const stage = $('stage');
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (stage.requestFullscreen) stage.requestFullscreen().then(() => canvas.focus(), () => {});
  });
  $('part').addEventListener('change', () => {
    const part = $('part').value;
    if (!showRunning) return;
    const url = new URL(location.href);
    if (part) url.searchParams.set('part', part);
    else url.searchParams.delete('part');
    location.href = url.toString();
  });

  // ---- modplay
  const loadStatusText = {
    1: 'the file could not be opened',
    3: 'not enough conventional memory',
    4: 'unknown format',
    5: 'XM version below 0104h',
    6: 'a read or seek failed, or the file ended early',
  };
  let modPlaying = false;
  let modTimer = 0;
  let modFile = '';
  let modRequest = 0;

  async function playModule(file) {
    const request = ++modRequest;
    $('moderror').textContent = '';
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      // the browser's own reason (too large, gone, no permission)
      if (request === modRequest) $('moderror').textContent = `${file.name} cannot be read: ${e.message || e.name}`;
      return;
    }
    await ready;
    await startSound();
    if (request !== modRequest) return;  // another file came meanwhile
    if (showRunning) {
      endShow();
      await showDone;
    }
    stopModule();
    const name = file.name.replace(/[/\\:]/g, '_') || 'module';
    for (const old of Module.FS.readdir('/mod')) if (old !== '.' && old !== '..') Module.FS.unlink('/mod/' + old);
    Module.FS.writeFile('/mod/' + name, bytes);
    Module._kyv_mod_smooth(params.has('smooth') ? 1 : 0);  // ?smooth: the card's ramps against clicks
    const status = withString(name, (p) => Module._kyv_mod_load(p));
    if (status !== 0) {
      $('modview').hidden = true;
      $('moderror').textContent = `${file.name} does not load: ${loadStatusText[status] || 'load status ' + status}.`;
      return;
    }
    modFile = file.name;
    modPlaying = true;
    kyv.modLoads++;
    $('modview').hidden = false;
    buildMeters();
    modTimer = setInterval(pumpModule, 10);
    setStatus(`modplay is playing ${file.name}`);
  }

  function stopModule() {
    if (!modPlaying) return;
    modPlaying = false;
    clearInterval(modTimer);
    Module._kyv_mod_stop();
    setPaused(false);
    clearSound();
    $('modview').hidden = true;
    setStatus('modplay has stopped.');
  }

  function modKey(key) {
    if (!modPlaying) return;
    if (key === 0) setPaused(!kyv.mod().paused);
    Module._kyv_mod_key(key);
    updateView(kyv.mod());
  }
  $('modpause').addEventListener('click', () => modKey(0));
  $('modprev').addEventListener('click', () => modKey(1));
  $('modnext').addEventListener('click', () => modKey(2));
  $('modsubsong').addEventListener('change', () => modKey(200 + Number($('modsubsong').value)));
  $('modstop').addEventListener('click', () => {
    stopModule();
    $('modfile').focus();
  });

  let meters = [];
  let lastView = 0;
  function buildMeters() {
    const box = $('meters');
    box.textContent = '';
    meters = [];
    const state = kyv.mod();
    for (let c = 0; c < state.levels.length; c++) {
      const button = document.createElement('button');
      button.className = 'meter';
      button.setAttribute('aria-label', `channel ${c + 1}`);
      button.setAttribute('aria-pressed', 'false');
      button.title = 'mute or unmute this channel';
      const label = document.createElement('span');
      label.textContent = String(c + 1).padStart(2, ' ');
      const level = document.createElement('span');
      level.className = 'level';
      const bar = document.createElement('span');
      level.append(bar);
      button.append(label, level);
      button.addEventListener('click', () => modKey(100 + c));
      box.append(button);
      meters.push({ button, bar });
    }
    // a song whose orders hold more than one start (left behind by jumps, or past the wrap)
    const choice = $('modsubsong');
    choice.textContent = '';
    state.subsongs.forEach((sub, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = `${i + 1} of ${state.subsongs.length}: from order ${sub.order + 1}, ${clockText(sub.seconds)}`;
      choice.append(option);
    });
    $('modsubsongs').hidden = state.subsongs.length < 2;
    updateView(state);
  }

  // m:ss.s; a length of -1 is a song that plays on without end
  function clockText(seconds) {
    if (seconds < 0) return 'no end';
    const t = Math.max(0, seconds);
    return `${Math.floor(t / 60)}:${(t % 60).toFixed(1).padStart(4, '0')}`;
  }

  function updateView(state) {
    $('modhead').textContent = `${modFile}  ${state.format}  "${state.title.trim()}"`;
    const sub = state.subsongs[state.subsong];
    const wrapped = sub && sub.seconds >= 0 && state.seconds > sub.seconds ? ' (played through, on again)' : '';
    const time = `${clockText(state.seconds)} / ${sub ? clockText(sub.seconds) : '?'}${wrapped}`;
    if ($('modsubsong').value !== String(state.subsong)) $('modsubsong').value = String(state.subsong);
    $('modpos').textContent = `${time}  order ${state.order + 1}/${state.orders}  pattern ${state.pattern}  ` +
      `row ${state.row}/${state.rows}  speed ${state.speed} tempo ${state.tempo}${state.paused ? '  paused' : ''}`;
    $('modpause').textContent = state.paused ? 'Resume' : 'Pause';
    $('modpause').setAttribute('aria-pressed', String(state.paused));
    updatePattern(state);
    state.levels.forEach((level, c) => {
      if (!meters[c]) return;
      meters[c].bar.style.width = `${(level * 100) / 64}%`;
      meters[c].button.setAttribute('aria-pressed', String(state.muted[c] === 1));
    });
  }

  // The pattern view: the rows around the one playing, as the terminal's modplay shows them.
  const pattern = { key: '', rows: [] };
  function updatePattern(state) {
    const key = `${kyv.modLoads}:${state.pattern}`;
    if (pattern.key !== key) {
      pattern.key = key;
      pattern.rows = JSON.parse(Module.UTF8ToString(Module._kyv_mod_pattern())) || [];
    }
    const view = $('modpattern');
    view.textContent = '';
    for (let r = state.row - 4; r <= state.row + 4; r++) {
      const cells = pattern.rows[r];
      const line = document.createElement('span');
      line.textContent = (cells ? `${String(r).padStart(3, ' ')} | ${cells.join(' | ')}` : '') + '\n';
      if (r === state.row) line.className = 'now';
      view.append(line);
    }
  }

  function pumpModule() {
    if (!modPlaying) return;
    Module._kyv_mod_pump();
    const now = performance.now();
    if (now - lastView > 100) {
      lastView = now;
      updateView(kyv.mod());
    }
  }

  $('modfile').addEventListener('change', (e) => { if (e.target.files[0]) playModule(e.target.files[0]); });
  // A file dropped anywhere on the page plays.
  const hasFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
  document.addEventListener('dragover', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    document.body.classList.add('over');
  });
  document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) document.body.classList.remove('over'); });
  document.addEventListener('drop', (e) => {
    document.body.classList.remove('over');
    if (!e.dataTransfer || !e.dataTransfer.files.length) return;
    e.preventDefault();
    playModule(e.dataTransfer.files[0]);
  });

  // The keys work wherever the focus is: Space pauses and Esc ends the show; while a module
  // plays, Space pauses it and the arrows move by order.
  window.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (showRunning) {
      if (e.key === 'Escape') {
        endShow();
      } else if (e.key === ' ') {
        e.preventDefault();
        if (!e.repeat) pauseShow(!showPaused);
      }
      return;
    }
    if (!modPlaying) return;
    const key = { ' ': 0, ArrowLeft: 1, ArrowRight: 2 }[e.key];
    if (key === undefined) return;
    e.preventDefault();
    if (key !== 0 || !e.repeat) modKey(key);
  }, true);
  // Space on a focused button would press it as well on its release.
  window.addEventListener('keyup', (e) => {
    if (e.key === ' ' && (showRunning || modPlaying)) e.preventDefault();
  }, true);

  // ---- start-up: the data files and the machine, with the progress on the Start button
  const progress = new Map();
  function showProgress() {
    let loaded = 0, total = 0;
    for (const p of progress.values()) {
      loaded += p.loaded;
      total += p.total;
    }
    const percent = total ? Math.min(99, Math.floor((100 * loaded) / total)) : 0;
    const text = `Loading… ${percent}%`;
    $('start').textContent = text;
    setStatus(text);
  }
  // Fetches a file, counting its bytes as they come (against its expected size, or its
  // length where it is sent as it is).
  async function fetchData(name, expected) {
    const response = await fetch(name);
    if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
    const length = Number(response.headers.get('Content-Length'));
    const encoded = response.headers.get('Content-Encoding');
    const entry = { loaded: 0, total: length > 0 && !encoded ? length : expected };
    progress.set(name, entry);
    if (!response.body || !response.body.getReader) return new Uint8Array(await response.arrayBuffer());
    const reader = response.body.getReader();
    const chunks = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      size += value.length;
      entry.loaded = Math.min(size, entry.total);
      showProgress();
    }
    entry.loaded = entry.total;
    showProgress();
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const c of chunks) {
      bytes.set(c, at);
      at += c.length;
    }
    return bytes;
  }

  (async () => {
    // (the sizes only weigh the files against each other until their lengths are known)
    const [texture, music, wasm] = await Promise.all([
      fetchData('kyv.001', 31e3), fetchData('kyv.002', 228e3), fetchData('kyv.wasm', 470e3)]);
    Module = await createKyv({ page, wasmBinary: wasm, print: (t) => console.log(t),
                               printErr: (t) => console.warn(t) });
    Module.FS.mkdir('/show');
    Module.FS.mkdir('/mod');
    Module.FS.writeFile('/show/kyv.001', texture);
    Module.FS.writeFile('/show/kyv.002', music);
    for (const name of Module.UTF8ToString(Module._kyv_part_names()).split(',')) {
      const option = document.createElement('option');
      option.value = option.textContent = name;
      $('part').append(option);
    }
    $('part').value = partWanted;
    kyv.ready = true;
    $('start').textContent = 'Start the show';
    $('start').disabled = false;
    setStatus('Ready.');
    markReady();
    if (params.has('autostart')) startShow(partWanted);
  })().catch((e) => {
    $('start').textContent = 'Cannot start';
    setStatus(`The page could not start: ${e.message}`);
    console.error(e);
  });
})();
