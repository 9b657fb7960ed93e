// The page's checks in headless Chromium (run by scripts/test-web.sh, which serves the
// page on loopback, composes the expected pictures and analyses what this writes).
//
//   node check.mjs URL WORK            the checks; status 1 if any failed
//   node check.mjs --figures URL WORK  first paint and the idle main thread while playing
//
// WORK holds the inputs: expected/rowN.rgba (the 300 x 400 picture with row N lit, raw
// RGBA) and tunes.tsv; and receives the outputs: first-paint.png (the canvas as the page
// first showed it), capture.raw (what the page handed to the browser's audio output,
// 16-bit stereo frames at 44100 Hz), marks (one line per action: NAME FRAME, the capture's
// length when it was taken), downloads/ (what the extract link handed over).
//
// The sound is captured where the page gives it to the browser: every buffer that the
// program's audio callback fills for Web Audio's ScriptProcessorNode is copied once the
// callback has returned. The samples are SDL's 16-bit ones turned into floats (s / 32768),
// so they turn back exactly.
import fs from "node:fs";
import path from "node:path";
import puppeteer from "puppeteer-core";

const figuresMode = process.argv[2] === "--figures";
const [url, work] = process.argv.slice(figuresMode ? 3 : 2);
if (!url || !work) {
  console.error("usage: node check.mjs [--figures] URL WORK");
  process.exit(2);
}

// Chromium as the machine's closed network needs it (no background connections), with
// the autoplay rule that a visitor's browser applies: sound only after a click.
const CHROMIUM_FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--autoplay-policy=document-user-activation-required", "--window-size=800,700",
];

const rows = fs.readFileSync(path.join(work, "tunes.tsv"), "utf8").split("\n")
  .filter((line) => /^\d+\t/.test(line))
  .map((line) => {
    const [row, left, top, right, bottom, file, title] = line.split("\t");
    return { row: +row, left: +left, top: +top, right: +right, bottom: +bottom, file, title };
  });
// The transport buttons' rectangles, as the program's table has them.
const BUTTONS = {
  previous: [6, 355, 48, 384], play: [49, 355, 78, 384], pause: [79, 355, 104, 384],
  stop: [105, 355, 129, 384], next: [130, 355, 171, 384],
};
const centre = ([left, top, right, bottom]) =>
  [Math.floor((left + right) / 2), Math.floor((top + bottom) / 2)];
const rowCentre = (n) => centre([rows[n].left, rows[n].top, rows[n].right, rows[n].bottom]);

// Runs in the page before its own scripts: the audio capture and the first paint's time.
function pageHooks() {
  const capture = { chunks: [], frames: 0, firstPaint: null };
  window.__quillboxCapture = capture;
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    if (capture.firstPaint === null && this.canvas.id === "canvas")
      capture.firstPaint = performance.now();
    return put.apply(this, args);
  };
  const handlerSlot = Object.getOwnPropertyDescriptor(ScriptProcessorNode.prototype, "onaudioprocess");
  const create = BaseAudioContext.prototype.createScriptProcessor;
  BaseAudioContext.prototype.createScriptProcessor = function (...args) {
    const node = create.apply(this, args);
    let handler = null;
    handlerSlot.set.call(node, (event) => {
      if (handler === null) return;
      handler.call(node, event);
      const out = event.outputBuffer;
      const left = out.getChannelData(0), right = out.getChannelData(out.numberOfChannels > 1 ? 1 : 0);
      const frames = new Int16Array(out.length * 2);
      for (let i = 0; i < out.length; i++) {
        frames[2 * i] = Math.max(-32768, Math.min(32767, Math.round(left[i] * 32768)));
        frames[2 * i + 1] = Math.max(-32768, Math.min(32767, Math.round(right[i] * 32768)));
      }
      capture.chunks.push(frames);
      capture.frames += out.length;
    });
    Object.defineProperty(node, "onaudioprocess", {
      get: () => handler,
      set: (h) => { handler = h; },
    });
    return node;
  };
}

let failures = 0;
function fail(what) {
  failures++;
  console.log(`FAIL ${what}`);
}
function pass(what) { console.log(`ok   ${what}`); }
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  args: [...CHROMIUM_FLAGS, `--user-data-dir=${path.join(work, "profile")}`],
  headless: true,
  defaultViewport: { width: 800, height: 700, deviceScaleFactor: 1 },
});
const downloads = path.join(work, "downloads");
fs.mkdirSync(downloads, { recursive: true });
const cdp = await browser.target().createCDPSession();
await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });

async function openPage() {
  const page = await browser.newPage();
  page.on("pageerror", (error) => fail(`page error: ${error.message}`));
  await page.evaluateOnNewDocument(pageHooks);
  return page;
}

// The canvas's pixels against the picture with row N lit, until they match or 5 s pass.
async function canvasDiffers(page, n) {
  const expected = fs.readFileSync(path.join(work, "expected", `row${n}.rgba`));
  return page.evaluate((want) => {
    const canvas = document.getElementById("canvas");
    const have = canvas.getContext("2d").getImageData(0, 0, 300, 400).data;
    const bytes = Uint8Array.from(atob(want), (c) => c.charCodeAt(0));
    let differ = 0;
    for (let i = 0; i < have.length; i += 4)
      if (have[i] !== bytes[i] || have[i + 1] !== bytes[i + 1] || have[i + 2] !== bytes[i + 2]) differ++;
    return differ;
  }, expected.toString("base64"));
}
async function expectPicture(page, n, what) {
  let differ = -1;
  for (let i = 0; i < 50; i++) {
    differ = await canvasDiffers(page, n);
    if (differ === 0) return pass(`${what}: the picture with row ${n} lit`);
    await sleep(100);
  }
  fail(`${what}: ${differ} pixels differ from the picture with row ${n} lit`);
}
async function expectTitle(page, want, what) {
  for (let i = 0; i < 50; i++) {
    if ((await page.title()) === want) return pass(`${what}: page title "${want}"`);
    await sleep(100);
  }
  fail(`${what}: page title "${await page.title()}", not "${want}"`);
}
async function expectCursor(page, [x, y], want, what) {
  const box = await (await page.$("#canvas")).boundingBox();
  await page.mouse.move(box.x + x, box.y + y);
  let have = "";
  for (let i = 0; i < 30; i++) {
    have = await page.evaluate(() => getComputedStyle(document.getElementById("canvas")).cursor);
    if (have === want) return pass(`${what}: cursor ${want}`);
    await sleep(100);
  }
  fail(`${what}: cursor ${have}, not ${want}`);
}
async function clickAt(page, [x, y]) {
  const box = await (await page.$("#canvas")).boundingBox();
  await page.mouse.click(box.x + x, box.y + y);
}
const visible = (page, selector) =>
  page.$eval(selector, (el) => !el.hidden && el.getClientRects().length > 0);
async function expectVisible(page, selector, want, what) {
  for (let i = 0; i < 50; i++) {
    if ((await visible(page, selector)) === want) return pass(what);
    await sleep(100);
  }
  fail(what);
}
const captured = (page) => page.evaluate(() => window.__quillboxCapture.frames);

async function firstPaint(page) {
  const started = Date.now();
  await page.goto(url, { waitUntil: "load" });
  for (let i = 0; i < 100; i++) {
    const at = await page.evaluate(() => window.__quillboxCapture.firstPaint);
    if (at !== null) return at;
    await sleep(50);
  }
  fail(`no paint of the canvas within ${Date.now() - started} ms`);
  return null;
}

if (figuresMode) {
  // First paint: from the start of navigation to the canvas's first picture, five loads.
  const paints = [];
  for (let i = 0; i < 5; i++) {
    const page = await openPage();
    paints.push(await firstPaint(page));
    await page.close();
  }
  console.log(`first_paint_ms ${paints.map((p) => p.toFixed(0)).join(" ")}`);
  // The main thread of the page left alone while it plays: Chromium's task time over 20 s.
  const page = await openPage();
  await firstPaint(page);
  await page.click("#gate");
  await sleep(3000);
  const before = await page.metrics();
  await sleep(20000);
  const after = await page.metrics();
  const seconds = after.Timestamp - before.Timestamp;
  console.log(`idle_main_thread_percent ${(100 * (after.TaskDuration - before.TaskDuration) / seconds).toFixed(2)}`);
  console.log(`idle_script_percent ${(100 * (after.ScriptDuration - before.ScriptDuration) / seconds).toFixed(2)}`);
  console.log(`captured_seconds ${((await captured(page)) / 44100).toFixed(1)}`);
  await browser.close();
  process.exit(failures === 0 ? 0 : 1);
}

// Each mark is taken just before its action: whatever the action starts lies after it.
const marks = [];
async function mark(page, name) { marks.push(`${name} ${await captured(page)}`); }
const play = (n) => `${rows[n].title} \u2013 Quillbox`;

// 1. First paint and the "click to start" state: the disk shows tune 0 lit, silent.
let page = await openPage();
await firstPaint(page);
await expectPicture(page, 0, "first paint");
await (await page.$("#canvas")).screenshot({ path: path.join(work, "first-paint.png") });
await expectVisible(page, "#start", true, "the click-to-start line shows before sound is allowed");
if ((await page.$eval("#start", (el) => el.textContent.trim())) !== "click to start")
  fail("the click-to-start line says something else");
await sleep(500);
if ((await captured(page)) !== 0) fail("sound was handed to the browser before the first click");
else pass("no sound before the first click");

// 2. The first click starts tune 0 and does nothing else (it lands on row 5's name).
await mark(page, "start");
await clickAt(page, rowCentre(5));
await expectVisible(page, "#start", false, "the first click takes the click-to-start line away");
await expectTitle(page, play(0), "first click");
await expectPicture(page, 0, "first click (on a name) only starts the sound");
await sleep(1500);

// 3. The hand over names and buttons, the arrow elsewhere.
await expectCursor(page, rowCentre(12), "pointer", "over a name");
await expectCursor(page, centre(BUTTONS.next), "pointer", "over the next button");
await expectCursor(page, [150, 40], "default", "over the title art");

// 4. Names and every button: picture, title and (below) the sound.
const steps = [
  ["row5", rowCentre(5), 5, play(5)],
  ["next", centre(BUTTONS.next), 6, play(6)],
  ["previous", centre(BUTTONS.previous), 5, play(5)],
  ["stop", centre(BUTTONS.stop), 5, "Quillbox"],
  ["play", centre(BUTTONS.play), 5, play(5)],
  ["pause", centre(BUTTONS.pause), 5, `${rows[5].title} (paused) \u2013 Quillbox`],
  ["row0", rowCentre(0), 0, play(0)],
  ["previous-wraps", centre(BUTTONS.previous), 28, play(28)],
  ["next-wraps", centre(BUTTONS.next), 0, play(0)],
];
for (const [name, at, row, title] of steps) {
  await mark(page, name);
  await clickAt(page, at);
  await expectPicture(page, row, name);
  await expectTitle(page, title, name);
  await sleep(1500);
}

// 5. Keys as on the desktop: Right for next, Space to pause.
for (const [name, key, row, title] of [
  ["key-right", "ArrowRight", 1, play(1)],
  ["key-space", "Space", 1, `${rows[1].title} (paused) \u2013 Quillbox`],
]) {
  await mark(page, name);
  await page.keyboard.press(key);
  await expectPicture(page, row, name);
  await expectTitle(page, title, name);
  await sleep(1500);
}

// 6. Escape ends the disk: the ended page, then the sound is dumped.
await mark(page, "escape");
await page.keyboard.press("Escape");
await expectVisible(page, "#ended", true, "Escape leaves the ended page");
await expectVisible(page, "#disk", false, "the ended page hides the disk");
await sleep(500);
const capture = await page.evaluate(() => {
  const c = window.__quillboxCapture;
  const bytes = new Uint8Array(c.frames * 4);
  let at = 0;
  for (const chunk of c.chunks) { bytes.set(new Uint8Array(chunk.buffer), at); at += chunk.byteLength; }
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
});
fs.writeFileSync(path.join(work, "capture.raw"), Buffer.from(capture, "base64"));
fs.writeFileSync(path.join(work, "marks"), marks.join("\n") + "\n");

// 7. Starting again: a fresh disk with tune 0 lit. The click on "Start it again" counts
// for the page that follows (a navigation of the same origin), so it plays at once.
await page.click("#restart");
await page.waitForNavigation({ waitUntil: "load" }).catch(() => {});
await expectPicture(page, 0, "after starting again");
await expectTitle(page, play(0), "after starting again");
await expectVisible(page, "#start", false, "started again: no second click needed");

// 8. The extract link: a new page that hands over the tunes as one zip file.
const opened = new Promise((resolve) => browser.once("targetcreated", resolve));
await page.click("#extract");
const extractTarget = await opened;
const extractPage = await extractTarget.page();
if (!extractPage.url().includes("?extract")) fail(`the extract link opened ${extractPage.url()}`);
let zip = "";
for (let i = 0; i < 100 && !zip; i++) {
  zip = fs.readdirSync(downloads).find((name) => name === "quillbox-tunes.zip") || "";
  await sleep(100);
}
if (zip) pass("the extract link handed over quillbox-tunes.zip");
else fail(`no quillbox-tunes.zip in ${downloads}: ${fs.readdirSync(downloads).join(" ")}`);
const line = await extractPage.$eval("#extracted", (el) => el.textContent).catch(() => "");
if (!line.startsWith(`${rows.length} tunes extracted`)) fail(`the extract page says "${line}"`);

await browser.close();
process.exit(failures === 0 ? 0 : 1);
