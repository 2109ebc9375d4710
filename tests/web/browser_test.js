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
async function open(ctx, query) {
  const page = await ctx.browser.newPage();
  await page.setViewport({ width: 1000, height: 1000 });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`failed request: ${r.url()} ${r.failure().errorText}`));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  await page.goto(ctx.url + 'index.html' + (query ? '?' + query : ''));
  await page.waitForFunction(() => window.kyv && window.kyv.ready, { timeout: 30000 });
  return { page, problems };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- the tests

async function testLoad(ctx) {
  const { page, problems } = await open(ctx, '');
  await sleep(500);
  check(problems.length === 0, `the page had problems:\n  ${problems.join('\n  ')}`);
  const names = ctx.log.map((r) => r.url.split('?')[0]);
  for (const f of ['/index.html', '/kyv.js', '/kyv.wasm', '/kyv.001', '/kyv.002'])
    check(names.includes(f), `${f} was not loaded`);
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
  // At the card's own rate the page's sound is the card's: sample for sample the native WAV.
  check(ctx.kyv && fs.existsSync(ctx.kyv), 'the native kyv program is needed (--kyv)');
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kyv-sound-'));
  try {
    const wav = path.join(scratch, 'title1.wav');
    execFileSync(ctx.kyv, ['--headless', '--part', 'title1', '--wav', wav], { stdio: 'ignore' });
    const file = fs.readFileSync(wav);
    const data = file.indexOf('data', 12);
    const native = file.subarray(data + 8, data + 8 + file.readUInt32LE(data + 4));
    const { page, problems } = await open(ctx, 'autostart&part=title1&rate=44100&keepsound');
    await page.waitForFunction(() => kyv.showEnded, { timeout: 60000 });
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

async function testModplay(ctx) {
  if (!ctx.modules || !fs.existsSync(ctx.modules)) skip(`no shared module folder (${ctx.modules})`);
  const files = fs.readdirSync(ctx.modules).filter((f) => /\.(mod|s3m|xm)$/i.test(f)).sort();
  const picks = ['mod', 's3m', 'xm'].map((ext) => files.find((f) => f.toLowerCase().endsWith('.' + ext)))
    .filter(Boolean);
  if (picks.length === 0) skip(`no MOD, S3M or XM file in ${ctx.modules}`);
  const { page, problems } = await open(ctx, '');
  const input = await page.$('#modfile');
  for (const name of picks) {
    await input.uploadFile(path.join(ctx.modules, name));
    await page.waitForFunction(() => kyv.mod() !== null, { timeout: 10000 });
    const rows = new Set();
    for (let i = 0; i < 20; i++) {
      const s = await page.evaluate(() => kyv.mod());
      rows.add(`${s.order}:${s.row}`);
      await sleep(100);
    }
    const s = await page.evaluate(() => kyv.mod());
    console.log(`${name}: ${s.format} "${s.title.trim()}", ${rows.size} rows seen in 2 s, ${s.levels.length} meters`);
    check(rows.size >= 4, `${name} did not advance through its rows (${[...rows].join(' ')})`);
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
  }
  // Space pauses: the row stands still.
  await page.keyboard.press(' ');
  await sleep(300);
  const paused = await page.evaluate(() => kyv.mod());
  await sleep(600);
  const still = await page.evaluate(() => kyv.mod());
  check(paused.paused && paused.row === still.row && paused.order === still.order, 'space did not pause');
  await page.keyboard.press(' ');

  const junk = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kyv-junk-')), 'noise.mod');
  let seed = 12345;
  fs.writeFileSync(junk, Buffer.from(Array.from({ length: 5000 }, () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24)));
  await input.uploadFile(junk);
  await page.waitForFunction(() => document.getElementById('moderror').textContent !== '', { timeout: 10000 });
  const error = await page.$eval('#moderror', (e) => e.textContent);
  console.log(`random bytes: "${error}"`);
  check(/noise\.mod does not load/.test(error), `the error says "${error}"`);
  check(await page.$eval('#modview', (e) => e.hidden), 'the view still shows after the failed load');
  fs.rmSync(path.dirname(junk), { recursive: true, force: true });
  check(problems.length === 0, problems.join('\n'));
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

const kTests = { load: testLoad, frames: testFrames, sound: testSound, modplay: testModplay,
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
    await test({ ...args, browser, url, log });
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
