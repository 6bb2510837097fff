// Benchmark: a 1920 x 1080 default run in the page (headless Chromium, the program's own time
// in the worker) against the native program on the same depth map, median of several runs each,
// printed side by side with their ratio. Usage: node bench.mjs SITE_DIR NATIVE_MAV [RUNS]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import * as h from "./harness.mjs";

const [site, mav] = process.argv.slice(2, 4).map((p) => path.resolve(p));
const runsArg = process.argv[4];
const runs = +(runsArg || 5);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "mav-web-bench-"));
const depth = path.join(folder, "scene.tga");
// A ball before a sloping wall, 8-bit grey.
h.pil(
  "import sys, math\nw, h = 1920, 1080\nim = Image.new('L', (w, h))\n" +
    "im.putdata([min(255, int(40 + 60 * x / w + max(0, 150 * (1 - ((x - w / 2) ** 2 + (y - h / 2) ** 2) / (h * 0.4) ** 2)))) for y in range(h) for x in range(w)])\n" +
    "im.save(sys.argv[1])",
  depth,
);

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const native = [];
for (let i = 0; i < runs; ++i) {
  const t = performance.now();
  const r = h.runNative(mav, folder, ["scene.tga", "native.gif"]);
  native.push(performance.now() - t);
  if (r.code !== 0) throw new Error("the native run failed: " + r.stdout);
}

const server = await h.startServer(site);
const chromium = await h.startBrowser();
const browserMs = [];
let firstMs = 0;
try {
  const { page } = await h.openPage(chromium.browser, server.origin, folder);
  // One page, run again and again as a person would: the first run also pays for compiling
  // the program's hot code, and is shown apart.
  await h.prepare(page, { depth });
  for (let i = 0; i <= runs; ++i) {
    await page.click("#make");
    const result = await h.waitForExit(page);
    if (result.exit !== "0") throw new Error("the page's run failed: " + result.messages);
    const ms = await page.evaluate(() => window.mavLastRun.ms);
    if (i === 0) firstMs = ms;
    else browserMs.push(ms);
  }
  const bytes = await h.download(page, folder, "scene-stereogram.gif");
  if (!bytes.equals(fs.readFileSync(path.join(folder, "native.gif")))) throw new Error("the outputs differ");
} finally {
  await chromium.close();
  server.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}

// The median, and the fastest run: on a busy machine the fastest is the steadier figure.
const n = median(native);
const b = median(browserMs);
const nf = Math.min(...native);
const bf = Math.min(...browserMs);
console.log(`1920 x 1080 default run, ${runs} runs each:    median    fastest`);
console.log(`  native mav                        ${n.toFixed(1).padStart(8)} ms ${nf.toFixed(1).padStart(7)} ms`);
console.log(`  page (WebAssembly, in its worker) ${b.toFixed(1).padStart(8)} ms ${bf.toFixed(1).padStart(7)} ms`);
console.log(`  page, its first run                ${firstMs.toFixed(1).padStart(8)} ms`);
console.log(`  ratio page / native               ${(b / n).toFixed(2).padStart(8)}    ${(bf / nf).toFixed(2).padStart(7)}    (goal: at most 3)`);
