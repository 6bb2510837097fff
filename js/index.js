// mav-stereogram: single-image random-dot stereograms from depth maps, made by libmav compiled
// to WebAssembly (mav.js, mav.wasm), in Node.js and in browsers. makeStereogram runs the
// library's C API on the calling thread, pausing every 20 ms so that events (an AbortSignal's
// abort among them) come through; in a browser it belongs in a Worker.
import createMav from "./mav.js";

// --- the WebAssembly module, compiled once ----------------------------------------------------

let compiled = null;

function wasmModule() {
  compiled ??= (async () => {
    const url = new URL("./mav.wasm", import.meta.url);
    if (url.protocol === "file:") {
      const { readFile } = await import("node:fs/promises");
      return WebAssembly.compile(await readFile(url));
    }
    const response = await fetch(url, { credentials: "same-origin" });
    if (!response.ok) throw new Error(`mav-stereogram: ${url} could not be loaded (${response.status})`);
    return WebAssembly.compile(await response.arrayBuffer());
  })();
  compiled.catch(() => {
    compiled = null;
  });
  return compiled;
}

/**
 * A new instance of the WebAssembly build, for running the program itself (its main, with its
 * memory file system FS), as the page's worker does. `module` becomes the instance: emscripten's
 * Module settings and hooks (print, noInitialRun, ...) go on it before, and it is what the
 * promise resolves to.
 */
export function instantiate(module = {}) {
  let failed;
  const failure = new Promise((_, reject) => {
    failed = reject;
  });
  module.instantiateWasm = (imports, receive) => {
    wasmModule()
      .then(async (wasm) => receive(await WebAssembly.instantiate(wasm, imports), wasm))
      .catch(failed);
    return {};
  };
  return Promise.race([createMav(module), failure]);
}

// --- errors --------------------------------------------------------------------------------------

/** A run's failure: `message` is the program's message without its "ERROR: " prefix and final
 * line end, `text` the message exactly as the library gives it. */
export class MavError extends Error {
  constructor(text, status = "error") {
    super(text.endsWith("\n") ? text.slice(0, -1) : text);
    this.name = "MavError";
    this.text = text;
    this.status = status;
  }
}

/** An option out of range, options that cannot be combined, or an input that is damaged, not
 * supported or does not fit the others. */
export class OptionError extends MavError {
  constructor(text, status = "options") {
    super(text, status);
    this.name = "OptionError";
  }
}

/** Memory could not be had. */
export class OutOfMemoryError extends MavError {
  constructor(text) {
    super(text, "memory");
    this.name = "OutOfMemoryError";
  }
}

/** The run was stopped by its onProgress callback. */
export class Cancelled extends MavError {
  constructor(text) {
    super(text, "cancelled");
    this.name = "Cancelled";
  }
}

// The library's own text for memory that could not be had.
const noMemory = "Failed to allocate memory\n";

// mav_status values (include/mav.h).
const status = { ok: 0, options: 1, input: 2, file: 3, memory: 4, cancelled: 5, usage: 6 };

function failure(code, text) {
  if (code === status.options) return new OptionError(text, "options");
  if (code === status.input) return new OptionError(text, "input");
  if (code === status.memory) return new OutOfMemoryError(text);
  if (code === status.cancelled) return new Cancelled(text);
  return new MavError(text, code === status.file ? "file" : "usage");
}

// --- options -----------------------------------------------------------------------------------

// The package's names (camelCase) and the library's (the Python module's).
const optionNames = {
  algorithm: "algorithm",
  adaptive: "adaptive",
  colours: "colours",
  density: "density",
  fill: "fill",
  field: "field",
  index: "index",
  negative: "negative",
  origin: "origin",
  seed: "seed",
  strips: "strips",
  width: "width",
  patternShift: "pattern_shift",
  depthShift: "depth_shift",
  smooth: "smooth",
};
const otherNames = new Set(["pattern", "background", "format", "signal", "onProgress"]);
// mav_format values, by name.
const formats = { gif: 0, png: 1, tga: 2 };

function camel(name) {
  return name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
}

// The options given as [library name, int] pairs, checked to be what the library can hold.
function numericOptions(options) {
  const pairs = [];
  for (const [key, value] of Object.entries(options)) {
    if (value === undefined || otherNames.has(key)) continue;
    const name = optionNames[key];
    if (!name) {
      const hint = optionNames[camel(key)] ? ` (did you mean ${camel(key)}?)` : "";
      throw new TypeError(`mav-stereogram: unknown option ${JSON.stringify(key)}${hint}`);
    }
    let v = value;
    if (typeof v === "boolean") v = v ? 1 : 0;
    if (typeof v !== "number" || !Number.isInteger(v)) {
      throw new TypeError(`${key}: expected an integer or a boolean, not ${typeof value === "number" ? value : typeof value}`);
    }
    if (v < -(2 ** 31) || v >= 2 ** 31) throw new OptionError(`${key}: ${v} does not fit in 32 bits\n`);
    pairs.push([name, v]);
  }
  const format = options.format === undefined ? "gif" : options.format;
  if (format !== null) {
    const f = typeof format === "string" ? formats[format.toLowerCase()] : undefined;
    if (f === undefined) throw new TypeError(`format: expected "gif", "png", "tga" or null, not ${JSON.stringify(format)}`);
    pairs.push(["format", f]);
  }
  return pairs;
}

// --- inputs ------------------------------------------------------------------------------------

const isBlob = (value) => typeof Blob !== "undefined" && value instanceof Blob;

// An input as the library takes it: { bytes, name } of a file in any format the program reads,
// or { samples, width, height, bits } of grey depth samples, or { rgb, width, height } of pixels.
async function fileInput(value, what) {
  if (isBlob(value)) {
    const name = typeof value.name === "string" && value.name !== "" ? value.name : null;
    return { bytes: new Uint8Array(await value.arrayBuffer()), name };
  }
  if (value instanceof ArrayBuffer || (typeof SharedArrayBuffer !== "undefined" && value instanceof SharedArrayBuffer)) {
    return { bytes: new Uint8Array(value), name: null };
  }
  if (value instanceof Uint8Array || value instanceof DataView || value instanceof Int8Array) {
    return { bytes: new Uint8Array(value.buffer, value.byteOffset, value.byteLength), name: null };
  }
  if (ArrayBuffer.isView(value)) {
    throw new TypeError(`${what}: a ${value.constructor.name} of samples needs its size: { data, width, height }`);
  }
  throw new TypeError(`${what}: expected a Blob, a File, an ArrayBuffer, a Uint8Array or { data, width, height }`);
}

function size(value, what) {
  const { width, height } = value;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0 || width * height > 2 ** 31) {
    throw new TypeError(`${what}: width and height must be integers from 0, not ${width} and ${height}`);
  }
  return [width, height];
}

// Pixels of red, green, blue and alpha as a Netpbm PAM file, which the program reads as it
// reads any picture: the depth or the pattern of each pixel comes from the library's own rule.
function pam(data, width, height) {
  const header = new TextEncoder().encode(
    `P7\nWIDTH ${width}\nHEIGHT ${height}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`,
  );
  const bytes = new Uint8Array(header.length + data.length);
  bytes.set(header);
  bytes.set(new Uint8Array(data.buffer, data.byteOffset, data.byteLength), header.length);
  return bytes;
}

async function depthInput(depth) {
  if (depth === null || typeof depth !== "object") {
    throw new TypeError("depth: expected a Blob, a File, an ArrayBuffer, a Uint8Array or { data, width, height }");
  }
  if (!("data" in depth) || isBlob(depth) || ArrayBuffer.isView(depth)) return fileInput(depth, "depth");
  const [width, height] = size(depth, "depth");
  const { data } = depth;
  const n = width * height;
  if (data instanceof Uint16Array && data.length === n) return { samples: data, width, height, bits: 16 };
  if (data instanceof Uint8Array && data.length === n) return { samples: data, width, height, bits: 8 };
  if ((data instanceof Uint8ClampedArray || data instanceof Uint8Array) && data.length === 4 * n) {
    return { bytes: pam(data, width, height), name: "(pixels)" };
  }
  throw new TypeError(
    `depth: data must hold width x height samples (a Uint8Array or Uint16Array of ${n}) ` +
      `or red, green, blue and alpha bytes (a Uint8ClampedArray or Uint8Array of ${4 * n})`,
  );
}

async function patternInput(pattern) {
  if (pattern === null || typeof pattern !== "object" || !("data" in pattern) || ArrayBuffer.isView(pattern)) {
    return fileInput(pattern, "pattern");
  }
  const [width, height] = size(pattern, "pattern");
  const { data } = pattern;
  const n = width * height;
  if (!(data instanceof Uint8ClampedArray || data instanceof Uint8Array) || (data.length !== 3 * n && data.length !== 4 * n)) {
    throw new TypeError(`pattern: data must hold ${3 * n} bytes of red, green and blue or ${4 * n} with alpha`);
  }
  if (data.length === 4 * n) return { bytes: pam(data, width, height), name: "(pixels)" };
  return { rgb: data, width, height };
}

// --- runs ----------------------------------------------------------------------------------------

// The package's own instance; runs are made one after another on it.
let engine = null;
let queue = Promise.resolve();

const later =
  typeof setImmediate === "function"
    ? setImmediate
    : (f) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          channel.port1.close();
          f();
        };
        channel.port2.postMessage(0);
      };

function copyIn(m, bytes, keep) {
  const p = m._malloc(Math.max(bytes.byteLength, 1));
  if (!p) throw new OutOfMemoryError(noMemory);
  keep.push(p);
  m.HEAPU8.set(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength), p);
  return p;
}

function stringIn(m, text, keep) {
  if (text === null) return 0;
  const n = m.lengthBytesUTF8(text) + 1;
  const p = m._malloc(n);
  if (!p) throw new OutOfMemoryError(noMemory);
  keep.push(p);
  m.stringToUTF8(text, p, n);
  return p;
}

// mav_set_*: a refusal here is a fault of this package, not of the caller's input.
function check(code, what) {
  if (code === status.memory) throw new OutOfMemoryError(noMemory);
  if (code !== status.ok) throw new Error(`mav-stereogram: libmav refused the ${what} it was handed (${code})`);
}

function ownInstance() {
  if (!engine) {
    engine = instantiate({ noInitialRun: true, print: () => {}, printErr: () => {} });
    engine.catch(() => {
      engine = null;
    });
  }
  return engine;
}

async function make(pairs, depth, pattern, background, signal, onProgress) {
  const m = await ownInstance();
  const keep = [];
  let run = 0;
  const call = { picture: null, width: 0, height: 0, error: null, aborted: false };
  const stop = () => {
    if (signal?.aborted) call.aborted = true;
    return call.aborted || call.error !== null;
  };
  m.mavjsCall = {
    start(width, height) {
      try {
        call.picture = new Uint8ClampedArray(4 * width * height);
      } catch (e) {
        call.error = new OutOfMemoryError(noMemory);
        return 1;
      }
      call.width = width;
      call.height = height;
      return 0;
    },
    row(y, rgba) {
      call.picture.set(rgba, 4 * call.width * y);
    },
    progress(row, rows) {
      if (stop()) return 1;
      if (!onProgress) return 0;
      try {
        if (onProgress(row, rows) === true) return 1;
      } catch (e) {
        call.error = e;
        return 1;
      }
      return stop() ? 1 : 0;
    },
    pause(wake) {
      later(() => wake(stop() ? 1 : 0));
    },
  };
  try {
    const o = m._mavjs_options_new();
    if (!o) throw new OutOfMemoryError(noMemory);
    try {
      for (const [name, value] of pairs) {
        if (!m.ccall("mavjs_option", "number", ["number", "string", "number"], [o, name, value])) {
          throw new Error(`mav-stereogram: libmav has no option ${name}`);
        }
      }
      run = m._mav_run_new(o);
    } finally {
      m._mavjs_options_free(o);
    }
    if (!run) throw new OutOfMemoryError(noMemory);
    if (depth.samples) {
      const p = copyIn(m, depth.samples, keep);
      const stride = depth.width * (depth.bits / 8);
      check(m._mav_set_depth_samples(run, p, depth.width, depth.height, stride, depth.bits), "depth map");
    } else {
      const p = copyIn(m, depth.bytes, keep);
      check(m._mav_set_depth_memory(run, p, depth.bytes.byteLength, stringIn(m, depth.name, keep)), "depth map");
    }
    if (pattern?.rgb) {
      check(m._mav_set_pattern_rgb(run, copyIn(m, pattern.rgb, keep), pattern.width, pattern.height, 3 * pattern.width), "pattern");
    } else if (pattern) {
      const p = copyIn(m, pattern.bytes, keep);
      check(m._mav_set_pattern_memory(run, p, pattern.bytes.byteLength, stringIn(m, pattern.name, keep)), "pattern");
    }
    if (background) {
      const p = copyIn(m, background.bytes, keep);
      check(m._mav_set_background_memory(run, p, background.bytes.byteLength, stringIn(m, background.name, keep)), "background");
    }
    const toFile = pairs.some(([name]) => name === "format");
    if (toFile) check(m._mav_set_output_memory(run), "output");

    let code;
    try {
      code = await m.ccall("mavjs_make", "number", ["number"], [run], { async: true });
    } catch (e) {
      // The module itself broke (a trap): the next run gets a new instance.
      engine = null;
      throw e;
    }
    if (call.aborted) throw signal.reason;
    if (call.error) throw call.error;
    if (code !== status.ok) throw failure(code, m.UTF8ToString(m._mav_error_message(run)));
    let file = null;
    if (toFile) {
      const sizeAt = m._malloc(4);
      keep.push(sizeAt);
      const at = m._mav_output(run, sizeAt);
      file = m.HEAPU8.slice(at, at + m.getValue(sizeAt, "i32") >>> 0);
    }
    return { width: call.width, height: call.height, rgba: call.picture, file };
  } finally {
    m.mavjsCall = null;
    if (run) m._mav_run_free(run);
    for (const p of keep) m._free(p);
  }
}

/**
 * Makes a single-image random-dot stereogram of a depth map.
 *
 * depth: larger is nearer. A file in any format the program reads (TGA, GIF, PNG, Netpbm) as a
 *   Blob, File, ArrayBuffer or Uint8Array (a Node.js Buffer too); or { data, width, height } with
 *   data a Uint16Array or Uint8Array of width x height grey samples (an 8-bit v counts as
 *   v * 256), or red, green, blue and alpha bytes (an ImageData's Uint8ClampedArray), read as
 *   the program reads such a picture.
 * options: the program's options as the Python module names them, camelCase: algorithm,
 *   adaptive, colours, density, fill, field, index, negative, origin, seed, strips, width,
 *   patternShift, depthShift, smooth (integers, or booleans for the flags); pattern (-p) a file
 *   as depth takes it or { data, width, height } of RGB or RGBA bytes; background (-m) a GIF of
 *   the depth map's size as a file; format "gif" (the default), "png", "tga" or null (no file);
 *   signal an AbortSignal that stops the run; onProgress(row, rows) called before each row and
 *   once more with row === rows at the end (returning true stops the run with Cancelled).
 *
 * Resolves to { width, height, rgba, file }: rgba a Uint8ClampedArray of width x height pixels
 * (for new ImageData(rgba, width, height)), file the picture's file bytes as the program writes
 * them. Rejects with an OptionError (options and inputs), OutOfMemoryError or Cancelled carrying
 * the program's message, with the signal's reason when it is aborted, with a TypeError for values
 * of the wrong kind. Runs are made one after another.
 */
export function makeStereogram(depth, options = {}) {
  const { pattern, background, signal, onProgress } = options;
  let prepared;
  try {
    if (signal !== undefined && !(typeof signal === "object" && signal !== null && "aborted" in signal)) {
      throw new TypeError("signal: expected an AbortSignal");
    }
    if (onProgress !== undefined && typeof onProgress !== "function") throw new TypeError("onProgress: expected a function");
    const pairs = numericOptions(options);
    prepared = Promise.all([
      depthInput(depth),
      pattern == null ? null : patternInput(pattern),
      background == null ? null : fileInput(background, "background"),
    ]).then((inputs) => [pairs, ...inputs]);
  } catch (e) {
    return Promise.reject(e);
  }
  if (signal?.aborted) return Promise.reject(signal.reason);
  const previous = queue;
  const turn = Promise.all([prepared, previous]).then(([args]) => {
    if (signal?.aborted) throw signal.reason;
    return make(...args, signal, onProgress);
  });
  // The next run starts once this one has left the module, whatever became of it.
  queue = previous.then(() => turn).then(
    () => {},
    () => {},
  );
  if (!signal) return turn;
  // A run waiting for its turn is given up as soon as its signal is aborted.
  let abandon;
  const aborted = new Promise((_, reject) => {
    abandon = () => reject(signal.reason);
  });
  signal.addEventListener("abort", abandon, { once: true });
  const settled = () => signal.removeEventListener("abort", abandon);
  turn.then(settled, settled);
  return Promise.race([turn, aborted]);
}

/** The version of libmav inside, as "1.1.0". */
export async function version() {
  const m = await ownInstance();
  return m.UTF8ToString(m._mav_version());
}
