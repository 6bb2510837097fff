// Runs mav, the program itself compiled to WebAssembly (the package mav-stereogram), for the page.
// The page sends the input files and the command line; the files go into the program's memory
// file system, main runs with the arguments, and its console text, its rows and at the end its
// exit code and output file come back to the page. A "stop" message is the Escape key.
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

page.run = async (message) => {
  await page.ready;
  page.running = true;
  Module.mavStop = false;
  try {
    Module.FS.mkdirTree(page.folder);
    Module.FS.chdir(page.folder);
    page.clearFolder(page.folder);
    for (const f of message.files) Module.FS.writeFile(f.name, new Uint8Array(f.data));
    const started = performance.now();
    const code = await page.main(message.args);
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
