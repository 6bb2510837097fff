// The page around mav: turns the controls into the program's command line, hands the files
// and the arguments to the worker that runs the program, draws the rows into the canvas as they
// come, shows the program's own console text, and offers the finished file for download.

const $ = (id) => document.getElementById(id);
let worker = null;

const state = {
  running: false,
  rows: 0, // the rows of this run's picture drawn so far: the canvas's height at the end
  terminal: [""], // the console's lines, as a terminal shows them ("\r" goes back to the start)
  column: 0,
  download: null,
};

// --- the numeric options: the program's default and range of each ----------------------------

const numbers = [
  { id: "field", letter: "f", label: "Depth of field, 1 to 16: larger is flatter", value: 2, min: 1, max: 16 },
  { id: "density", letter: "d", label: "Black dots, percent, 0 to 100", value: 50, min: 0, max: 100 },
  { id: "strips", letter: "s", label: "Strips, 1 to the width", value: 8, min: 1, max: 32767 },
  { id: "width", letter: "w", label: "Printed width, inches, 1 to 120", value: 10, min: 1, max: 120 },
  { id: "origin", letter: "o", label: "Scan origin, column 0 to width − 1", value: 0, min: 0, max: 32766 },
  { id: "bshift", letter: "x", label: "Pattern shift right, pixels, 0 or more", value: 0, min: 0, max: 32767 },
  { id: "dshift", letter: "y", label: "Depth shift right, pixels, 0 or more", value: 0, min: 0, max: 32767 },
  { id: "seed", letter: "r", label: "Random seed, 1 to 32767", value: 1, min: 1, max: 32767 },
  // 0 is the page's "off": the option is then left out.
  { id: "adapt", letter: "b", label: "Adaptive background, 1 to 64; 0: off", value: 0, min: 0, max: 64 },
];

for (const n of numbers) {
  const field = document.createElement("div");
  field.className = "field";
  const label = document.createElement("label");
  label.htmlFor = n.id;
  label.append(n.label + " ");
  label.append(Object.assign(document.createElement("code"), { textContent: "-" + n.letter }));
  const input = Object.assign(document.createElement("input"), { type: "number", id: n.id, min: n.min, max: n.max });
  input.value = String(n.value);
  input.dataset.option = n.letter;
  input.dataset.default = String(n.value);
  field.append(label, input);
  $("numbers").append(field);
}

// --- files -----------------------------------------------------------------------------------

function magic(bytes, text, at = 0) {
  for (let i = 0; i < text.length; ++i) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

// Pictures the program does not read itself, but the browser can open.
function browserOnly(bytes) {
  return (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) || // JPEG
    (magic(bytes, "RIFF") && magic(bytes, "WEBP", 8)) || magic(bytes, "BM");
}

async function decodePicture(file) {
  const bitmap = await createImageBitmap(file);
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext("2d");
  ctx.drawImage(bitmap, 0, 0);
  return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
}

// An uncompressed TGA, rows from the top: 8-bit grey (type 3) or 24-bit colour (type 2).
function targa(image, grey) {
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
}

function baseName(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

// A file's name as it goes into the run's folder: the last part of a name with folders in it
// (a file made by a script may be called "../x.tga"), `fallback` when nothing usable is left.
function plainName(name, fallback) {
  const last = name.slice(name.lastIndexOf("/") + 1);
  return last === "" || last === "." || last === ".." ? fallback : last;
}

// The file as the program will see it: its own bytes, or a TGA made by the browser's decoder.
async function inputFile(file, grey, fallback) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const name = plainName(file.name, fallback);
  if (!browserOnly(bytes)) return { name, data: bytes };
  return { name: baseName(name) + ".tga", data: targa(await decodePicture(file), grey) };
}

// --- the command line ------------------------------------------------------------------------

function options() {
  const args = [];
  for (const el of document.querySelectorAll("[data-option]")) {
    if (el.value !== el.dataset.default) args.push("-" + el.dataset.option + el.value.trim());
  }
  for (const el of document.querySelectorAll("[data-flag]")) if (el.checked) args.push("-" + el.dataset.flag);
  if ($("format").value === "tga") args.push("-t");
  return args;
}

function shellWord(w) {
  return /^[\w.+\/-]+$/.test(w) ? w : "'" + w.replace(/'/g, "'\\''") + "'";
}

function uniqueName(name, taken, prefix) {
  while (taken.includes(name)) name = prefix + name;
  taken.push(name);
  return name;
}

async function commandLine() {
  const depth = await inputFile($("depth").files[0], true, "depth");
  const taken = [depth.name];
  const files = [depth];
  const extra = [];
  for (const [id, letter, prefix] of [["pattern", "p", "pattern-"], ["map", "m", "map-"]]) {
    const f = $(id).files[0];
    if (!f) continue;
    const file = await inputFile(f, false, id);
    file.name = uniqueName(file.name, taken, prefix);
    files.push(file);
    extra.push("-" + letter + file.name);
  }
  const output = uniqueName(baseName(depth.name) + "-stereogram." + $("format").value, taken, "new-");
  return { files, output, args: [depth.name, output, ...options(), ...extra] };
}

// --- the console and the canvas -------------------------------------------------------------

function showText(text) {
  const lines = state.terminal;
  for (const ch of text) {
    if (ch === "\r") {
      state.column = 0;
    } else if (ch === "\n") {
      lines.push("");
      state.column = 0;
    } else {
      const line = lines[lines.length - 1];
      lines[lines.length - 1] = line.slice(0, state.column) + ch + line.slice(state.column + 1);
      ++state.column;
    }
  }
  $("messages").textContent = lines.join("\n");
}

// The canvas is as wide as the rows the program draws and as tall as the rows drawn so far; its
// size never comes from the console text, which may hold any file name. Since a resize clears
// it, it grows in steps, the rows drawn so far copied back, and is cut to the picture at the end.
function resizeCanvas(width, height) {
  const picture = $("picture");
  if (picture.width === width && picture.height === height) return;
  const keep = picture.width === width ? Math.min(state.rows, height, picture.height) : 0;
  const rows = keep > 0 ? picture.getContext("2d").getImageData(0, 0, width, keep) : null;
  picture.width = width;
  picture.height = height;
  if (rows) picture.getContext("2d").putImageData(rows, 0, 0);
}

function showRows({ y, count, width, rgba }) {
  const picture = $("picture");
  const end = y + count;
  if (picture.width !== width) state.rows = 0;
  if (picture.width !== width || picture.height < end) {
    resizeCanvas(width, Math.min(32767, Math.max(end, 2 * picture.height, 64)));
  }
  picture.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer), width, count), 0, y);
  state.rows = Math.max(state.rows, end);
  $("line").textContent = "Line: " + (end - 1);
}

function endPicture() {
  const picture = $("picture");
  resizeCanvas(state.rows > 0 ? picture.width : 0, state.rows);
}

function setRunning(running) {
  state.running = running;
  $("make").disabled = running || !$("depth").files[0];
  $("stop").disabled = !running;
  document.body.dataset.state = running ? "running" : "idle";
}

function finished({ code, ms, output }) {
  setRunning(false);
  endPicture();
  $("progress").value = code === 0 ? $("progress").max : 0;
  if (code === 0 && output) {
    const blob = new Blob([output], { type: "application/octet-stream" });
    state.download = URL.createObjectURL(blob);
    const a = $("download");
    a.href = state.download;
    a.download = state.outputName;
    a.textContent = "Download " + state.outputName;
    a.hidden = false;
    $("status").textContent = `Made in ${(ms / 1000).toFixed(2)} s.`;
  } else {
    $("status").textContent = `mav ended with exit code ${code}.`;
  }
  // For scripts that drive the page: the last run's exit code and the program's time.
  window.mavLastRun = { code, ms };
  document.body.dataset.exit = String(code);
}

// The worker that runs the program; a new one after a run that broke the program itself (out
// of memory, say), since its memory cannot be trusted after that.
function startWorker() {
  if (worker) worker.terminate();
  worker = new Worker("worker.js");
  worker.onerror = (event) => {
    $("status").textContent = "The program could not be loaded: " + event.message;
    document.body.dataset.state = "broken";
  };
  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === "ready") setRunning(false);
    else if (m.type === "text") showText(m.text);
    else if (m.type === "rows") showRows(m);
    else if (m.type === "tick") worker.postMessage({ type: "go" });
    else if (m.type === "done") finished(m);
    else if (m.type === "failed") {
      setRunning(false);
      endPicture();
      $("progress").value = 0;
      $("status").textContent = "The program stopped working: " + m.reason;
      document.body.dataset.exit = "failed";
      $("make").disabled = true;
      document.body.dataset.state = "loading";
      startWorker();
    }
  };
}

// --- the controls ----------------------------------------------------------------------------

$("controls").addEventListener("submit", async (event) => {
  event.preventDefault();
  if (state.running || !$("depth").files[0]) return;
  setRunning(true);
  delete document.body.dataset.exit;
  if (state.download) URL.revokeObjectURL(state.download);
  state.download = null;
  $("download").hidden = true;
  state.terminal = [""];
  state.column = 0;
  $("messages").textContent = "";
  $("status").textContent = "";
  $("line").textContent = "";
  // The picture's height is known once its last row is drawn: until then the bar only runs.
  $("progress").removeAttribute("value");
  state.rows = 0;
  resizeCanvas(0, 0);
  try {
    const { files, output, args } = await commandLine();
    state.outputName = output;
    $("command").textContent = "mav " + args.map(shellWord).join(" ");
    worker.postMessage({ type: "run", files, args, output }, files.map((f) => f.data.buffer));
  } catch (e) {
    setRunning(false);
    $("status").textContent = "The picture could not be read: " + e.message;
    document.body.dataset.exit = "failed";
  }
});

// Stop is the Escape key of the program.
$("stop").addEventListener("click", () => worker.postMessage({ type: "stop" }));

$("depth").addEventListener("change", () => setRunning(state.running));

const drop = $("drop");
for (const type of ["dragenter", "dragover"]) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add("over");
  });
}
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  if (event.dataTransfer.files.length === 0) return;
  $("depth").files = event.dataTransfer.files;
  setRunning(state.running);
});

document.body.dataset.state = "loading";
startWorker();
