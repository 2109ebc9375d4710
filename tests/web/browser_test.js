#!/usr/bin/env node
// The web page in a real browser: headless Chromium driven through puppeteer-core, the page
// served from the built folder by a small static server of this script's own.
//
//   node browser_test.js TEST --site DIR [--kyv PROGRAM] [--modules DIR] [--browser firefox]
//
// The folder may come from KYV_WEB_SITE instead of --site.
//
// TEST is one of: load, frames, sound, modplay, screenshot, quit; or cpu, which prints the
// share of one core the browser takes while the show runs (a measurement, not a test).
// Exit status: 0 passed, 1 failed, 77 skipped (the reason on standard output).
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const SKIP = 77;
const kTransferLimit = 3 * 1024 * 1024;
const kRawFrameBytes = 65536 + 768 + 1;

function parseArgs(argv) {
  const args = { test: argv[0] };
  for (let i = 1; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  return args;
}

function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(SKIP);
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

function findChromium() {
  const candidates = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser',
                      '/usr/bin/google-chrome'];
  return candidates.find((c) => c && fs.existsSync(c));
}

// Serves `dir`; counts the bytes and notes the status of every request.
function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  const log = [];
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    const file = path.join(dir, path.normalize(name).replace(/^(\.\.[/\\])+/, ''));
    fs.readFile(file, (err, data) => {
      if (err) {
        log.push({ url: req.url, status: 404, bytes: 0 });
        res.writeHead(404);
        res.end();
        return;
      }
      log.push({ url: req.url, status: 200, bytes: data.length });
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                           'Content-Length': data.length, 'Cache-Control': 'no-store' });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, log,
    url: `http://127.0.0.1:${server.address().port}/` })));
}

async function launch(puppeteer, chromium, firefox) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kyv-browser-'));
  if (firefox) {
    // Firefox through WebDriver BiDi; sound may start without a gesture
    const browser = await puppeteer.launch({ browser: 'firefox', executablePath: firefox, headless: true,
      userDataDir: profile, extraPrefsFirefox: { 'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0 } });
    return { browser, profile };
  }
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
                `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profile });
  return { browser, profile };
}

// Opens the page with a query; collects console errors, page errors and failed requests.
// Options: viewport, touch (a touch screen), before (called with the page before it loads),
// ready (false: return at once instead of waiting until the page is ready).
async function open(ctx, query, options = {}) {
  const page = await ctx.browser.newPage();
  await page.setViewport({ width: 1000, height: 1000, ...(options.viewport || {}),
                           ...(options.touch ? { hasTouch: true, isMobile: false } : {}) });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => {
    // A preload still under way when the page's fetch takes it over is reported as aborted,
    // though its bytes are the ones the page reads (the load test sees each file served once;
    // a fetch that fails keeps the page from getting ready).
    if (r.failure().errorText === 'net::ERR_ABORTED' && kPreloaded.some((f) => r.url().endsWith(f))) return;
    problems.push(`failed request: ${r.url()} ${r.failure().errorText}`);
  });
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  if (options.before) await options.before(page);
  await page.goto(ctx.url + 'index.html' + (query ? '?' + query : ''), { waitUntil: options.ready === false ? 'domcontentloaded' : 'load' });
  if (options.ready !== false) await page.waitForFunction(() => window.kyv && window.kyv.ready, { timeout: 60000 });
  return { page, problems };
}

const kPreloaded = ['/kyv.wasm', '/kyv.002', '/kyv.001'];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- the tests

async function testLoad(ctx) {
  const { page, problems } = await open(ctx, '');
  await sleep(500);
  check(problems.length === 0, `the page had problems:\n  ${problems.join('\n  ')}`);
  const names = ctx.log.map((r) => r.url.split('?')[0]);
  for (const f of ['/index.html', '/kyv.js', '/kyv.wasm', '/kyv.001', '/kyv.002'])
    check(names.includes(f), `${f} was not loaded`);
  // The preloads are the fetches the page uses: each file comes once.
  for (const f of new Set(names))
    check(names.filter((n) => n === f).length === 1, `${f} was fetched ${names.filter((n) => n === f).length} times`);
  const head = await page.evaluate(() => ({
    scripts: [...document.scripts].map((e) => ({ src: e.getAttribute('src'), defer: e.defer, inHead: e.parentNode === document.head })),
    preloads: [...document.querySelectorAll('link[rel=preload]')].map((e) => e.getAttribute('href')),
  }));
  for (const e of head.scripts) check(e.src && e.defer && e.inHead, `a script is not deferred in the head: ${JSON.stringify(e)}`);
  for (const f of ['kyv.wasm', 'kyv.002']) check(head.preloads.includes(f), `${f} is not preloaded (${head.preloads})`);
  console.log(`scripts deferred: ${head.scripts.map((e) => e.src).join(' ')}; preloaded: ${head.preloads.join(' ')}`);
  // Every file of the folder has a .gz sibling with the same bytes inside.
  const zlib = require('zlib');
  const files = fs.readdirSync(ctx.site).filter((f) => !f.endsWith('.gz'));
  for (const f of files) {
    const gz = path.join(ctx.site, f + '.gz');
    check(fs.existsSync(gz), `${f} has no .gz sibling`);
    check(zlib.gunzipSync(fs.readFileSync(gz)).equals(fs.readFileSync(path.join(ctx.site, f))), `${f}.gz holds other bytes`);
  }
  console.log(`${files.length} files, each with its .gz sibling`);
  // The sound's worklet module is fetched when the sound starts; it is part of the transfer.
  await page.click('#start');
  await page.waitForFunction(() => kyv.sound().kind !== 'none', { timeout: 10000 });
  await page.waitForFunction(() => kyv.trace.some((t) => t.event === 'part'), { timeout: 10000 });
  const total = ctx.log.reduce((sum, r) => sum + r.bytes, 0);
  console.log(`transfer: ${total} bytes in ${ctx.log.length} requests`);
  check(total < kTransferLimit, `the page transfers ${total} bytes, more than ${kTransferLimit}`);
  check(problems.length === 0, `the page had problems after the start:\n  ${problems.join('\n  ')}`);
}

// Frames of the web show against the native headless renderer's raw frames.
async function testFrames(ctx) {
  check(ctx.kyv && fs.existsSync(ctx.kyv), 'the native kyv program is needed (--kyv)');
  const cases = [
    { part: '', frames: [100, 700] },          // the story, from the start of the whole show
    { part: 'title1', frames: [150] },
    { part: 'texture-cubes', frames: [300] },
    { part: 'dots3', frames: [200] },
    { part: 'plasma', frames: [250] },
  ];
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kyv-frames-'));
  try {
    for (const c of cases) {
      const dir = path.join(scratch, c.part || 'show');
      const range = `${Math.min(...c.frames)}-${Math.max(...c.frames)}`;
      execFileSync(ctx.kyv, ['--headless', ...(c.part ? ['--part', c.part] : []), '--raw-frames', dir,
                             '--frame-range', range], { stdio: 'ignore' });
      const query = `autostart&capture=${c.frames.join(',')}` + (c.part ? `&part=${c.part}` : '');
      const { page, problems } = await open(ctx, query);
      for (const n of c.frames) {
        const web = Buffer.from(await page.evaluate((k) => kyv.rawFrame(k), n), 'base64');
        const native = fs.readFileSync(path.join(dir, `frame-${String(n).padStart(6, '0')}.raw`));
        check(native.length === kRawFrameBytes, `native frame ${n} has ${native.length} bytes`);
        const at = web.findIndex((b, i) => b !== native[i]);
        check(web.length === native.length && at < 0,
              `${c.part || 'the show'}: frame ${n} differs from the native one` +
              (at >= 0 ? ` first at byte ${at} (web ${web[at]}, native ${native[at]})` : ` in length ${web.length}`));
        console.log(`${c.part || 'the show'}: frame ${n} equals the native frame`);
      }
      check(problems.length === 0, problems.join('\n'));
      await page.close();
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// Sound reaches WebAudio: the queue's count of non-silent frames grows while the show plays,
// through the worklet and through the script processor that stands in where there is none.
async function testSound(ctx) {
  for (const kind of ['worklet', 'script']) {
    const { page, problems } = await open(ctx, 'autostart' + (kind === 'script' ? '&sound=script' : ''));
    await page.waitForFunction(() => kyv.sound().running && kyv.sound().nonSilent > 0, { timeout: 15000 });
    const first = await page.evaluate(() => kyv.sound());
    await sleep(3000);
    const second = await page.evaluate(() => kyv.sound());
    console.log(`sound: ${second.kind} at ${second.rate} Hz, non-silent frames ${first.nonSilent} -> ` +
                `${second.nonSilent}, underruns ${second.underruns}`);
    check(second.kind === kind, `the sound went through ${second.kind}, not the ${kind}`);
    const grown = second.nonSilent - first.nonSilent;
    check(grown > second.rate * 1.5, `only ${grown} non-silent frames in 3 s at ${second.rate} Hz`);
    // Picture and sound: the frame on the canvas is the one being heard.
    const sync = await page.evaluate(() => kyv.sync());
    console.log(`picture behind the sound by ${(sync * 1000).toFixed(1)} ms`);
    check(Math.abs(sync) < 0.05, `the picture is ${sync} s away from the sound`);
    check(problems.length === 0, problems.join('\n'));
    await page.close();
  }
  // The page asks for the card's own rate (44.1 kHz at 14 voices), and there its sound is the
  // card's: sample for sample the native WAV.
  check(ctx.kyv && fs.existsSync(ctx.kyv), 'the native kyv program is needed (--kyv)');
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kyv-sound-'));
  try {
    const wav = path.join(scratch, 'title1.wav');
    execFileSync(ctx.kyv, ['--headless', '--part', 'title1', '--wav', wav], { stdio: 'ignore' });
    const file = fs.readFileSync(wav);
    const data = file.indexOf('data', 12);
    const native = file.subarray(data + 8, data + 8 + file.readUInt32LE(data + 4));
    const { page, problems } = await open(ctx, 'autostart&part=title1&keepsound');
    await page.waitForFunction(() => kyv.showEnded, { timeout: 60000 });
    const rate = (await page.evaluate(() => kyv.sound())).rate;
    check(rate === 44100, `the page's sound runs at ${rate} Hz`);
    const web = Buffer.from(await page.evaluate(() => kyv.keptSound()), 'base64');
    const at = native.findIndex((b, i) => b !== web[i]);
    console.log(`title1 at 44100 Hz: ${web.length / 4} frames from the page, ${native.length / 4} in the native WAV`);
    check(web.length >= native.length && at < 0,
          `the page's sound differs from the native WAV` + (at >= 0 ? ` at frame ${at >> 2}` : ' in length'));
    check(problems.length === 0, problems.join('\n'));
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// The power of a mono signal (the mean of the two channels of 16-bit stereo) in each band of
// `bands` Hz, by averaged Hann-windowed periodograms, in dB.
function bandLevels(pcm, rate, bands) {
  const n = 4096;
  const frames = pcm.length >> 2;
  const window = Float64Array.from({ length: n }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n));
  const windowPower = window.reduce((sum, w) => sum + w * w, 0);
  const power = new Float64Array(n / 2);
  let segments = 0;
  const re = new Float64Array(n), im = new Float64Array(n);
  for (let start = 0; start + n <= frames; start += n / 2) {
    for (let i = 0; i < n; i++) {
      const at = 4 * (start + i);
      re[i] = ((pcm.readInt16LE(at) + pcm.readInt16LE(at + 2)) / 65536) * window[i];
      im[i] = 0;
    }
    fft(re, im);
    for (let k = 0; k < n / 2; k++) power[k] += re[k] * re[k] + im[k] * im[k];
    segments++;
  }
  return bands.map(([low, high]) => {
    let sum = 0;
    for (let k = 0; k < n / 2; k++) {
      const hz = (k * rate) / n;
      if (hz >= low && hz < high) sum += power[k];
    }
    return 10 * Math.log10(sum / (segments * n * windowPower) + 1e-30);
  });
}

// In place, radix 2.
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= n; size <<= 1) {
    const step = (-2 * Math.PI) / size;
    for (let i = 0; i < n; i += size) {
      for (let k = 0; k < size / 2; k++) {
        const c = Math.cos(step * k), s = Math.sin(step * k);
        const a = i + k, b = a + size / 2;
        const tr = re[b] * c - im[b] * s, ti = re[b] * s + im[b] * c;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

// The WAV kyv writes for one part (its sample data).
function nativeWav(ctx, part, scratch) {
  check(ctx.kyv && fs.existsSync(ctx.kyv), 'the native kyv program is needed (--kyv)');
  const wav = path.join(scratch, `${part}.wav`);
  execFileSync(ctx.kyv, ['--headless', '--part', part, '--wav', wav], { stdio: 'ignore' });
  const file = fs.readFileSync(wav);
  const data = file.indexOf('data', 12);
  return file.subarray(data + 8, data + 8 + file.readUInt32LE(data + 4));
}

// At 48 kHz, the usual device rate, the page resamples the card's 44.1 kHz: its sound's level
// in every band up to 18 kHz stays within 0.5 dB of the native WAV's.
async function testSound48(ctx) {
  if (ctx.firefox) skip('Firefox here has no sound device');
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kyv-sound48-'));
  try {
    const part = 'title1';
    const native = nativeWav(ctx, part, scratch);
    const { page, problems } = await open(ctx, `autostart&part=${part}&rate=48000&keepsound`);
    await page.waitForFunction(() => kyv.showEnded, { timeout: 90000, polling: 200 });
    const rate = (await page.evaluate(() => kyv.sound())).rate;
    check(rate === 48000, `the context runs at ${rate} Hz, not the 48000 asked for`);
    const web = Buffer.from(await page.evaluate(() => kyv.keptSound()), 'base64');
    const seconds = [native.length / 4 / 44100, web.length / 4 / rate];
    console.log(`${part}: ${seconds[0].toFixed(3)} s native, ${seconds[1].toFixed(3)} s from the page at ${rate} Hz`);
    check(Math.abs(seconds[0] - seconds[1]) < 0.05, `the page's sound lasts ${seconds[1]} s, the native ${seconds[0]} s`);
    const bands = [];
    for (let low = 0; low < 20000; low += 2000) bands.push([low, low + 2000]);
    const a = bandLevels(native, 44100, bands), b = bandLevels(web, rate, bands);
    console.log(bands.map(([low, high], i) => `${low / 1000}-${high / 1000} kHz ${a[i].toFixed(1)} / ${b[i].toFixed(1)} dB ` +
                                              `(${(b[i] - a[i]).toFixed(2)})`).join('\n'));
    bands.forEach(([low, high], i) => {
      if (high <= 18000) check(Math.abs(b[i] - a[i]) <= 0.5, `${low}-${high} Hz: ${(b[i] - a[i]).toFixed(2)} dB from the native WAV`);
    });
    check(problems.length === 0, problems.join('\n'));
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

async function testModplay(ctx) {
  const picks = pickModules(ctx);
  if (picks.length === 0) skip(`no MOD, S3M or XM file in ${ctx.modules}`);
  const { page, problems } = await open(ctx, '');
  const input = await page.$('#modfile');
  let underruns = null;
  for (const name of picks) {
    const loads = await page.evaluate(() => kyv.modLoads);
    await input.uploadFile(path.join(ctx.modules, name));
    // the clock starts with the playback, not with the load before it
    const first = await (await page.waitForFunction((n) => {
      const s = kyv.modLoads > n && kyv.mod();
      return s && s.seconds > 0 && s;
    }, { timeout: 10000, polling: 5 }, loads)).jsonValue();
    console.log(`${name}: first heard at ${first.seconds.toFixed(3)} s, order ${first.order} row ${first.row}`);
    check(first.seconds < 0.5 && first.order === 0 && first.row <= 4,
          `${name}: the clock read ${first.seconds} s at order ${first.order} row ${first.row}`);
    const rows = new Set();
    for (let i = 0; i < 20; i++) {
      const s = await page.evaluate(() => kyv.mod());
      rows.add(`${s.order}:${s.row}`);
      await sleep(100);
    }
    const s = await page.evaluate(() => kyv.mod());
    console.log(`${name}: ${s.format} "${s.title.trim()}", ${rows.size} rows seen in 2 s, ${s.levels.length} meters`);
    check(rows.size >= 4, `${name} did not advance through its rows (${[...rows].join(' ')})`);
    // the song's length and subsongs, against the stock player's where the folder has them
    const subsongs = s.subsongs.map((x) => `order ${x.order}: ${x.seconds} s`).join(', ');
    console.log(`${name}: subsongs ${subsongs}; the panel shows "${await page.$eval('#modpos', (e) => e.textContent)}"`);
    check(s.subsongs.length >= 1 && s.subsongs[0].order === 0, `${name}: subsongs ${subsongs}`);
    const facts = path.join(ctx.modules, 'reference', `${name}.info.txt`);
    if (fs.existsSync(facts)) {
      const info = Object.fromEntries(fs.readFileSync(facts, 'utf8').split('\n').map((l) => l.split(': ')));
      const orders = (info.subsong_start_orders || '0').trim().split(/\s+/).map(Number);
      const lengths = (info.subsong_durations || info.duration_seconds).trim().split(/\s+/).map(Number);
      check(JSON.stringify(s.subsongs.map((x) => x.order)) === JSON.stringify(orders),
            `${name}: subsongs from orders ${s.subsongs.map((x) => x.order)}, the stock player's ${orders}`);
      // (the show's player runs whole ticks a second, rounded down: up to a few per cent slow)
      s.subsongs.forEach((x, i) => check(Math.abs(x.seconds - lengths[i]) <= 0.05 * lengths[i] + 0.2,
                                         `${name}: subsong ${i + 1} lasts ${x.seconds} s, the stock player's ${lengths[i]} s`));
    }
    check(/^\d+:\d\d\.\d \/ \d+:\d\d\.\d /.test(await page.$eval('#modpos', (e) => e.textContent)), `${name}: no position and length`);
    check(await page.$eval('#modview', (e) => !e.hidden), `${name}: the view is hidden`);
    check((await page.$eval('#moderror', (e) => e.textContent)) === '', `${name}: an error shows`);
    if (s.orders > 2 && s.order + 1 < s.orders) {
      // the right arrow jumps to the next order, the left one back
      await page.keyboard.press('ArrowRight');
      const next = await page.evaluate(() => kyv.mod());
      check(next.order === s.order + 1, `${name}: the right arrow went from order ${s.order} to ${next.order}`);
      await page.keyboard.press('ArrowLeft');
      const back = await page.evaluate(() => kyv.mod());
      check(back.order === s.order, `${name}: the left arrow went from order ${next.order} to ${back.order}`);
      console.log(`${name}: the arrows went to order ${next.order} and back to ${back.order}`);
    }
    if (s.subsongs.length > 1) {
      // the last subsong, chosen from the list, plays from its start order with its own clock
      await page.select('#modsubsong', String(s.subsongs.length - 1));
      await sleep(300);
      const sub = await page.evaluate(() => kyv.mod());
      console.log(`${name}: subsong ${sub.subsong + 1} at order ${sub.order}, ${sub.seconds} s in`);
      check(sub.subsong === s.subsongs.length - 1 && sub.order === s.subsongs[sub.subsong].order && sub.seconds < 0.5,
            `${name}: the chosen subsong plays at order ${sub.order}, ${sub.seconds} s in`);
    }
    // changing from one module to the next leaves no gap the queue counts as an underrun
    const now = (await page.evaluate(() => kyv.sound())).underruns;
    if (underruns === null) underruns = now;
    else check(now === underruns, `${now - underruns} underruns by ${name}'s change of module`);
  }
  // Space pauses: the row stands still.
  await page.keyboard.press(' ');
  await sleep(300);
  const paused = await page.evaluate(() => kyv.mod());
  await sleep(600);
  const still = await page.evaluate(() => kyv.mod());
  check(paused.paused && paused.row === still.row && paused.order === still.order, 'space did not pause');
  // the pattern view marks the row playing, a cell for each channel
  const now = await page.$eval('#modpattern .now', (e) => e.textContent.trim());
  console.log(`the pattern view at row ${still.row}: "${now}"`);
  const cells = now.split(' | ');
  check(Number(cells[0]) === still.row && cells.length === still.levels.length + 1,
        `the pattern view marks "${now}" at row ${still.row} of ${still.levels.length} channels`);
  await page.keyboard.press(' ');
  await sleep(300);
  const after = (await page.evaluate(() => kyv.sound())).underruns;
  console.log(`underruns: ${underruns} after the first module, ${after} after ${picks.length - 1} changes and a pause`);
  check(after === underruns, `${after - underruns} underruns by the changes of module and the pause`);

  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kyv-junk-'));
  try {
    const junk = path.join(scratch, 'noise.mod');
    let seed = 12345;
    fs.writeFileSync(junk, Buffer.from(Array.from({ length: 5000 }, () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24)));
    await input.uploadFile(junk);
    await page.waitForFunction(() => document.getElementById('moderror').textContent !== '', { timeout: 10000 });
    const error = await page.$eval('#moderror', (e) => e.textContent);
    console.log(`random bytes: "${error}"`);
    check(/noise\.mod does not load/.test(error), `the error says "${error}"`);
    check(await page.$eval('#modview', (e) => e.hidden), 'the view still shows after the failed load');

    // Drops: the file goes through a picker of the test's own, then is dropped on the page's
    // heading (anywhere on the page counts). One removed after it was picked cannot be read:
    // the browser's reason shows.
    const picker = await page.evaluateHandle(() => {
      const e = document.createElement('input');
      e.type = 'file';
      e.hidden = true;
      document.body.append(e);
      return e;
    });
    const dropOn = (selector) => page.evaluate((sel) => {
      const dt = new DataTransfer();
      dt.items.add(document.querySelector('input[type=file][hidden]').files[0]);
      const drop = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
      document.querySelector(sel).dispatchEvent(drop);
      return drop.defaultPrevented;
    }, selector);
    const kept = path.join(scratch, picks[0]);
    fs.copyFileSync(path.join(ctx.modules, picks[0]), kept);
    await picker.uploadFile(kept);
    check(await dropOn('h1'), 'a drop on the heading is left to the browser');
    await page.waitForFunction(() => kyv.mod() !== null, { timeout: 10000 });
    console.log(`${picks[0]} dropped on the heading plays`);
    const gone = path.join(scratch, 'gone.mod');
    fs.copyFileSync(path.join(ctx.modules, picks[0]), gone);
    await picker.uploadFile(gone);
    fs.rmSync(gone);
    check(await dropOn('#meters'), 'a drop on the meters is left to the browser');
    await page.waitForFunction(() => document.getElementById('moderror').textContent !== '', { timeout: 10000 });
    const unreadable = await page.$eval('#moderror', (e) => e.textContent);
    console.log(`a file removed after it was picked: "${unreadable}"`);
    check(/^gone\.mod cannot be read: \S.{8,}/.test(unreadable), `the error says "${unreadable}"`);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  check(problems.length === 0, problems.join('\n'));
}

// On a slow network (Chromium's Slow 4G) Start stays disabled and shows the progress until the
// page is ready; presses, keys and a module chosen meanwhile break nothing, and the show then
// starts.
async function testStart(ctx) {
  if (ctx.firefox) skip('network emulation is Chromium\'s');
  const { PredefinedNetworkConditions } = require('puppeteer-core');
  const began = Date.now();
  const { page, problems } = await open(ctx, '', { ready: false,
    before: (p) => p.emulateNetworkConditions(PredefinedNetworkConditions['Slow 4G']) });
  const module = ctx.modules && fs.existsSync(ctx.modules) &&
    fs.readdirSync(ctx.modules).filter((f) => /\.(mod|s3m|xm)$/i.test(f)).sort()[0];
  const texts = [];
  let early = 0;
  for (;;) {
    const s = await page.evaluate(() => {
      const b = document.getElementById('start');
      return { ready: !!(window.kyv && kyv.ready), disabled: b ? b.disabled : null, text: b ? b.textContent : '',
               scripts: document.readyState };
    });
    if (s.ready) break;
    if (s.disabled !== null) {
      check(s.disabled, `Start is enabled before the page is ready ("${s.text}")`);
      if (texts[texts.length - 1] !== s.text) texts.push(s.text);
      // everything a visitor might do meanwhile, once the controls are there
      const acts = [() => page.click('#start'), () => page.keyboard.press(' '), () => page.keyboard.press('Escape'),
                    () => page.keyboard.press('ArrowRight'), () => page.click('#fullscreen'),
                    () => page.evaluate(() => document.exitFullscreen().catch(() => {})),
                    async () => { if (module) await (await page.$('#modfile')).uploadFile(path.join(ctx.modules, module)); }];
      if (early < acts.length) await acts[early++]();
    }
    check(Date.now() - began < 60000, 'the page was not ready within 60 s');
    await sleep(150);
  }
  const readyAfter = (Date.now() - began) / 1000;
  console.log(`ready after ${readyAfter.toFixed(1)} s; Start showed: ${texts.join(' | ')}; ${early} early actions`);
  check(readyAfter > 2, `ready after ${readyAfter} s: the network was not slowed`);
  const percents = texts.map((t) => /Loading… (\d+)%/.exec(t)).filter(Boolean).map((m) => Number(m[1]));
  check(percents.length >= 3, `the progress showed only ${percents.length} values: ${texts.join(' | ')}`);
  check(percents.every((v, i) => i === 0 || v >= percents[i - 1]), `the progress went back: ${percents}`);
  if (module) {
    // the module chosen while loading plays once the page is ready
    await page.waitForFunction(() => kyv.mod() !== null, { timeout: 20000 });
    console.log(`${module}, chosen while loading, plays`);
  }
  check(!(await page.$eval('#start', (b) => b.disabled)), 'Start is still disabled once ready');
  await page.click('#start');
  await page.waitForFunction(() => kyv.trace.some((t) => t.event === 'part'), { timeout: 30000 });
  check(await page.evaluate(() => kyv.mod() === null), 'the module plays on under the show');
  // the preloads taken over by the page's fetches: each file came once
  for (const f of kPreloaded) {
    const served = ctx.log.filter((r) => r.url === f).length;
    check(served === 1, `${f} was served ${served} times`);
  }
  check(problems.length === 0, problems.join('\n'));
}

// The pacing over 20 s of the show: each refresh shows the frame due then, so at 60 Hz a 70 Hz
// show repeats (almost) no refresh and skips only the frames 60 refreshes cannot hold.
async function testPacing(ctx) {
  if (ctx.firefox) skip('the pacing goal is set for Chromium (Firefox here has no sound device)');
  const seconds = Number(ctx.seconds || 20);
  const { page, problems } = await open(ctx, 'autostart&stats');
  await page.waitForFunction(() => kyv.sound().running && kyvStats().refreshes > 60, { timeout: 30000, polling: 100 });
  const a = await page.evaluate(() => kyvStats());
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const b = await page.evaluate(() => kyvStats());
  const elapsed = (Date.now() - t0) / 1000;
  const d = (k) => b[k] - a[k];
  const refreshes = d('refreshes'), frames = d('framesShown') + d('framesSkipped');
  const refreshHz = refreshes / elapsed, frameHz = frames / elapsed;
  const repeated = d('repeatedRefreshes'), behind = d('behindRefreshes');
  const skippedShare = d('framesSkipped') / frames;
  const needed = Math.max(0, 1 - refreshHz / frameHz);
  console.log(`${elapsed.toFixed(1)} s: ${refreshes} refreshes (${refreshHz.toFixed(1)} Hz, ${b.refreshMs.toFixed(2)} ms), ` +
              `${(100 * repeated / refreshes).toFixed(2)}% repeated (${repeated}, of which ${behind} waiting for the machine); ` +
              `${frames} frames due (${frameHz.toFixed(1)} Hz), ${d('framesShown')} shown, ${d('framesSkipped')} skipped ` +
              `(${(100 * skippedShare).toFixed(2)}%, the refresh rate needs ${(100 * needed).toFixed(2)}%), ` +
              `${d('framesDrawn')} drawn, underruns ${d('underruns')}`);
  check(refreshes >= elapsed * 30, `only ${refreshes} refreshes in ${elapsed} s`);
  check(frameHz > 65 && frameHz < 75, `the show made ${frameHz} frames a second, not 70`);
  // A repeat that waited for the machine is the emulation falling behind (a loaded machine),
  // not the pacing; those stay few or the measure would say nothing.
  check(behind <= refreshes * 0.25, `${behind} of ${refreshes} refreshes waited for the machine`);
  check(repeated - behind <= refreshes * 0.02, `${repeated - behind} of ${refreshes} refreshes repeated the picture`);
  check(skippedShare <= needed + behind / frames + 0.02,
        `${(100 * skippedShare).toFixed(2)}% of the frames were skipped where ${(100 * needed).toFixed(2)}% must be`);
  check(d('framesDrawn') === d('framesShown'), `${d('framesDrawn')} frames drawn for ${d('framesShown')} shown`);
  const line = await page.$eval('#stats', (e) => (e.offsetParent ? e.textContent : ''));
  console.log(`?stats shows: ${line}`);
  check(/^refreshes \d+ .*underruns \d+$/.test(line), `?stats shows "${line}"`);
  check(problems.length === 0, problems.join('\n'));
}

// The share of the pixels of a PNG screenshot inside (or outside) a box that are not black.
async function litShareOf(page, shot, box, inside) {
  return page.evaluate(async (data, box, inside) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let count = 0, all = 0;
    for (let y = 0; y < c.height; y++) {
      for (let x = 0; x < c.width; x++) {
        const within = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
        if (within !== inside) continue;
        all++;
        const i = 4 * (y * c.width + x);
        if (px[i] + px[i + 1] + px[i + 2] > 24) count++;
      }
    }
    return all ? count / all : 0;
  }, shot, box, inside);
}

const rectOf = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height, bottom: r.bottom, right: r.right };
});

// What the page says it is, the layout at 1280 x 900, and full screen at 4:3 on black.
async function testLayout(ctx) {
  const { page, problems } = await open(ctx, '', { viewport: { width: 1280, height: 900 } });
  const about = await page.evaluate(async () => {
    const link = [...document.querySelectorAll('a')].find((a) => /README/.test(a.getAttribute('href')));
    const readme = link ? await (await fetch(link.href)).text() : '';
    const warning = document.getElementById('warning');
    return { title: document.title, description: (document.querySelector('meta[name=description]') || {}).content || '',
             heading: document.querySelector('h1').textContent, line: document.querySelector('header p').textContent,
             readme: readme.slice(0, 200), warning: warning.textContent, warningShown: !!warning.offsetParent };
  });
  console.log(`title "${about.title}"; description "${about.description}"`);
  check(/demo/.test(about.title) && /emulated PC/.test(about.title), `the title says little: "${about.title}"`);
  check(/emulated PC/.test(about.description) && /card/.test(about.description), `the description: "${about.description}"`);
  check(/emulated PC/.test(about.line) && /sound card/.test(about.line), `the line under the heading: "${about.line}"`);
  check(/^# kyv/.test(about.readme), `the README link leads to "${about.readme.slice(0, 40)}"`);
  check(about.warningShown && /Photosensitivity/.test(about.warning) && /flashes/.test(about.warning),
        `no photosensitivity warning before the show: "${about.warning}"`);

  // 1280 x 900: the picture (4:3) and its controls within the window
  for (const sel of ['#screen', '#controls', '#start']) {
    const r = await rectOf(page, sel);
    check(r.bottom <= 900 && r.right <= 1280 && r.x >= 0 && r.y >= 0, `${sel} is outside the 1280 x 900 window: ${JSON.stringify(r)}`);
  }
  const picture = await rectOf(page, '#screen');
  console.log(`at 1280 x 900 the picture is ${picture.width} x ${picture.height}, the controls end at ` +
              `${(await rectOf(page, '#controls')).bottom}`);
  check(Math.abs(picture.width * 3 - picture.height * 4) <= 4 && picture.width >= 640, `the picture is ${picture.width} x ${picture.height}`);

  await page.click('#start');
  await page.waitForFunction(() => kyv.trace.some((t) => t.event === 'part'), { timeout: 20000 });
  check(!(await page.$eval('#warning', (e) => !!e.offsetParent)), 'the warning stays over the running show');
  await sleep(1500);

  // Full screen: the largest 4:3 box, a whole multiple of 320 x 240 where one comes within an
  // eighth of it, centred on black.
  // (Firefox fills its screen, 1366 x 768 headless, whatever the window's size)
  const boxes = { '1280x800': [960, 720], '800x600': [800, 600], '1920x1080': [1280, 960], '1000x1000': [960, 720],
                  '1366x768': [960, 720] };
  const sizes = new Set();
  for (const c of [{ w: 1280, h: 800 }, { w: 800, h: 600 }, { w: 1920, h: 1080 }, { w: 1000, h: 1000 }]) {
    await page.setViewport({ width: c.w, height: c.h });
    await page.click('#fullscreen');
    await page.waitForFunction(() => document.fullscreenElement === document.getElementById('stage'), { timeout: 5000 });
    await sleep(300);
    const r = await rectOf(page, '#screen');
    const stage = await page.$eval('#stage', (e) => ({ ...e.getBoundingClientRect().toJSON(), bg: getComputedStyle(e).backgroundColor }));
    const size = `${stage.width}x${stage.height}`;
    check(boxes[size], `the stage is ${size} in full screen`);
    if (sizes.has(size)) {
      await page.evaluate(() => document.exitFullscreen());
      await page.waitForFunction(() => !document.fullscreenElement, { timeout: 5000 });
      continue;
    }
    sizes.add(size);
    c.box = boxes[size];
    c.w = stage.width;
    c.h = stage.height;
    const shot = await page.screenshot({ encoding: 'base64' });
    if (ctx.save) fs.writeFileSync(ctx.save.replace(/(\.png)?$/, `-${c.w}x${c.h}.png`), Buffer.from(shot, 'base64'));
    const box = { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
    const outside = await litShareOf(page, shot, box, false);
    console.log(`full screen at ${c.w} x ${c.h}: the picture ${r.width} x ${r.height} at ${r.x}, ${r.y}; ` +
                `${(outside * 100).toFixed(2)}% lit outside it`);
    check(Math.abs(r.width - c.box[0]) <= 1 && Math.abs(r.height - c.box[1]) <= 1,
          `at ${c.w} x ${c.h} the picture is ${r.width} x ${r.height}, not ${c.box[0]} x ${c.box[1]}`);
    check(Math.abs(r.x - (c.w - r.width) / 2) <= 1 && Math.abs(r.y - (c.h - r.height) / 2) <= 1,
          `the picture is not centred: ${JSON.stringify(r)}`);
    check(stage.bg === 'rgb(0, 0, 0)' && outside === 0, `around the picture: ${stage.bg}, ${outside} lit`);
    await page.evaluate(() => document.exitFullscreen());
    await page.waitForFunction(() => !document.fullscreenElement, { timeout: 5000 });
  }
  check(problems.length === 0, problems.join('\n'));
}

// The buttons and keys a visitor without a mouse uses: pause, resume and end the show by
// taps; modplay's pause, order buttons, channel mute and stop by taps; every target at least
// 44 px.
async function testTouch(ctx) {
  const { page, problems } = await open(ctx, 'part=plasma', { touch: true, viewport: { width: 1000, height: 1000 } });
  const tap = async (selector) => {
    await page.$eval(selector, (e) => e.scrollIntoView({ block: 'center' }));
    const r = await rectOf(page, selector);
    await page.touchscreen.tap(r.x + r.width / 2, r.y + r.height / 2);
  };
  const small = await page.evaluate(() => [...document.querySelectorAll('button, select, label.pick, a')]
    .filter((e) => e.offsetParent && e.tagName !== 'A')
    .map((e) => ({ id: e.id || e.textContent.trim(), r: e.getBoundingClientRect() }))
    .filter((e) => e.r.width < 44 || e.r.height < 44).map((e) => `${e.id} ${e.r.width} x ${e.r.height}`));
  check(small.length === 0, `tap targets under 44 px: ${small.join(', ')}`);
  await tap('#start');
  await page.waitForFunction(() => kyv.trace.some((t) => t.event === 'part'), { timeout: 20000 });
  await sleep(1000);
  const heard = () => page.evaluate(() => kyv.presentedSeconds);
  await tap('#pause');
  await page.waitForFunction(() => kyv.showPaused() && kyv.sound().paused, { timeout: 5000 });
  await sleep(300);
  const h0 = await heard(), shown0 = await page.evaluate(() => kyvStats().framesShown);
  await sleep(1000);
  const h1 = await heard(), shown1 = await page.evaluate(() => kyvStats().framesShown);
  console.log(`paused by a tap: heard ${h0.toFixed(3)} -> ${h1.toFixed(3)} s, frames shown ${shown0} -> ${shown1}; ` +
              `the button says "${await page.$eval('#pause', (e) => e.textContent)}"`);
  check(h1 === h0 && shown1 === shown0, 'the show went on while paused');
  await tap('#pause');
  await sleep(1000);
  const h2 = await heard();
  console.log(`resumed by a tap: heard ${h2.toFixed(3)} s`);
  check(h2 > h1 + 0.5 && h2 < h1 + 1.5, `after resuming the show moved from ${h1} to ${h2}`);
  await tap('#end');
  await page.waitForFunction(() => kyv.showEnded, { timeout: 10000 });
  check(await page.evaluate(() => kyv.exitCode === 0), 'the show did not end with 0 after a tap on End');

  const file = pickModules(ctx).find((f) => /\.mod$/i.test(f)) || pickModules(ctx)[0];
  if (file) {
    await (await page.$('#modfile')).uploadFile(path.join(ctx.modules, file));
    await page.waitForFunction(() => kyv.mod() !== null, { timeout: 10000 });
    await sleep(300);
    const small2 = await page.evaluate(() => [...document.querySelectorAll('#modview button')]
      .map((e) => e.getBoundingClientRect()).filter((r) => r.width < 44 || r.height < 44).length);
    check(small2 === 0, `${small2} modplay targets under 44 px`);
    const order = (await page.evaluate(() => kyv.mod())).order;
    await tap('#modnext');
    const next = (await page.evaluate(() => kyv.mod())).order;
    await tap('#modprev');
    const back = (await page.evaluate(() => kyv.mod())).order;
    console.log(`${file}: order ${order}, a tap on Next ${next}, on Previous ${back}`);
    check(next === order + 1 && back === order, `the order buttons went ${order} -> ${next} -> ${back}`);
    await tap('#meters button:nth-child(2)');
    const muted = await page.evaluate(() => kyv.mod().muted);
    check(muted[1] === 1 && muted.filter((m) => m).length === 1, `a tap on meter 2 muted ${muted}`);
    await sleep(400);
    check(await page.$eval('#meters button:nth-child(2)', (e) => e.getAttribute('aria-pressed')) === 'true',
          'the muted meter does not show it');
    check((await page.evaluate(() => kyv.mod().levels[1])) === 0, 'the muted channel still has a level');
    await tap('#meters button:nth-child(2)');
    check((await page.evaluate(() => kyv.mod().muted))[1] === 0, 'a second tap did not unmute');
    await tap('#modpause');
    const p0 = await page.evaluate(() => kyv.mod());
    await sleep(500);
    const p1 = await page.evaluate(() => kyv.mod());
    check(p0.paused && p1.row === p0.row && p1.order === p0.order, 'a tap on Pause did not pause the module');
    await tap('#modpause');
    await sleep(500);
    check(!(await page.evaluate(() => kyv.mod().paused)), 'a second tap did not resume');
    await tap('#modstop');
    check(await page.evaluate(() => kyv.mod() === null), 'a tap on Stop left the module playing');
    console.log(`${file}: muted, paused, resumed and stopped by taps`);
  }
  check(problems.length === 0, problems.join('\n'));
}

// The page by keyboard alone: Tab to Start, Enter, the focus on the picture, Space pauses and
// resumes, Esc ends; modplay's keys wherever the focus is; names for the controls.
async function testKeyboard(ctx) {
  const { page, problems } = await open(ctx, 'part=plasma');
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
  let steps = 0;
  while ((await focused()) !== 'start' && steps++ < 10) await page.keyboard.press('Tab');
  check((await focused()) === 'start', 'Tab never reaches Start');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => kyv.trace.some((t) => t.event === 'part'), { timeout: 20000 });
  check((await focused()) === 'screen', `after Start the focus is on ${await focused()}`);
  await page.keyboard.press(' ');
  check(await page.evaluate(() => kyv.showPaused()), 'Space on the picture did not pause');
  await page.keyboard.press('Tab');
  await page.keyboard.press(' ');  // on the Pause button: one press, not two
  check(!(await page.evaluate(() => kyv.showPaused())), `Space on ${await focused()} did not resume (or pressed twice)`);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => kyv.showEnded, { timeout: 10000 });
  console.log(`keyboard: Start, pause, resume and end; the focus is now on ${await focused()}`);

  const names = await page.evaluate(() => {
    const input = document.getElementById('modfile');
    const status = document.getElementById('status');
    return { label: [...input.labels].map((l) => l.textContent.trim()).join(' '), role: status.getAttribute('role'),
             live: status.getAttribute('aria-live') };
  });
  check(names.label.length > 5, `the file input's label: "${names.label}"`);
  check(names.role === 'status' && names.live === 'polite', `the status line is not a live region: ${JSON.stringify(names)}`);
  if (!ctx.firefox) {  // the accessibility tree comes through Chromium's protocol
    const tree = await page.accessibility.snapshot({ interestingOnly: true });
    const found = [];
    const walk = (n) => { if (n.name) found.push(`${n.role}:${n.name}`); (n.children || []).forEach(walk); };
    walk(tree);
    check(found.some((f) => /Choose a module file/.test(f)), `the file input has no name: ${found.join(', ')}`);
  }

  const file = pickModules(ctx)[0];
  if (file) {
    const input = await page.$('#modfile');
    await input.uploadFile(path.join(ctx.modules, file));
    await page.waitForFunction(() => kyv.mod() !== null, { timeout: 10000 });
    const s = await page.evaluate(() => kyv.mod());
    // keys with the focus on the file input, on a modplay button and on the part list
    for (const target of ['#modfile', '#modnext', '#part']) {
      await page.focus(target);
      const before = await page.evaluate(() => kyv.mod());
      await page.keyboard.press(' ');
      const paused = await page.evaluate(() => kyv.mod());
      await page.keyboard.press(' ');
      const resumed = await page.evaluate(() => kyv.mod());
      check(paused.paused && !resumed.paused, `Space with the focus on ${target}: ${paused.paused}, ${resumed.paused}`);
      if (s.orders > 2) {
        await page.keyboard.press('ArrowRight');
        const next = await page.evaluate(() => kyv.mod());
        await page.keyboard.press('ArrowLeft');
        const back = await page.evaluate(() => kyv.mod());
        check(next.order === before.order + 1 && back.order === before.order,
              `arrows with the focus on ${target}: order ${before.order} -> ${next.order} -> ${back.order}`);
      }
    }
    check((await page.$eval('#part', (e) => e.value)) === 'plasma', 'the keys changed the part list');
    console.log(`${file}: Space and the arrows work with the focus on the file input, a button and the part list`);
  }
  check(problems.length === 0, problems.join('\n'));
}

function pickModules(ctx) {
  if (!ctx.modules || !fs.existsSync(ctx.modules)) return [];
  const files = fs.readdirSync(ctx.modules).filter((f) => /\.(mod|s3m|xm)$/i.test(f)).sort();
  return ['mod', 's3m', 'xm'].map((ext) => files.find((f) => f.toLowerCase().endsWith('.' + ext))).filter(Boolean);
}

// The share of a canvas screenshot's pixels that are not black, decoded by the browser itself.
async function litShare(page, shot) {
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let count = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 48) count++;
    return count / (px.length / 4);
  }, shot);
}

async function testScreenshot(ctx) {
  const { page, problems } = await open(ctx, 'autostart');
  await page.waitForFunction(() => kyv.trace.some((t) => t.event === 'part' && t.detail === 'title1'),
                             { timeout: 120000, polling: 100 });
  await sleep(1500);  // the picture fades in
  const canvas = await page.$('#screen');
  const shot = await canvas.screenshot({ encoding: 'base64' });
  if (ctx.save) fs.writeFileSync(ctx.save, Buffer.from(shot, 'base64'));
  const lit = await litShare(page, shot);
  console.log(`title1: ${(lit * 100).toFixed(1)}% of the canvas is lit`);
  check(lit > 0.05, `the canvas is black while the first title is up (${lit})`);
  check(problems.length === 0, problems.join('\n'));
}

// Esc ends the show as in the window: music off, the farewell, exit code 0.
async function testQuit(ctx) {
  const { page, problems } = await open(ctx, 'autostart&part=plasma');
  await page.waitForFunction(() => kyv.trace.some((t) => t.event === 'part'), { timeout: 20000 });
  await sleep(1000);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => kyv.showEnded, { timeout: 10000 });
  const result = await page.evaluate(() => ({ code: kyv.exitCode, text: kyv.console,
                                              status: document.getElementById('status').textContent }));
  console.log(`after Esc: exit ${result.code}, "${result.status}"`);
  check(result.code === 0, `the show ended with ${result.code}`);
  check(result.text.includes('thanks for watching'), `no farewell: "${result.text}"`);
  // The farewell is the canvas's own text screen, not text laid over it.
  const shot = await (await page.$('#screen')).screenshot({ encoding: 'base64' });
  if (ctx.save) fs.writeFileSync(ctx.save, Buffer.from(shot, 'base64'));
  const lit = await litShare(page, shot);
  const overlay = await page.$eval('#farewell', (e) => e.textContent);
  console.log(`farewell: ${(lit * 100).toFixed(2)}% of the canvas is lit, overlay "${overlay}"`);
  check(lit > 0.005, `the farewell screen is black on the canvas (${lit})`);
  check(overlay === '', `the farewell is laid over the canvas: "${overlay}"`);
  const unknown = await open(ctx, 'autostart&part=nosuchpart');
  await unknown.page.waitForFunction(() => kyv.showEnded, { timeout: 10000 });
  check((await unknown.page.$eval('#status', (e) => e.textContent)).includes('no part called'),
        'an unknown part name is not reported');
  check(problems.length === 0 && unknown.problems.length === 0, problems.concat(unknown.problems).join('\n'));
}

// The share of one core the browser's processes take while the show runs.
async function measureCpu(ctx) {
  const seconds = Number(ctx.seconds || 20);
  const { page } = await open(ctx, 'autostart' + (ctx.part ? `&part=${ctx.part}` : ''));
  await page.waitForFunction(() => kyv.trace.some((t) => t.event === 'part'), { timeout: 15000 });
  await sleep(2000);
  const tick = 100;  // USER_HZ
  const tree = () => {
    const root = ctx.browser.process().pid;
    const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d));
    const parent = new Map();
    const cpu = new Map();
    for (const pid of all) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        parent.set(pid, f[1]);
        cpu.set(pid, (Number(f[11]) + Number(f[12])) / tick);
      } catch (e) { /* gone */ }
    }
    const inTree = (pid) => { for (let p = pid; p; p = parent.get(p)) if (Number(p) === root) return true; return false; };
    const byKind = new Map();
    for (const [pid, t] of cpu) {
      if (!inTree(pid)) continue;
      let kind = 'browser';
      try {
        const m = /--type=([a-z-]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' '));
        if (m) kind = m[1];
      } catch (e) { /* gone */ }
      byKind.set(kind, (byKind.get(kind) || 0) + t);
    }
    return byKind;
  };
  const before = tree();
  const start = Date.now();
  await sleep(seconds * 1000);
  const after = tree();
  let used = 0;
  const parts = [];
  for (const [kind, t] of after) {
    const d = t - (before.get(kind) || 0);
    used += d;
    parts.push(`${kind} ${d.toFixed(2)} s`);
  }
  console.log(`by process: ${parts.join(', ')}`);
  const wall = (Date.now() - start) / 1000;
  const s = await page.evaluate(() => kyv.sound());
  console.log(`browser CPU while the show runs: ${used.toFixed(2)} s in ${wall.toFixed(1)} s = ` +
              `${((100 * used) / wall).toFixed(1)}% of one core (sound underruns ${s.underruns})`);
}

const kTests = { load: testLoad, start: testStart, pacing: testPacing, layout: testLayout, touch: testTouch,
                 keyboard: testKeyboard, sound48: testSound48, frames: testFrames, sound: testSound, modplay: testModplay,
                 screenshot: testScreenshot, quit: testQuit, cpu: measureCpu };

(async () => {
  const args = parseArgs(process.argv.slice(2));
  args.site = args.site || process.env.KYV_WEB_SITE || process.env.KYV_SITE_DEFAULT;
  const test = kTests[args.test];
  if (!test) {
    console.error(`usage: browser_test.js ${Object.keys(kTests).join('|')} --site DIR [--kyv PROGRAM] [--modules DIR]`);
    process.exit(2);
  }
  let puppeteer;
  try {
    puppeteer = require('puppeteer-core');
  } catch (e) {
    skip('puppeteer-core is not installed: run npm ci in tests/web');
  }
  // --browser firefox runs a test in Firefox instead
  const firefox = args.browser === 'firefox' ? ['/usr/bin/firefox-esr', '/usr/bin/firefox'].find((f) => fs.existsSync(f)) : null;
  if (args.browser === 'firefox' && !firefox) skip('no Firefox found');
  const chromium = firefox ? null : findChromium();
  if (!firefox && !chromium) skip('no Chromium found (set CHROMIUM to its path)');
  if (!args.site || !fs.existsSync(path.join(args.site, 'index.html')))
    skip(`no web build at ${args.site} (emscripten absent?)`);

  const { server, log, url } = await serve(args.site);
  const { browser, profile } = await launch(puppeteer, chromium, firefox);
  let failed = false;
  try {
    await test({ ...args, browser, url, log, firefox: !!firefox });
  } catch (e) {
    console.log(`FAILED: ${e.message}`);
    failed = true;
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
})();
