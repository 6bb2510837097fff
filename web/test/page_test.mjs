// The page in headless Chromium against the native program: each run's downloaded file equals
// the native program's output for the same files and options, byte for byte, its messages equal
// the native console text as a terminal shows it, and the canvas at the end equals the picture
// (decoded by PIL); Stop ends a run as Escape does and the page runs again; a damaged depth map
// shows the program's error and offers no download, and a file name in the console text never
// sizes the canvas; a file a script made, named with folders, stays in the run's folder; after
// the program breaks one new worker takes over; nothing is fetched from another origin.
// The page is served from a copy of the built folder inside another folder of a static server.
// Usage: node page_test.mjs SITE_DIR NATIVE_MAV [--screenshot FILE]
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
  await page.reload();
  await page.waitForSelector("body[data-state=idle]");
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

if (shotAt > 0) {
  test("screenshot of the page after a run", async (page) => {
    const c = { depth: path.join(examples, "knot.tga"), controls: { index: true } };
    const result = await pageRun(page, c);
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
  for (const t of tests) {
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
