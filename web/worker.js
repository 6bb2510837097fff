// Runs mav, the program itself compiled to WebAssembly (the package mav-stereogram), for the page.
// The page sends the input files and the command line; the files go into the program's memory
// file system, main runs with the arguments, and its console text, its rows and at the end its
// exit code and output file come back to the page. A "stop" message is the Escape key. Pictures
// the program does not read itself (JPEG, WebP, BMP) come marked "decode" and are opened here,
// by the browser, into a TGA; a stop before the program starts answers "stopped". A moving
// picture comes as numbered frames, or as one animated GIF or APNG marked "frames", which the
// browser's ImageDecoder splits here into numbered grey TGA frames (its frame rate, when the run
// asks for it, goes into the command line, and the page hears the new one as "command").
"use strict";

// The worker's own names live in this object; Module is the program's instance.
const page = {
  folder: "/run",
  running: false,
  bytes: [],
  wake: null,
  lastText: 0,
  decoder: new TextDecoder(),
  flushText() {
    if (page.bytes.length === 0) return;
    postMessage({ type: "text", text: page.decoder.decode(new Uint8Array(page.bytes)) });
    page.bytes = [];
    page.lastText = performance.now();
  },
};

self.Module = {
  noInitialRun: true,
  // The program's standard output, byte by byte; sent a line (or a progress line) at a time.
  stdout: (byte) => {
    if (byte === null) return page.flushText();
    page.bytes.push(byte);
    // A progress line ("\r") goes to the page at most every 20 ms; a whole line at once.
    if (byte === 10) page.flushText();
    else if (byte === 13 && performance.now() - page.lastText >= 20) page.flushText();
  },
  stderr: () => {},
  mavStop: false,
  // The program pauses here now and then and asks the page whether to go on: the page answers
  // "go" at once, and a Stop clicked before that arrives first, through the same channel.
  mavYield: (wake) => {
    page.wake = wake;
    postMessage({ type: "tick" });
  },
  mavRows: (y, count, width, rgba) => {
    postMessage({ type: "rows", y, count, width, rgba }, [rgba.buffer]);
  },
};
// The program from the package mav-stereogram (its WebAssembly build), with the hooks above.
page.ready = import("./mav-stereogram/index.js").then((mav) => mav.instantiate(self.Module));

page.clearFolder = (path) => {
  for (const name of Module.FS.readdir(path)) {
    if (name !== "." && name !== "..") Module.FS.unlink(path + "/" + name);
  }
};

// main(argc, argv) with "mav" as argv[0]; the strings live on the heap for the run.
page.main = async (args) => {
  const argv = ["mav", ...args];
  const pointers = argv.map((a) => {
    const size = Module.lengthBytesUTF8(a) + 1;
    const p = Module._malloc(size);
    Module.stringToUTF8(a, p, size);
    return p;
  });
  const table = Module._malloc(4 * (pointers.length + 1));
  pointers.forEach((p, i) => Module.setValue(table + 4 * i, p, "i32"));
  Module.setValue(table + 4 * pointers.length, 0, "i32");
  try {
    return await Module.ccall("main", "number", ["number", "number"], [argv.length, table], { async: true });
  } finally {
    pointers.forEach((p) => Module._free(p));
    Module._free(table);
  }
};

// An uncompressed TGA, rows from the top: 8-bit grey (type 3) or 24-bit colour (type 2).
page.targa = (image, grey) => {
  const { width, height, data } = image;
  const channels = grey ? 1 : 3;
  const out = new Uint8Array(18 + width * height * channels);
  out[2] = grey ? 3 : 2;
  out[12] = width & 0xff;
  out[13] = width >> 8;
  out[14] = height & 0xff;
  out[15] = height >> 8;
  out[16] = 8 * channels;
  out[17] = 0x20;
  let o = 18;
  for (let i = 0; i < data.length; i += 4) {
    const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
    if (grey) {
      // A transparent pixel is far away, as in a cut-out PNG.
      out[o++] = a === 0 ? 0 : Math.round(0.299 * r + 0.587 * g + 0.114 * b);
    } else {
      out[o++] = b;
      out[o++] = g;
      out[o++] = r;
    }
  }
  return out;
};

// The browser's decoder: a TGA of the picture ("grey" for a depth map), or null when stopped.
page.decode = async (data, kind) => {
  const bitmap = await createImageBitmap(new Blob([data]));
  if (Module.mavStop) return null;
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext("2d");
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  const image = ctx.getImageData(0, 0, canvas.width, canvas.height);
  if (Module.mavStop) return null;
  return page.targa(image, kind === "grey");
};

// An animated GIF or APNG split into grey TGA frames named by `name` (one %0Nd field) from 0,
// with the first frame's length in microseconds (0 when it has none); null when stopped.
page.frames = async (data, type, name) => {
  if (typeof ImageDecoder === "undefined") throw new Error("this browser has no ImageDecoder (WebCodecs)");
  const decoder = new ImageDecoder({ data, type });
  try {
    await decoder.tracks.ready;
    await decoder.completed;
    const count = decoder.tracks.selectedTrack.frameCount;
    const [before, digits, after] = /^(.*)%0(\d)d(.*)$/.exec(name).slice(1);
    const files = [];
    let duration = 0;
    for (let k = 0; k < count; ++k) {
      const { image } = await decoder.decode({ frameIndex: k });
      if (k === 0) duration = image.duration || 0;
      const canvas = new OffscreenCanvas(image.displayWidth, image.displayHeight);
      const ctx = canvas.getContext("2d");
      ctx.drawImage(image, 0, 0);
      image.close();
      files.push({ name: before + String(k).padStart(+digits, "0") + after,
        data: page.targa(ctx.getImageData(0, 0, canvas.width, canvas.height), true) });
      if (Module.mavStop) return null;
    }
    return { files, duration };
  } finally {
    decoder.close();
  }
};

page.run = async (message) => {
  page.running = true;
  Module.mavStop = false;
  await page.ready;
  const files = [];
  let args = message.args;
  for (const f of message.files) {
    if (!f.decode && !f.frames) {
      files.push(f);
      continue;
    }
    let made;
    try {
      made = f.frames ? await page.frames(f.data, f.frames, f.name) : await page.decode(f.data, f.decode);
    } catch (e) {
      page.running = false;
      postMessage({ type: "unreadable", name: f.name, reason: e.message || String(e) });
      return;
    }
    if (!made) {
      page.running = false;
      postMessage({ type: "stopped" });
      return;
    }
    if (!f.frames) {
      files.push({ name: f.name, data: made });
      continue;
    }
    files.push(...made.files);
    // The input's own rate, as the program takes a video's: whole frames a second, 1 to 240.
    if (message.rate && made.duration > 0) {
      args = [...args, "--fps=" + Math.max(1, Math.min(240, Math.round(1e6 / made.duration)))];
      postMessage({ type: "command", args });
    }
  }
  try {
    Module.FS.mkdirTree(page.folder);
    Module.FS.chdir(page.folder);
    page.clearFolder(page.folder);
    for (const f of files) Module.FS.writeFile(f.name, new Uint8Array(f.data));
    const started = performance.now();
    const code = await page.main(args);
    const ms = performance.now() - started;
    page.flushText();
    let output = null;
    if (code === 0 && message.output && Module.FS.analyzePath(message.output).exists) {
      output = Module.FS.readFile(message.output);
    }
    page.clearFolder(page.folder);
    postMessage({ type: "done", code, ms, output }, output ? [output.buffer] : []);
  } catch (e) {
    page.flushText();
    postMessage({ type: "failed", reason: String(e) });
  } finally {
    page.running = false;
  }
};

onmessage = (event) => {
  const m = event.data;
  if (m.type === "run" && !page.running) page.run(m);
  else if (m.type === "stop" && page.running) Module.mavStop = true;
  else if (m.type === "go" && page.wake) {
    const wake = page.wake;
    page.wake = null;
    wake();
  }
};

// A program that cannot be loaded is the worker's error, which the page hears as such.
page.ready.then(
  () => postMessage({ type: "ready" }),
  (e) => setTimeout(() => {
    throw e;
  }),
);
