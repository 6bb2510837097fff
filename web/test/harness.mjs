// What the page's browser tests and benchmark share: the site served on the loopback by
// python3's http.server, headless Chromium driven by puppeteer-core, one run of the page
// (files chosen, controls set, Make, the picture downloaded), and one run of the native program.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const source = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");

// The python3 with PIL, as the project's scripts find it: it serves the page and makes pictures.
function findPython() {
  const r = spawnSync(path.join(source, "scripts/pil_python.sh"), { encoding: "utf8" });
  if (r.status !== 0) throw new Error(r.stderr.trim());
  return r.stdout.trim();
}

// Chromium: MAV_CHROMIUM, or the first chromium on the PATH.
function findChromium() {
  if (process.env.MAV_CHROMIUM) return process.env.MAV_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {}
    }
  }
  throw new Error("Chromium not found on the PATH: the Debian package chromium (scripts/setup.sh web), or set MAV_CHROMIUM");
}

export const python = findPython();

// Serves `site` on 127.0.0.1 at a port the system picks; resolves once it listens.
export async function startServer(site) {
  const server = spawn(python, ["-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", site, "0"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const port = await new Promise((resolve, reject) => {
    let seen = "";
    server.stdout.on("data", (d) => {
      seen += d;
      const m = /port (\d+)/.exec(seen);
      if (m) resolve(+m[1]);
    });
    server.on("exit", (code) => reject(new Error(`http.server ended with ${code}`)));
  });
  return { origin: `http://127.0.0.1:${port}`, stop: () => server.kill() };
}

export async function startBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "mav-chromium-"));
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--window-size=1280,900"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: findChromium(),
    headless: false, // the flag is given above, as it is
    userDataDir: profile,
    args,
    defaultViewport: { width: 1280, height: 900 },
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page on the site (at `origin`, which may end in a folder), every request it (and its
// worker) makes recorded in `requests`.
export async function openPage(browser, origin, downloads) {
  const page = await browser.newPage();
  const requests = [];
  page.on("request", (r) => requests.push(r.url()));
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  await page.goto(origin + "/index.html");
  await page.waitForSelector("body[data-state=idle]");
  return { page, requests };
}

// Chooses the files and sets the controls (by id: a value, or true/false for a box).
export async function prepare(page, { depth, pattern, map, controls = {} }) {
  await page.reload();
  await page.waitForSelector("body[data-state=idle]");
  for (const [id, file] of [["depth", depth], ["pattern", pattern], ["map", map]]) {
    if (file) await (await page.$("#" + id)).uploadFile(file);
  }
  await page.evaluate((controls) => {
    for (const [id, v] of Object.entries(controls)) {
      const el = document.getElementById(id);
      if (typeof v === "boolean") el.checked = v;
      else el.value = v;
      el.dispatchEvent(new Event("change", { bubbles: true }));
    }
  }, controls);
  await page.waitForSelector("#make:not([disabled])");
}

export async function waitForExit(page) {
  await page.waitForSelector("body[data-exit]", { timeout: 120000 });
  return page.evaluate(() => ({
    exit: document.body.dataset.exit,
    messages: document.getElementById("messages").textContent,
    command: document.getElementById("command").textContent,
    status: document.getElementById("status").textContent,
    download: document.getElementById("download").hidden ? null : document.getElementById("download").download,
  }));
}

// The canvas's pixels as red, green, blue bytes.
export async function canvasRGB(page) {
  const { width, height, base64 } = await page.evaluate(() => {
    const c = document.getElementById("picture");
    const rgba = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const rgb = new Uint8Array((rgba.length / 4) * 3);
    for (let i = 0, o = 0; i < rgba.length; i += 4) {
      rgb[o++] = rgba[i];
      rgb[o++] = rgba[i + 1];
      rgb[o++] = rgba[i + 2];
    }
    let s = "";
    for (let i = 0; i < rgb.length; i += 0x8000) s += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, base64: btoa(s) };
  });
  return { width, height, rgb: Buffer.from(base64, "base64") };
}

// Clicks Download and waits for the file to be complete in `downloads`.
export async function download(page, downloads, name) {
  const file = path.join(downloads, name);
  fs.rmSync(file, { force: true });
  await page.click("#download");
  for (let i = 0; i < 600; ++i) {
    if (fs.existsSync(file) && !fs.existsSync(file + ".crdownload")) return fs.readFileSync(file);
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the download ${name} did not arrive`);
}

// Runs the native program in `folder` with the given arguments.
export function runNative(mav, folder, args) {
  const r = spawnSync(mav, args, { cwd: folder, encoding: "latin1" });
  return { code: r.status, stdout: r.stdout };
}

// What a terminal shows of console text: "\r" returns to the start of the line.
export function terminal(text) {
  const lines = [""];
  let column = 0;
  for (const ch of text) {
    if (ch === "\r") column = 0;
    else if (ch === "\n") {
      lines.push("");
      column = 0;
    } else {
      const line = lines[lines.length - 1];
      lines[lines.length - 1] = line.slice(0, column) + ch + line.slice(column + 1);
      ++column;
    }
  }
  return lines.join("\n");
}

// A picture file decoded by PIL to its size and red, green, blue bytes.
export function decodePicture(file) {
  const script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n" +
    "sys.stdout.buffer.write(im.size[0].to_bytes(4, 'little') + im.size[1].to_bytes(4, 'little') + im.tobytes())";
  const r = spawnSync(python, ["-c", script, file], { maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`PIL could not read ${file}: ${r.stderr}`);
  return { width: r.stdout.readUInt32LE(0), height: r.stdout.readUInt32LE(4), rgb: r.stdout.subarray(8) };
}

// Runs a Python snippet with PIL (the fixtures are made at test time).
export function pil(script, ...args) {
  const r = spawnSync(python, ["-c", "from PIL import Image\n" + script, ...args], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`PIL failed: ${r.stderr}`);
  return r.stdout;
}
