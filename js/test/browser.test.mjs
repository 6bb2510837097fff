// The installed package in headless Chromium, in a module Worker as a page would use it: the
// module fetches its WebAssembly from beside itself, the files equal the native program's, a
// failure rejects with the program's text and an AbortSignal stops a run. Chromium and
// puppeteer-core are the page tests' (scripts/setup.sh web); without them the test is skipped.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { example, examples, native, repo, scratch } from "./support.mjs";

const installed = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), "node_modules", "mav-stereogram");

function chromium() {
  if (process.env.MAV_CHROMIUM) return process.env.MAV_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const file = path.join(dir, "chromium");
    if (fs.existsSync(file)) return file;
  }
  return null;
}

function puppeteer() {
  try {
    return createRequire(path.join(repo, "web", "package.json"))("puppeteer-core");
  } catch {
    return null;
  }
}

const missing = !chromium() ? "Chromium is not on the PATH" : !puppeteer() ? "puppeteer-core is not in web/node_modules" : false;

// The page's side: a module worker that makes one stereogram for each message.
const workerSource = `
import { makeStereogram } from "./mav-stereogram/index.js";
onmessage = async ({ data }) => {
  const controller = new AbortController();
  const options = { ...data.options, signal: controller.signal };
  let last = -1;
  options.onProgress = (row) => {
    last = row;
    if (row === data.abortAt) setTimeout(() => controller.abort(), 0);
  };
  try {
    // A sized message is a depth map of samples made here: a slope with ripples.
    let depth = new File([data.depth], data.name);
    if (data.size) {
      const [width, height] = data.size;
      const samples = new Uint16Array(width * height).map((_, i) => (i % width) * 20 + 4000 * Math.sin(i / 9000));
      depth = { data: samples, width, height };
    }
    const made = await makeStereogram(depth, options);
    postMessage({ width: made.width, height: made.height, file: made.file, pixels: made.rgba.length, last });
  } catch (e) {
    postMessage({ error: e.name, text: e.text, last });
  }
};`;

const types = { ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm", ".html": "text/html" };

describe("in Chromium, in a Worker", { skip: missing }, () => {
  const site = scratch();
  const folder = scratch();
  let server;
  let browser;
  let page;
  let origin;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "mav-chromium-"));

  before(async () => {
    fs.cpSync(installed, path.join(site, "mav-stereogram"), { recursive: true });
    fs.writeFileSync(path.join(site, "worker.mjs"), workerSource);
    fs.writeFileSync(path.join(site, "index.html"), "<!doctype html><title>mav-stereogram</title>");
    for (const name of fs.readdirSync(examples)) fs.copyFileSync(path.join(examples, name), path.join(folder, name));
    server = http.createServer((request, response) => {
      const file = path.join(site, path.normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)));
      if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
      response.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking"];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    browser = await puppeteer().launch({ executablePath: chromium(), headless: false, userDataDir: profile, args });
    page = await browser.newPage();
    await page.goto(origin + "/index.html");
  });

  after(async () => {
    await browser?.close();
    server?.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });

  // One run in a new worker of the page: what the worker answers, the file as bytes.
  async function inWorker(name, options, abortAt = -1, size = null) {
    const depth = size ? [] : Array.from(example(name));
    const answer = await page.evaluate(
      (depth, name, options, abortAt, size) =>
        new Promise((resolve) => {
          const worker = new Worker("worker.mjs", { type: "module" });
          worker.onmessage = ({ data }) => {
            worker.terminate();
            resolve({ ...data, file: data.file ? Array.from(data.file) : null });
          };
          worker.onerror = (e) => resolve({ error: "load", text: e.message });
          worker.postMessage({ depth: new Uint8Array(depth), name, options, abortAt, size });
        }),
      depth,
      name,
      options,
      abortAt,
      size,
    );
    if (answer.file) answer.file = new Uint8Array(answer.file);
    return answer;
  }

  test("the files are the native program's", async () => {
    for (const [name, args, options, out] of [
      ["knot.tga", ["-i"], { index: true }, "b.gif"],
      ["sphere.tga", ["-t", "-q4", "-c"], { format: "tga", smooth: 4, colours: true }, "b.tga"],
      ["ripple.png", ["-a4"], { algorithm: 4, format: "png" }, "b.png"],
    ]) {
      const made = await inWorker(name, options);
      assert.equal(made.error, undefined, made.text);
      assert.equal(made.pixels, 4 * made.width * made.height);
      assert.deepEqual(made.file, native(folder, [name, out, ...args], out).file, `${name} ${args.join(" ")}`);
    }
  });

  test("a failure rejects with the program's text", async () => {
    const made = await inWorker("knot.tga", { density: 101 });
    assert.deepEqual([made.error, made.text], ["OptionError", "Density value, 101, is out of range\n"]);
  });

  test("an AbortSignal stops a run under way", async () => {
    const made = await inWorker("samples", {}, 3, [3000, 1500]);
    assert.equal(made.error, "AbortError");
    assert.ok(made.last >= 3 && made.last < 1500, `stopped at row ${made.last}`);
  });
});
