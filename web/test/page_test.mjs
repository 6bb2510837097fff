// The page in headless Chromium against the native program: each run's downloaded file equals
// the native program's output for the same files and options, byte for byte, its messages equal
// the native console text as a terminal shows it, and the canvas at the end equals the picture
// (decoded by PIL); Stop ends a run as Escape does and the page runs again; a damaged depth map
// shows the program's error and offers no download, and a file name in the console text never
// sizes the canvas; a file a script made, named with folders, stays in the run's folder; after
// the program breaks one new worker takes over; nothing is fetched from another origin. The page
// as people use it: the example made on load and the pictures made again at each change equal the
// native program's, hidden words, Reveal, Stop and Escape in every phase, the views (one screen
// pixel a pixel on a phone, printed width, the scaled view past the canvas's limit), file://,
// offline, and axe-core's accessibility rules. Moving pictures: a set of depth frames chosen out of
// order gives the native program's animated GIF over the same frames, an animated GIF or APNG is
// split in the worker into all its frames (the native program over the test's own frames gives
// the same bytes), and Stop ends a moving picture between frames.
// The page is served from a copy of the built folder inside another folder of a static server.
// Usage: node page_test.mjs SITE_DIR NATIVE_MAV [--screenshot FILE]   (MAV_WEB_TEST=regex: some)
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import * as h from "./harness.mjs";

const [site, mav] = process.argv.slice(2, 4).map((p) => path.resolve(p));
const shotAt = process.argv.indexOf("--screenshot");
const source = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const examples = path.join(source, "examples");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "mav-web-test-"));
const downloads = path.join(work, "downloads");
fs.mkdirSync(downloads);

// --- what the native program can do (features still to come are skipped, and say so) -------

const usage = h.runNative(mav, work, []).stdout;
const fixtures = path.join(work, "fixtures");
fs.mkdirSync(fixtures);
const fixture = (name) => path.join(fixtures, name);

// A 16-bit grey PNG whose samples use all 16 bits: a ball before a slow ramp.
h.pil(
  "import sys\nw, h = 320, 200\nim = Image.new('I;16', (w, h))\n" +
    "im.putdata([min(65535, 9000 + 97 * x + max(0, int(40000 * (1 - ((x - 160) ** 2 + (y - 100) ** 2) / 80 ** 2)))) for y in range(h) for x in range(w)])\n" +
    "im.save(sys.argv[1])",
  fixture("ball16.png"),
);
// A 7 x 5 tile of colours, and a JPEG photo-like depth map.
h.pil(
  "import sys\nim = Image.new('RGB', (7, 5))\nim.putdata([((37 * i) % 256, (91 * i) % 256, (53 * i + 80) % 256) for i in range(35)])\n" +
    "im.save(sys.argv[1])",
  fixture("tile.gif"),
);
h.pil(
  "import sys\nw, h = 240, 160\nim = Image.new('L', (w, h))\nim.putdata([(x + 2 * y) % 256 for y in range(h) for x in range(w)])\n" +
    "im.save(sys.argv[1], quality=95)",
  fixture("ramp.jpg"),
);
// A noisy pattern of many colours, which the program reduces to 256.
h.pil(
  "import sys, random\nrandom.seed(7)\nim = Image.new('RGB', (96, 64))\n" +
    "im.putdata([tuple(max(0, min(255, v + random.randrange(-24, 25))) for v in ((x * 5 + y * 3) % 256, (x * y) % 256, (255 - 2 * x + y) % 256)) for y in range(64) for x in range(96)])\n" +
    "im.save(sys.argv[1])",
  fixture("noisy.png"),
);
// A large flat depth map, so that a run is still going when Stop is pressed.
h.pil("import sys\nImage.new('L', (8000, 8000), 90).save(sys.argv[1])", fixture("wide.gif"));
// A depth map cut short inside its pixels, also under a name that reads like the size line.
fs.writeFileSync(fixture("cut.tga"), fs.readFileSync(path.join(examples, "sphere.tga")).subarray(0, 5000));
fs.copyFileSync(fixture("cut.tga"), fixture("xres: 30000, yres: 30000.tga"));
fs.writeFileSync(fixture("cut.png"), fs.readFileSync(fixture("ball16.png")).subarray(0, 300));

const readsPng = h.runNative(mav, fixtures, ["ball16.png", path.join(work, "probe.gif")]).code === 0;
const missing = {
  pattern: usage.includes("-pccc.ext") ? null : "tiled patterns (-p) are not in this mav yet",
  smooth: usage.includes("-q#") ? null : "smoothness (-q) is not in this mav yet",
  png: readsPng ? null : "PNG depth maps and PNG output are not in this mav yet",
};

// --- the runs compared with the native program ----------------------------------------------

// Each case: the files, the page's controls, and the native command line they must amount to.
const cases = [
  { name: "default", depth: path.join(examples, "sphere.tga"), controls: {}, options: [] },
  { name: "-a3 -i", depth: path.join(examples, "torus.tga"), controls: { algorithm: "3", index: true }, options: ["-a3", "-i"] },
  { name: "-c", depth: path.join(examples, "text.gif"), controls: { colours: true }, options: ["-c"] },
  { name: "-a4 -w14 (perspective)", depth: path.join(examples, "knot.tga"), controls: { algorithm: "4", width: "14" },
    options: ["-a4", "-w14"] },
  { name: "-m background map, TGA output", depth: path.join(examples, "sphere.tga"), map: path.join(examples, "pattern.gif"),
    controls: { format: "tga", seed: "77", bshift: "20" }, options: ["-x20", "-r77", "-t"], extra: ["-mpattern.gif"] },
  { name: "-p tiled pattern", needs: "pattern", depth: path.join(examples, "knot.tga"), pattern: fixture("tile.gif"),
    controls: { index: true }, options: ["-i"], extra: ["-ptile.gif"] },
  { name: "16-bit PNG depth map, PNG output", needs: "png", depth: fixture("ball16.png"), controls: { format: "png", field: "3" },
    options: ["-f3"] },
  { name: "-q4 -t", needs: "smooth", depth: path.join(examples, "planes.tga"), controls: { smooth: "4", format: "tga" },
    options: ["-q4", "-t"] },
  { name: "-q4 -t -c (true-colour rows)", needs: "smooth", depth: path.join(examples, "planes.tga"),
    controls: { smooth: "4", format: "tga", colours: true }, options: ["-q4", "-c", "-t"] },
  // Patterns of more than 256 colours: the program's quantizer gives the same bytes everywhere.
  { name: "-p the shipped photo (7563 colours)", needs: "pattern", depth: path.join(examples, "sphere.tga"),
    pattern: path.join(examples, "photo.tga"), controls: { index: true }, options: ["-i"], extra: ["-pphoto.tga"] },
  { name: "-p a noisy pattern of many colours, PNG output", needs: "png", depth: path.join(examples, "knot.tga"),
    pattern: fixture("noisy.png"), controls: { format: "png" }, options: [], extra: ["-pnoisy.png"] },
];

function outputName(depth, controls) {
  const base = path.basename(depth).replace(/\.[^.]*$/, "");
  return `${base}-stereogram.${controls.format || "gif"}`;
}

// The native program in a folder of its own, with the same file names as the page's.
function nativeRun(c, output) {
  const folder = fs.mkdtempSync(path.join(work, "native-"));
  for (const f of [c.depth, c.pattern, c.map]) if (f) fs.copyFileSync(f, path.join(folder, path.basename(f)));
  const args = [path.basename(c.depth), output, ...c.options, ...(c.extra || [])];
  const r = h.runNative(mav, folder, args);
  const file = path.join(folder, output);
  return { ...r, args, file, bytes: fs.existsSync(file) ? fs.readFileSync(file) : null };
}

async function pageRun(page, c) {
  await h.prepare(page, c);
  await page.click("#make");
  return h.waitForExit(page);
}

// Chooses, for the file input `id`, a file made by a script under `name` with the bytes of `file`.
async function chooseMadeFile(page, id, name, file) {
  await page.evaluate((id, name, base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const list = new DataTransfer();
    list.items.add(new File([bytes], name));
    const input = document.getElementById(id);
    input.files = list.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }, id, name, fs.readFileSync(file).toString("base64"));
}

// The page's worker (there is one at a time), to look into the program's memory file system.
async function pageWorker(page) {
  for (let i = 0; i < 200 && page.workers().length === 0; ++i) await new Promise((r) => setTimeout(r, 50));
  assert.equal(page.workers().length, 1, "the page's workers");
  return page.workers()[0];
}

async function canvasSize(page) {
  return page.evaluate(() => [document.getElementById("picture").width, document.getElementById("picture").height]);
}

async function expectCanvasIs(page, file) {
  const canvas = await h.canvasRGB(page);
  const picture = h.decodePicture(file);
  assert.deepEqual([canvas.width, canvas.height], [picture.width, picture.height], "canvas size");
  assert.ok(canvas.rgb.equals(picture.rgb), "the canvas differs from the picture");
}

// --- the tests --------------------------------------------------------------------------------

const tests = [];
const test = (name, body, skip = null) => tests.push({ name, body, skip });

for (const c of cases) {
  test(`run ${c.name}: download and canvas equal the native output`, async (page) => {
    const output = outputName(c.depth, c.controls);
    const native = nativeRun(c, output);
    assert.equal(native.code, 0, "the native run failed: " + native.stdout);
    const result = await pageRun(page, c);
    assert.equal(result.command, "mav " + native.args.join(" "));
    assert.equal(result.messages, h.terminal(native.stdout));
    assert.equal(result.exit, "0");
    assert.equal(result.download, output);
    const bytes = await h.download(page, downloads, output);
    assert.ok(bytes.equals(native.bytes), `${output}: ${bytes.length} bytes, the native output ${native.bytes.length}`);
    await expectCanvasIs(page, native.file);
  }, c.needs ? missing[c.needs] : null);
}

test("a JPEG depth map is read through the browser as 8-bit grey", async (page) => {
  const result = await pageRun(page, { depth: fixture("ramp.jpg"), controls: {} });
  assert.equal(result.exit, "0", result.messages);
  assert.equal(result.command, "mav ramp.tga ramp-stereogram.gif");
  assert.match(result.messages, /^scanning TGA input for depth ranges\nxres: 240, yres: 160\n/);
  const file = path.join(work, "ramp-stereogram.gif");
  fs.writeFileSync(file, await h.download(page, downloads, "ramp-stereogram.gif"));
  await expectCanvasIs(page, file);
});

test("a damaged depth map shows the program's error and offers no download", async (page) => {
  const damaged = ["cut.tga", ...(missing.png ? [] : ["cut.png"])];
  for (const name of damaged) {
    const c = { depth: fixture(name), controls: {}, options: [] };
    const native = nativeRun(c, "cut-stereogram.gif");
    assert.equal(native.code, 1, name);
    assert.match(native.stdout, /ERROR: /, name);
    const result = await pageRun(page, c);
    assert.equal(result.exit, "1", name);
    assert.equal(result.messages, h.terminal(native.stdout), name);
    assert.equal(result.download, null, name);
  }
});

test("a file name in the console text does not size the canvas", async (page) => {
  const c = { depth: fixture("xres: 30000, yres: 30000.tga"), controls: {}, options: [] };
  const native = nativeRun(c, "xres: 30000, yres: 30000-stereogram.gif");
  assert.equal(native.code, 1);
  assert.match(native.stdout, /^scanning TGA input for depth ranges\nERROR: .*xres: 30000, yres: 30000\.tga/);
  const result = await pageRun(page, c);
  assert.equal(result.exit, "1");
  assert.equal(result.messages, h.terminal(native.stdout));
  // The scan failed before the first row: no row was drawn.
  assert.deepEqual(await canvasSize(page), [0, 0]);
});

test("a script-made file named with folders is written into the run's folder by its last name", async (page) => {
  await h.fresh(page);
  await chooseMadeFile(page, "depth", "../../escape.tga", path.join(examples, "sphere.tga"));
  await chooseMadeFile(page, "pattern", "sub/tile.gif", fixture("tile.gif"));
  await page.waitForSelector("#make:not([disabled])");
  await page.click("#make");
  const result = await h.waitForExit(page);
  const native = nativeRun({ depth: path.join(examples, "sphere.tga"), pattern: fixture("tile.gif"), options: [],
    extra: ["-ptile.gif"] }, "sphere-stereogram.gif");
  assert.equal(result.command, "mav escape.tga escape-stereogram.gif -ptile.gif");
  assert.equal(result.exit, "0", result.messages + result.status);
  assert.equal(result.messages, h.terminal(native.stdout));
  const bytes = await h.download(page, downloads, "escape-stereogram.gif");
  assert.ok(bytes.equals(native.bytes), "the download differs from the native output");
  const outside = await (await pageWorker(page)).evaluate(() =>
    ["/escape.tga", "/run/escape.tga", "/sub", "/run/sub"].filter((p) => Module.FS.analyzePath(p).exists));
  assert.deepEqual(outside, []);
}, missing.pattern);

test("after the program breaks, one new worker loads it and the page runs again", async (page) => {
  await h.prepare(page, { depth: path.join(examples, "sphere.tga") });
  const seen = [];
  const record = (r) => seen.push(r.url());
  // The program's files fail to arrive in its memory, as if the program had broken.
  await (await pageWorker(page)).evaluate(() => {
    Module.FS.writeFile = () => {
      throw new Error("broken on purpose");
    };
  });
  page.on("request", record);
  await page.click("#make");
  const broken = await h.waitForExit(page);
  assert.equal(broken.exit, "failed");
  assert.match(broken.status, /The program stopped working: .*broken on purpose/);
  await page.waitForSelector("body[data-state=idle]");
  await page.click("#make");
  const again = await h.waitForExit(page);
  page.off("request", record);
  assert.equal(again.exit, "0", again.messages);
  assert.equal(again.download, "sphere-stereogram.gif");
  const count = (name) => seen.filter((u) => u.endsWith("/" + name)).length;
  assert.deepEqual(["worker.js", "mav.js", "mav.wasm"].map(count), [1, 1, 1], seen.join(", "));
});

test("an option out of range is refused in the program's words", async (page) => {
  const c = { depth: path.join(examples, "sphere.tga"), controls: { density: "101" }, options: ["-d101"] };
  const native = nativeRun(c, "sphere-stereogram.gif");
  const result = await pageRun(page, c);
  assert.equal(result.exit, String(native.code));
  assert.equal(result.messages, h.terminal(native.stdout));
  assert.equal(result.download, null);
  assert.equal(result.status, "A number is outside its range (given beside it): the program refused it. " +
    "(mav ended with exit code 1.)");
});

test("Stop ends a run with the program's Escape message, and the page runs again", async (page) => {
  await h.prepare(page, { depth: fixture("wide.gif") });
  await page.click("#make");
  // Rows are coming: the run is under way.
  await page.waitForFunction(() => /^Line: [1-9]/.test(document.getElementById("line").textContent), { timeout: 60000 });
  await page.click("#stop");
  const stopped = await h.waitForExit(page);
  assert.equal(stopped.exit, "1", stopped.messages + stopped.status);
  assert.match(stopped.messages, /\nProgram terminated by user\n$/);
  assert.equal(stopped.download, null);
  // The canvas holds the rows drawn before the stop, as wide as the picture.
  const [width, height] = await canvasSize(page);
  const drawn = +(await page.$eval("#line", (el) => el.textContent)).slice("Line: ".length) + 1;
  assert.deepEqual([width, height], [8000, drawn]);
  assert.ok(height >= 2 && height < 8000, `${height} rows`);
  // The same page, the next picture.
  await (await page.$("#depth")).uploadFile(path.join(examples, "sphere.tga"));
  await page.click("#make");
  const again = await h.waitForExit(page);
  assert.equal(again.exit, "0", again.messages);
  assert.equal(again.download, "sphere-stereogram.gif");
});

// --- making as the settings change --------------------------------------------------------------

// Waits for the run whose command line is `command` to end; its result as waitForExit gives it.
async function runOf(page, command) {
  await page.waitForFunction((command) => document.getElementById("command").textContent === command &&
    document.body.dataset.exit !== undefined, { timeout: 120000 }, command);
  return h.waitForExit(page);
}

// Sets controls as a person does (the change event), without pressing Make.
async function change(page, controls) {
  await page.evaluate((controls) => {
    for (const [id, v] of Object.entries(controls)) {
      const el = document.getElementById(id);
      if (typeof v === "boolean") el.checked = v;
      else el.value = v;
      el.dispatchEvent(new Event("change", { bubbles: true }));
    }
  }, controls);
}

async function expectNative(page, c, result) {
  const output = outputName(c.depth, c.controls || {});
  const native = nativeRun(c, output);
  assert.equal(native.code, 0, native.stdout);
  assert.equal(result.command, "mav " + native.args.join(" "));
  assert.equal(result.exit, "0", result.messages + result.status);
  assert.equal(result.messages, h.terminal(native.stdout));
  const bytes = await h.download(page, downloads, output);
  assert.ok(bytes.equals(native.bytes), `${output}: ${bytes.length} bytes, the native output ${native.bytes.length}`);
  await expectCanvasIs(page, native.file);
}

// A ball before a ramp, large enough that a run is still going when the next change comes.
h.pil(
  "import sys\nw, h = 1800, 1200\nim = Image.new('L', (w, h))\n" +
    "im.putdata([min(255, x // 16 + max(0, int(180 * (1 - ((x - 900) ** 2 + (y - 600) ** 2) / 500 ** 2)))) for y in range(h) for x in range(w)])\n" +
    "im.save(sys.argv[1])",
  fixture("live.png"),
);
// A large photo-sized JPEG: its decoding in the worker takes a while.
h.pil(
  "import sys, random\nrandom.seed(3)\nw, h = 6000, 4000\nim = Image.effect_noise((w, h), 60).convert('L')\n" +
    "im.save(sys.argv[1], quality=92)",
  fixture("big.jpg"),
);

test("the page makes an example on load, and again at each change, equal to the native program", async (page) => {
  await h.fresh(page);
  const knot = path.join(examples, "knot.tga");
  await expectNative(page, { depth: knot, options: [] }, await runOf(page, "mav knot.tga knot-stereogram.gif"));
  // Until the new picture is finished the last one stays in view.
  await page.evaluate(() => {
    window.smallest = Infinity;
    const look = () => {
      window.smallest = Math.min(window.smallest, document.getElementById("picture").width);
      if (document.body.dataset.exit === undefined || window.looking) requestAnimationFrame(look);
    };
    window.looking = true;
    look();
  });
  await change(page, { algorithm: "3", seed: "77", index: true, format: "png" });
  const result = await runOf(page, "mav knot.tga knot-stereogram.png -a3 -r77 -i");
  await page.evaluate(() => (window.looking = false));
  assert.equal(await page.evaluate(() => window.smallest), 320, "the picture in view while the next is made");
  await expectNative(page, { depth: knot, controls: { format: "png" }, options: ["-a3", "-r77", "-i"] }, result);
  assert.equal(new URL(page.url()).hash, "#a=3&r=77&i&format=png&example=knot.tga");
  // The address reproduces the settings.
  await page.goto(page.url().split("#")[0] + "#a=3&r=77&i&format=png&example=sphere.tga");
  await page.reload();
  const again = await runOf(page, "mav sphere.tga sphere-stereogram.png -a3 -r77 -i");
  assert.equal(again.exit, "0", again.messages);
}, missing.png);

test("an example pattern is one choice away, and gives the native program's bytes", async (page) => {
  await h.fresh(page);
  await runOf(page, "mav knot.tga knot-stereogram.gif");
  await change(page, { "pattern-choice": "tile.gif" });
  const result = await runOf(page, "mav knot.tga knot-stereogram.gif -ptile.gif");
  await expectNative(page, { depth: path.join(examples, "knot.tga"), pattern: path.join(examples, "tile.gif"), options: [],
    extra: ["-ptile.gif"] }, result);
}, missing.pattern);

test("a change during a run stops it, and the next picture equals the native program's", async (page) => {
  await h.prepare(page, { depth: fixture("live.png") });
  await runOf(page, "mav live.png live-stereogram.gif");
  await change(page, { seed: "5" });
  await page.waitForFunction(() => document.getElementById("command").textContent.endsWith("-r5") &&
    /^Line: [1-9]/.test(document.getElementById("line").textContent), { timeout: 60000 });
  await change(page, { seed: "9", density: "30" });
  const result = await runOf(page, "mav live.png live-stereogram.gif -d30 -r9");
  await expectNative(page, { depth: fixture("live.png"), options: ["-d30", "-r9"] }, result);
}, missing.png);

test("above the live size a change waits for Make, and says so", async (page) => {
  await h.prepare(page, { depth: fixture("wide.gif") });
  await page.waitForFunction(() => /pauses above 4 million pixels \(this picture: 8000 × 8000\): press Make/
    .test(document.getElementById("status").textContent));
  assert.equal(await page.$eval("#progress", (p) => p.value), 1, "the knot's run, finished");
});

test("hidden words make a depth map, shown beside the picture, whose stereogram reveals the letters", async (page) => {
  await h.fresh(page);
  await runOf(page, "mav knot.tga knot-stereogram.gif");
  await page.type("#words", "MAV");
  const result = await runOf(page, "mav words.pgm words-stereogram.gif");
  assert.equal(await page.$eval("#words-figure", (f) => f.hidden), false);
  // The depth map as the page drew it, written as the PGM the page gave the program.
  const map = await page.evaluate(() => {
    const c = document.getElementById("words-map");
    const rgba = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    return { width: c.width, height: c.height, grey: Array.from(rgba.filter((_, i) => i % 4 === 0)) };
  });
  const pgm = Buffer.concat([Buffer.from(`P5\n${map.width} ${map.height}\n255\n`), Buffer.from(map.grey)]);
  fs.writeFileSync(fixture("words.pgm"), pgm);
  await expectNative(page, { depth: fixture("words.pgm"), options: [] }, result);
  assert.ok(map.grey.filter((v) => v === 200).length > 2000, "the letters at their nearness");
  // The stereogram read back: near where the letters are, far elsewhere.
  const folder = fs.mkdtempSync(path.join(work, "words-"));
  fs.writeFileSync(path.join(folder, "words.gif"), await h.download(page, downloads, "words-stereogram.gif"));
  assert.equal(h.runNative(mav, folder, ["words.gif", "revealed.pgm", "--reveal"]).code, 0);
  const agreement = JSON.parse(h.pil(
    "import sys, json\nmap = Image.open(sys.argv[1]); rev = Image.open(sys.argv[2]).convert('I')\n" +
      "w, h = map.size\nm = map.load(); r = rev.load()\n" +
      // The letters' insides and the background away from them; the left strip has no depth.
      "near = [r[x, y] for y in range(3, h - 3) for x in range(w // 8, w - 3) if min(m[x + dx, y + dy] for dx in (-3, 0, 3) for dy in (-3, 0, 3)) > 150]\n" +
      "far = [r[x, y] for y in range(3, h - 3) for x in range(w // 8, w - 3) if max(m[x + dx, y + dy] for dx in (-3, 0, 3) for dy in (-3, 0, 3)) == 0]\n" +
      "cut = (sum(near) / len(near) + sum(far) / len(far)) / 2\n" +
      "print(json.dumps([sum(v > cut for v in near) / len(near), sum(v < cut for v in far) / len(far)]))",
    fixture("words.pgm"), path.join(folder, "revealed.pgm")));
  assert.ok(agreement[0] > 0.9 && agreement[1] > 0.9, `revealed near ${agreement[0]}, far ${agreement[1]}`);
});

test("Reveal reads the picture shown, or a stereogram chosen, back into its depth map, as the native program does", async (page) => {
  await h.fresh(page);
  await runOf(page, "mav knot.tga knot-stereogram.gif");
  const folder = fs.mkdtempSync(path.join(work, "reveal-"));
  fs.writeFileSync(path.join(folder, "knot-stereogram.gif"), await h.download(page, downloads, "knot-stereogram.gif"));
  await page.click("#reveal-this");
  const result = await runOf(page, "mav knot-stereogram.gif knot-stereogram-depth.png --reveal");
  const native = h.runNative(mav, folder, ["knot-stereogram.gif", "knot-stereogram-depth.png", "--reveal"]);
  assert.equal(result.exit, String(native.code));
  assert.equal(result.messages, h.terminal(native.stdout));
  const bytes = await h.download(page, downloads, "knot-stereogram-depth.png");
  assert.ok(bytes.equals(fs.readFileSync(path.join(folder, "knot-stereogram-depth.png"))), "the revealed depth map differs");
  assert.deepEqual(await canvasSize(page), [320, 240]);
  // A stereogram made elsewhere, its strip width given.
  fs.copyFileSync(path.join(source, "docs/reveal-stereogram.png"), fixture("pam.png"));
  await page.type("#period", "77");
  await (await page.$("#reveal-file")).uploadFile(fixture("pam.png"));

  const pam = await runOf(page, "mav pam.png pam-depth.png --reveal --period=77");
  const pamNative = h.runNative(mav, fixtures, ["pam.png", path.join(folder, "pam-depth.png"), "--reveal", "--period=77"]);
  assert.equal(pam.exit, "0", pam.messages);
  assert.ok((await h.download(page, downloads, "pam-depth.png")).equals(fs.readFileSync(path.join(folder, "pam-depth.png"))));
  assert.equal(pamNative.code, 0);
}, missing.png);

test("a picture beyond the canvas's limit is shown scaled, with a note, and downloaded full size", async (page) => {
  h.pil("import sys\nImage.new('L', (20000, 15000), 0).save(sys.argv[1])", fixture("huge.gif"));
  await h.prepare(page, { depth: fixture("huge.gif") });
  await page.click("#make");
  const result = await h.waitForExit(page);
  assert.equal(result.exit, "0", result.messages + result.status);
  assert.deepEqual(await canvasSize(page), [4729, 3547]);
  const note = await page.$eval("#scaled", (p) => (p.hidden ? "" : p.textContent));
  assert.match(note, /This picture \(20000 × 15000\) is larger than the browser can show: .* 23\.6% .* The download is full size\./);
  const bytes = await h.download(page, downloads, "huge-stereogram.gif");
  const native = nativeRun({ depth: fixture("huge.gif"), options: [] }, "huge-stereogram.gif");
  assert.ok(bytes.equals(native.bytes), `${bytes.length} bytes, the native output ${native.bytes.length}`);
  fs.rmSync(fixture("huge.gif"));
  // The next picture is shown as it is again.
  await h.prepare(page, { depth: path.join(examples, "sphere.tga") });
  await page.click("#make");
  await h.waitForExit(page);
  assert.equal(await page.$eval("#scaled", (p) => p.hidden), true);
});

test("Escape stops a run and it reads Stopped", async (page) => {
  await h.prepare(page, { depth: fixture("wide.gif") });
  await page.click("#make");
  await page.waitForFunction(() => /^Line: [1-9]/.test(document.getElementById("line").textContent), { timeout: 60000 });
  await page.keyboard.press("Escape");
  const stopped = await h.waitForExit(page);
  assert.equal(stopped.exit, "1");
  assert.equal(stopped.status, "Stopped.");
  assert.match(stopped.messages, /\nProgram terminated by user\n$/);
  assert.equal(stopped.download, null);
});

test("Stop while a large JPEG is decoded: no run, no download, Stopped", async (page) => {
  await h.prepare(page, { depth: fixture("big.jpg") });
  await page.click("#make");
  await new Promise((r) => setTimeout(r, 80));
  // The page answers at once: the decoding is in the worker.
  const started = Date.now();
  await page.click("#stop");
  assert.ok(Date.now() - started < 300, `the click took ${Date.now() - started} ms`);
  const stopped = await h.waitForExit(page);
  assert.equal(stopped.exit, "stopped", stopped.messages + stopped.status);
  assert.equal(stopped.status, "Stopped.");
  assert.equal(stopped.messages, "");
  assert.equal(stopped.download, null);
});

// --- moving pictures ----------------------------------------------------------------------------

// An 8-bit grey TGA stored from the top, as the page's worker writes one.
function greyTga(width, height, depth) {
  const out = Buffer.alloc(18 + width * height);
  out[2] = 3;
  out.writeUInt16LE(width, 12);
  out.writeUInt16LE(height, 14);
  out[16] = 8;
  out[17] = 0x20;
  for (let y = 0, o = 18; y < height; ++y) for (let x = 0; x < width; ++x) out[o++] = depth(x, y);
  return out;
}

// Frame k of a ball moving across a ramp.
const ballFrame = (k, width, height) => (x, y) => {
  const r2 = (x - width / 4 - 5 * k) ** 2 + (y - height / 2) ** 2;
  return r2 < 900 ? 200 - Math.floor(r2 / 6) : 40 + (x >> 3);
};

// The native program in a folder of its own over frame0000.tga and on.
function nativeFrames(frames, args) {
  const folder = fs.mkdtempSync(path.join(work, "frames-"));
  frames.forEach((bytes, k) => fs.writeFileSync(path.join(folder, `frame${String(k).padStart(4, "0")}.tga`), bytes));
  const r = h.runNative(mav, folder, args);
  return { ...r, file: path.join(folder, args[1]) };
}

const gifFrames = (file) => +h.pil("import sys\nprint(Image.open(sys.argv[1]).n_frames)", file).trim();

async function movieShown(page) {
  return page.evaluate(() => {
    const m = document.getElementById("movie");
    return { hidden: m.hidden, width: m.naturalWidth, height: m.naturalHeight,
      canvas: getComputedStyle(document.getElementById("picture")).display };
  });
}

test("depth frames chosen out of order make, in name order, the native program's animated GIF", async (page) => {
  const frames = Array.from({ length: 11 }, (_, k) => greyTga(160, 100, ballFrame(k, 160, 100)));
  // ball-2 comes before ball-10; they are chosen in another order still.
  const names = frames.map((bytes, k) => {
    const file = fixture(`ball-${k}.tga`);
    fs.writeFileSync(file, bytes);
    return file;
  });
  await h.fresh(page);
  await runOf(page, "mav knot.tga knot-stereogram.gif");
  await change(page, { seed: "5", index: true, fps: "10", "fresh-dots": true });
  await (await page.$("#frames")).uploadFile(...[...names].reverse());
  const args = ["frame%04d.tga", "frames-stereogram.gif", "-r5", "-i", "--animate", "--fps=10", "--fresh-dots"];
  const result = await runOf(page, "mav " + args.join(" "));
  const native = nativeFrames(frames, args);
  assert.equal(native.code, 0, native.stdout);
  assert.equal(result.exit, "0", result.messages + result.status);
  assert.equal(result.messages, h.terminal(native.stdout));
  assert.equal(result.download, "frames-stereogram.gif");
  const bytes = await h.download(page, downloads, "frames-stereogram.gif");
  assert.ok(bytes.equals(fs.readFileSync(native.file)), `${bytes.length} bytes, the native output ${fs.statSync(native.file).size}`);
  assert.equal(gifFrames(native.file), 11);
  assert.deepEqual(await movieShown(page), { hidden: false, width: 160, height: 100, canvas: "none" });
  assert.match(await page.$eval("#source", (p) => p.textContent), /your 11 frames, ball-0\.tga to ball-10\.tga/);
  // A frame of another size: refused in the program's words and in plain ones.
  const odd = [frames[0], frames[1], greyTga(120, 100, ballFrame(2, 120, 100))];
  odd.forEach((bytes, k) => fs.writeFileSync(fixture(`odd-${k}.tga`), bytes));
  // The same command line as before: the last run's exit is cleared to wait for the next.
  await page.evaluate(() => delete document.body.dataset.exit);
  await (await page.$("#frames")).uploadFile(...odd.map((_, k) => fixture(`odd-${k}.tga`)));
  const refused = await runOf(page, "mav " + args.join(" "));
  const refusedNative = nativeFrames(odd, args);
  assert.equal(refusedNative.code, 1);
  assert.equal(refused.exit, "1");
  assert.equal(refused.messages, h.terminal(refusedNative.stdout));
  assert.match(refused.messages, /ERROR: Frame 3 of frame%04d\.tga is 120 x 100, not 160 x 100\n$/);
  assert.equal(refused.status, "The frames must all be the same size. (mav ended with exit code 1.)");
  assert.equal(refused.download, null);
  // A still picture again: the canvas is back.
  await page.click('[data-example="sphere.tga"]');
  await runOf(page, "mav sphere.tga sphere-stereogram.gif -r5 -i");
  assert.equal((await movieShown(page)).hidden, true);
  await expectCanvasIs(page, nativeRun({ depth: path.join(examples, "sphere.tga"), options: ["-r5", "-i"] },
    "sphere-stereogram.gif").file);
});

test("an animated GIF or APNG is split in the worker into all its frames, at its own rate", async (page) => {
  // The frames, written by the test as the worker writes them, and the same frames as an
  // animated GIF and APNG at 10 frames a second.
  const count = 7;
  const frames = Array.from({ length: count }, (_, k) => greyTga(140, 90, ballFrame(k, 140, 90)));
  frames.forEach((bytes, k) => fs.writeFileSync(fixture(`anim-${k}.tga`), bytes));
  h.pil("import sys\nframes = [Image.open(f).convert('L') for f in sys.argv[2:]]\n" +
    "frames[0].save(sys.argv[1] + '.gif', save_all=True, append_images=frames[1:], duration=100, loop=0)\n" +
    "frames[0].save(sys.argv[1] + '.png', save_all=True, append_images=frames[1:], duration=100, loop=0)",
  fixture("anim"), ...frames.map((_, k) => fixture(`anim-${k}.tga`)));
  const args = ["frame%04d.tga", "anim-stereogram.gif", "-a3", "--animate", "--fps=10"];
  const native = nativeFrames(frames, args);
  assert.equal(native.code, 0, native.stdout);
  assert.equal(gifFrames(native.file), count);
  for (const input of ["anim.gif", "anim.png"]) {
    await h.fresh(page);
    await runOf(page, "mav knot.tga knot-stereogram.gif");
    await change(page, { algorithm: "3" });
    await (await page.$("#frames")).uploadFile(fixture(input));
    const result = await runOf(page, "mav " + args.join(" "));
    assert.equal(result.exit, "0", input + ": " + result.messages + result.status);
    assert.equal(result.messages, h.terminal(native.stdout), input);
    const bytes = await h.download(page, downloads, "anim-stereogram.gif");
    assert.ok(bytes.equals(fs.readFileSync(native.file)), `${input}: the download differs from the native output`);
    assert.match(await page.$eval("#source", (p) => p.textContent), new RegExp(`the frames of ${input.replace(".", "\\.")}`));
  }
});

test("Stop ends a moving picture between frames: Stopped, no download", async (page) => {
  const frames = Array.from({ length: 60 }, (_, k) => greyTga(900, 600, ballFrame(k, 900, 600)));
  const names = frames.map((bytes, k) => {
    const file = fixture(`long-${k}.tga`);
    fs.writeFileSync(file, bytes);
    return file;
  });
  await h.fresh(page);
  await runOf(page, "mav knot.tga knot-stereogram.gif");
  await (await page.$("#frames")).uploadFile(...names);
  // 60 frames of 900 x 600: above the live size.
  await page.waitForFunction(() => /pauses above 4 million pixels \(these 60 frames of 900 × 600\): press Make/
    .test(document.getElementById("status").textContent));
  await page.click("#make");
  await page.waitForFunction(() => /^Frame: [2-9] of 60$/.test(document.getElementById("line").textContent),
    { timeout: 60000 });
  await page.click("#stop");
  const stopped = await h.waitForExit(page);
  assert.equal(stopped.command, "mav frame%04d.tga frames-stereogram.gif --animate");
  assert.equal(stopped.exit, "1", stopped.messages + stopped.status);
  assert.equal(stopped.status, "Stopped.");
  assert.match(stopped.messages, /^Generating animated GIF output\nProgram terminated by user\n$/);
  assert.equal(stopped.download, null);
});

// The canvas as the screen shows it (the device pixels it covers in a screenshot of the view)
// against its own pixels.
async function expectOnePixel(page) {
  const shot = path.join(work, "shot.png");
  const box = await page.evaluate(() => {
    const c = document.getElementById("picture");
    c.scrollIntoView();
    const r = c.getBoundingClientRect();
    return [r.x, r.y].map((v) => Math.round(v * devicePixelRatio)).concat([c.width, c.height]);
  });
  await page.screenshot({ path: shot });
  h.pil("import sys\nx, y, w, h = map(int, sys.argv[2:6])\nImage.open(sys.argv[1]).crop((x, y, x + w, y + h)).save(sys.argv[1])",
    shot, ...box.map(String));
  const seen = h.decodePicture(shot);
  const canvas = await h.canvasRGB(page);
  assert.deepEqual([seen.width, seen.height], [canvas.width, canvas.height], "screen pixels of the picture");
  assert.ok(seen.rgb.equals(canvas.rgb), "the screen shows other pixels than the picture's");
}

test("on a phone the picture is one screen pixel a pixel, and the page is no wider than the screen", async (page) => {
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  try {
    await h.fresh(page);
    await runOf(page, "mav knot.tga knot-stereogram.gif");
    await expectOnePixel(page);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), "the page scrolls sideways");
    // A picture wider than the screen scrolls inside its box.
    await change(page, { algorithm: "1" });
    await (await page.$("#depth")).uploadFile(fixture("live.png"));
    await runOf(page, "mav live.png live-stereogram.gif -a1");
    assert.deepEqual(await page.$eval("#picture", (c) => [c.getBoundingClientRect().width, c.width]), [900, 1800]);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), "the page scrolls sideways");
    if (shotAt > 0) {
      await h.fresh(page);
      await runOf(page, "mav knot.tga knot-stereogram.gif");
      await page.screenshot({ path: path.resolve(process.argv[shotAt + 1]).replace(/\.png$/, "-phone.png") });
    }
  } finally {
    await page.setViewport({ width: 1280, height: 800 });
  }
}, missing.png);

test("the views: printed width at 96 CSS pixels an inch, the page's width, full screen", async (page) => {
  await h.fresh(page);
  await runOf(page, "mav knot.tga knot-stereogram.gif");
  const width = () => page.$eval("#picture", (c) => c.getBoundingClientRect().width);
  assert.equal(await width(), 320);
  await change(page, { zoom: "print" });
  assert.equal(await width(), 960);
  await change(page, { width: "4" });
  await runOf(page, "mav knot.tga knot-stereogram.gif -w4");
  assert.equal(await width(), 384);
  await change(page, { zoom: "fit" });
  const fit = await page.$eval("#picture", (c) => [c.getBoundingClientRect().width, c.parentElement.clientWidth]);
  assert.ok(fit[0] <= fit[1], `${fit}`);
  await page.click("#full");
  await page.waitForFunction(() => document.fullscreenElement && document.fullscreenElement.id === "view");
  await page.evaluate(() => document.exitFullscreen());
});

test("opened from a file, the page says how to serve it", async (page) => {
  assert.equal(await page.$eval("#served", (p) => p.hidden), true);
  const local = await page.browser().newPage();
  try {
    await local.goto("file://" + path.join(site, "index.html"));
    assert.equal(await local.$eval("#served", (p) => p.hidden), false);
    assert.match(await local.$eval("#served", (p) => p.textContent), /needs a web server: .*python3 -m http.server/s);
  } finally {
    await local.close();
  }
});

test("once loaded, the page works offline: reloaded with its server gone, it makes pictures", async (page) => {
  const own = await h.startServer(served);
  const tab = await page.browser().newPage();
  try {
    await tab.goto(own.origin + "/tools/mav/index.html");
    await runOf(tab, "mav knot.tga knot-stereogram.gif");
    await tab.evaluate(() => navigator.serviceWorker.ready);
    await tab.waitForFunction(() => navigator.serviceWorker.controller !== null);
    own.stop();
    await tab.reload();
    assert.equal((await runOf(tab, "mav knot.tga knot-stereogram.gif")).exit, "0");
    await tab.click('[data-example="torus.tga"]');
    const torus = await runOf(tab, "mav torus.tga torus-stereogram.gif");
    assert.equal(torus.exit, "0", torus.status);
    assert.equal(await tab.evaluate(() => fetch("manifest.webmanifest").then((r) => r.json()).then((m) => m.start_url)), "./");
  } finally {
    await tab.close();
    own.stop();
  }
});

test("axe-core finds no serious or critical accessibility fault", async (page) => {
  await h.fresh(page);
  await page.type("#words", "Hi");
  await runOf(page, "mav words.pgm words-stereogram.gif");
  await page.addScriptTag({ path: path.join(source, "web/node_modules/axe-core/axe.min.js") });
  const violations = await page.evaluate(async () => (await axe.run(document, { resultTypes: ["violations"] }))
    .violations.map((v) => ({ id: v.id, impact: v.impact, where: v.nodes.slice(0, 3).map((n) => n.target.join(" ")) })));
  const bad = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(bad, [], JSON.stringify(bad));
});

if (shotAt > 0) {
  test("screenshot of the page after a run (hidden words)", async (page) => {
    await page.setViewport({ width: 1280, height: 800 });
    await h.fresh(page);
    await runOf(page, "mav knot.tga knot-stereogram.gif");
    await change(page, { index: true });
    await page.type("#words", "mav");
    const result = await runOf(page, "mav words.pgm words-stereogram.gif -i");
    assert.equal(result.exit, "0");
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.resolve(process.argv[shotAt + 1]) });
  });
}

// --- running them -----------------------------------------------------------------------------

// The built folder copied under another folder of a plain static server, as anyone would put it.
const served = path.join(work, "public");
fs.cpSync(site, path.join(served, "tools", "mav"), { recursive: true });
const server = await h.startServer(served);
const pageAt = server.origin + "/tools/mav";
const chromium = await h.startBrowser();
const counts = { passed: 0, failed: 0, skipped: 0 };
let requests = [];
try {
  const opened = await h.openPage(chromium.browser, pageAt, downloads);
  requests = opened.requests;
  // MAV_WEB_TEST=pattern runs only the tests whose names match it.
  const only = process.env.MAV_WEB_TEST ? new RegExp(process.env.MAV_WEB_TEST) : null;
  for (const t of tests.filter((t) => !only || only.test(t.name))) {
    if (t.skip) {
      console.log(`skip  ${t.name}: ${t.skip}`);
      ++counts.skipped;
      continue;
    }
    try {
      await t.body(opened.page);
      console.log(`ok    ${t.name}`);
      ++counts.passed;
    } catch (e) {
      console.log(`FAIL  ${t.name}\n      ${String(e.stack || e).split("\n").slice(0, 6).join("\n      ")}`);
      ++counts.failed;
    }
  }
  // Every request of the page and its worker, over all the runs, went to the page's own origin.
  const name = "the page requests nothing outside its own origin";
  const foreign = requests.filter((u) => !u.startsWith(server.origin + "/") && !/^(blob|data):/.test(u));
  if (foreign.length === 0 && requests.some((u) => u.endsWith("/mav.wasm"))) {
    console.log(`ok    ${name} (${requests.length} requests)`);
    ++counts.passed;
  } else {
    console.log(`FAIL  ${name}: ${foreign.join(", ") || "the worker's requests were not seen"}`);
    ++counts.failed;
  }
} finally {
  await chromium.close();
  server.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`web: ${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`);
process.exit(counts.failed === 0 ? 0 : 1);
