// The page: loads the show's data and the machine, runs the show in the canvas with its sound,
// and plays the viewer's own modules. `window.kyv` holds what the browser tests look at.
'use strict';
(() => {
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const context2d = canvas.getContext('2d');
  let image = context2d.createImageData(canvas.width, canvas.height);
  let imageDirty = false;
  let lastPixels = null;
  let Module = null;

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
  const sound = { ctx: null, node: null, queue: null, kind: 'none', ready: false, posted: 0,
                  report: { played: 0, nonSilent: 0, underruns: 0, time: 0 } };

  async function startSound() {
    if (sound.ctx) {
      if (sound.ctx.state !== 'running') sound.ctx.resume().catch(() => {});
      return;
    }
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) return;
    // ?rate=N asks for a sound rate (else the device's)
    const options = { latencyHint: 'interactive' };
    if (params.get('rate')) options.sampleRate = Number(params.get('rate'));
    const ctx = new AudioContextClass(options);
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
        queue.fill(out.getChannelData(0), out.getChannelData(1));
        sound.report = { played: queue.played, nonSilent: queue.nonSilent, underruns: queue.underruns,
                         time: ctx.currentTime };
      };
      processor.connect(ctx.destination);
      sound.queue = queue;
      sound.kind = 'script';
    }
    sound.ready = true;
    if (ctx.state !== 'running') {
      // the browser waits for a gesture: the first click or key starts the sound
      const resume = () => ctx.resume().catch(() => {});
      window.addEventListener('pointerdown', resume, { once: true });
      window.addEventListener('keydown', resume, { once: true });
    }
  }

  const soundRunning = () => sound.ready && sound.ctx.state === 'running';
  function playedEstimate() {
    const r = sound.report;
    const since = Math.max(0, sound.ctx.currentTime - r.time) * sound.ctx.sampleRate;
    return Math.min(sound.posted, r.played + since);
  }
  function clearSound() {
    if (!sound.ready) return;
    if (sound.node) sound.node.port.postMessage('clear');
    else sound.queue.clear();
    sound.posted = playedEstimate();
  }

  // ---- what the machine calls (web/backend.cpp)
  const wanted = new Set((params.get('capture') || '').split(',').filter(Boolean).map(Number));
  const captured = new Map();
  const captureWaiters = new Map();
  let quit = false;
  const kept = params.has('keepsound') ? [] : null;  // ?keepsound: every frame handed to the sound

  const page = {
    soundRate: () => (soundRunning() ? sound.ctx.sampleRate : 0),
    soundQueued: () => (soundRunning() ? sound.posted - playedEstimate() : 0),
    soundPost(samples) {
      sound.posted += samples.length / 2;
      if (kept) kept.push(samples.slice());
      if (sound.node) sound.node.port.postMessage(samples, [samples.buffer]);
      else sound.queue.push(samples);
    },
    present(pixels, width, height, seconds) {
      kyv.presentedSeconds = seconds;
      if (image.width !== width || image.height !== height) {
        canvas.width = width;
        canvas.height = height;
        image = context2d.createImageData(width, height);
      }
      image.data.set(pixels);
      lastPixels = image.data;
      imageDirty = true;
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

  function draw() {
    if (imageDirty) {
      context2d.putImageData(image, 0, 0);
      imageDirty = false;
    }
    requestAnimationFrame(draw);
  }
  requestAnimationFrame(draw);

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
    sound: () => ({ kind: sound.kind, running: soundRunning(), rate: sound.ctx ? sound.ctx.sampleRate : 0,
                    posted: sound.posted, ...sound.report }),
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
  };
  window.kyv = kyv;

  // ---- the show
  let showRunning = false;
  let showDone = Promise.resolve();
  const partWanted = params.get('part') || '';

  function runShow(part) {
    $('start').hidden = true;
    $('farewell').textContent = '';
    quit = false;
    showRunning = true;
    setStatus('The show is running');
    showDone = Module.ccall('kyv_show_run', 'number', ['string'], [part], { async: true }).then((code) => {
      showRunning = false;
      kyv.showEnded = true;
      kyv.exitCode = code;
      if (code < 0) {
        setStatus(`There is no part called "${part}".`);
        return;
      }
      setStatus('The show has ended.');
      // Where the canvas shows no text screen of its own, the farewell goes over it.
      const blank = !lastPixels || lastPixels.every((v, i) => (i & 3) === 3 || v === 0);
      if (blank) $('farewell').textContent = kyv.console;
      $('start').textContent = 'Start again';
      $('start').classList.add('again');
      $('start').hidden = false;
    });
    return showDone;
  }

  // The show starts once the sound can take its first frames.
  const startShow = (part) => startSound().catch((e) => console.warn('no sound:', e.message)).then(() => runShow(part));
  $('start').addEventListener('click', () => startShow($('part').value));
  $('fullscreen').addEventListener('click', () => {
    const stage = $('stage');
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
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

  async function playModule(file) {
    $('moderror').textContent = '';
    await startSound();
    if (showRunning) {
      quit = true;
      await showDone;
    }
    stopModule();
    const bytes = new Uint8Array(await file.arrayBuffer());
    const name = file.name.replace(/[/\\:]/g, '_') || 'module';
    for (const old of Module.FS.readdir('/mod')) if (old !== '.' && old !== '..') Module.FS.unlink('/mod/' + old);
    Module.FS.writeFile('/mod/' + name, bytes);
    clearSound();
    const status = withString(name, (p) => Module._kyv_mod_load(p));
    if (status !== 0) {
      $('modview').hidden = true;
      $('moderror').textContent = `${file.name} does not load: ${loadStatusText[status] || 'load status ' + status}.`;
      return;
    }
    modFile = file.name;
    modPlaying = true;
    $('modview').hidden = false;
    buildMeters();
    modTimer = setInterval(pumpModule, 10);
  }

  function stopModule() {
    if (!modPlaying) return;
    modPlaying = false;
    clearInterval(modTimer);
    Module._kyv_mod_stop();
  }

  let meters = [];
  let lastView = 0;
  function buildMeters() {
    const box = $('meters');
    box.textContent = '';
    meters = [];
    const state = kyv.mod();
    for (let c = 0; c < state.levels.length; c++) {
      const row = document.createElement('div');
      row.className = 'meter';
      const label = document.createElement('span');
      label.textContent = String(c + 1).padStart(2, ' ');
      const bar = document.createElement('div');
      row.append(label, bar);
      box.append(row);
      meters.push(bar);
    }
    updateView(state);
  }

  function updateView(state) {
    $('modhead').textContent = `${modFile}  ${state.format}  "${state.title.trim()}"`;
    const t = Math.max(0, state.seconds);
    const time = `${Math.floor(t / 60)}:${(t % 60).toFixed(1).padStart(4, '0')}`;
    $('modpos').textContent = `${time}  order ${state.order + 1}/${state.orders}  pattern ${state.pattern}  ` +
      `row ${state.row}/${state.rows}  speed ${state.speed} tempo ${state.tempo}${state.paused ? '  paused' : ''}`;
    state.levels.forEach((level, c) => { if (meters[c]) meters[c].style.width = `${(level * 100) / 64}%`; });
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
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files[0]) playModule(e.dataTransfer.files[0]);
  });

  window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && showRunning) quit = true;
    if (!modPlaying || e.target instanceof HTMLInputElement) return;
    const key = { ' ': 0, ArrowLeft: 1, ArrowRight: 2 }[e.key];
    if (key === undefined) return;
    e.preventDefault();
    Module._kyv_mod_key(key);
    updateView(kyv.mod());
  });

  // ---- start-up
  async function fetchData(name) {
    const response = await fetch(name);
    if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
    return new Uint8Array(await response.arrayBuffer());
  }

  (async () => {
    const [texture, music, machine] = await Promise.all([
      fetchData('kyv.001'), fetchData('kyv.002'),
      createKyv({ page, print: (t) => console.log(t), printErr: (t) => console.warn(t) })]);
    Module = machine;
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
    setStatus('Ready.');
    if (params.has('autostart')) startShow(partWanted);
  })().catch((e) => {
    setStatus(`The page could not start: ${e.message}`);
    console.error(e);
  });
})();
