// The page around mav: turns the controls into the program's command line, hands the files
// and the arguments to the worker that runs the program, draws the rows into the canvas as they
// come, shows the program's own console text, and offers the finished file for download. Every
// change re-makes the picture (the run in progress stopped), the last finished one shown meanwhile.
// A moving picture (numbered depth frames, or one animated GIF or APNG that the worker splits into
// frames) runs the program with --animate and is shown as the animated GIF it makes.

const $ = (id) => document.getElementById(id);
let worker = null;

// Above this many pixels a change waits for Make (a run takes about a second a 20 million here).
const liveLimit = 4_000_000;
// Chromium's canvas: a side up to 32767 pixels, an area up to 16384 x 16384.
const canvasSide = 32767;
const canvasArea = 16384 * 16384;
// A picture beyond that is shown at most this large (the canvas's memory is 4 bytes a pixel).
const scaledArea = 4096 * 4096;
const scaledSide = 8192;
// The pause after a change before the picture is made again (typing, dragging a number).
const settle = 250;

const examples = self.mavExamples.depths;
const patterns = self.mavExamples.patterns;

const state = {
  ready: false,
  rows: 0, // the rows of this run's picture drawn so far: the canvas's height at the end
  terminal: [""], // the console's lines, as a terminal shows them ("\r" goes back to the start)
  column: 0,
  download: null,
  source: null, // where the depth map comes from: { kind: "example" | "file" | "words" | "frames", name }
  frames: null, // a moving picture's files, in order: { files, animated } (one animated GIF or APNG)
  movie: null, // the address of the moving picture in view
  depth: null, // the depth map's File (an example or the user's)
  pattern: null, // the chosen example pattern's File, or null
  choosing: 0, // counts choices, so that a slow example fetch does not undo a later choice
  current: null, // the run in progress
  next: null, // the run to start once the current one has ended: { live, reveal }
  made: null, // the last picture made, { name, data }, for "Reveal the picture shown"
  timer: 0,
  runs: 0,
  back: document.createElement("canvas"), // a live run's rows, until the run has finished
};

// --- the numeric options: the program's default and range of each ----------------------------

const numbers = [
  { id: "field", letter: "f", label: "Depth of field, 1 to 16: larger is flatter", value: 2, min: 1, max: 16 },
  { id: "density", letter: "d", label: "Black dots, percent, 0 to 100", value: 50, min: 0, max: 100 },
  { id: "strips", letter: "s", label: "Repeats across the picture, 1 to the width", value: 8, min: 1, max: 32767 },
  { id: "width", letter: "w", label: "Printed width, inches, 1 to 120", value: 10, min: 1, max: 120 },
  { id: "origin", letter: "o", label: "Column the repeats start from, 0 to width − 1", value: 0, min: 0, max: 32766 },
  { id: "bshift", letter: "x", label: "Move the dots right, pixels", value: 0, min: 0, max: 32767 },
  { id: "dshift", letter: "y", label: "Move the depth map right, pixels", value: 0, min: 0, max: 32767 },
  { id: "seed", letter: "r", label: "Random seed: another number, other dots", value: 1, min: 1, max: 32767 },
  // 0 is the page's "off": the option is then left out.
  { id: "adapt", letter: "b", label: "Flat background just behind the shapes, 1 to 64; 0: off", value: 0, min: 0,
    max: 64 },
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

for (const e of examples) {
  const button = Object.assign(document.createElement("button"), { type: "button", textContent: e.label });
  button.dataset.example = e.file;
  button.setAttribute("aria-pressed", "false");
  button.addEventListener("click", () => chooseExample(e.file));
  $("examples").append(button);
}
for (const p of patterns) $("pattern-choice").append(new Option(p.label, p.file));
$("pattern-choice").append(new Option("Your own picture, chosen below", "file"));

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

// The width and height a picture file's header gives (TGA when no other form matches), or null.
function pictureSize(b) {
  const be16 = (i) => (b[i] << 8) | b[i + 1];
  const le16 = (i) => b[i] | (b[i + 1] << 8);
  const be32 = (i) => be16(i) * 65536 + be16(i + 2);
  const le32 = (i) => le16(i) + le16(i + 2) * 65536;
  if (b.length < 18) return null;
  if (b[0] === 0x89 && magic(b, "PNG", 1)) return { width: be32(16), height: be32(20) };
  if (magic(b, "GIF8")) return { width: le16(6), height: le16(8) };
  if (b[0] === 0xff && b[1] === 0xd8) {
    for (let i = 2; i + 9 < b.length && b[i] === 0xff;) {
      const marker = b[i + 1];
      if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
        return { width: be16(i + 7), height: be16(i + 5) };
      }
      i += 2 + be16(i + 2);
    }
    return null;
  }
  if (magic(b, "RIFF") && magic(b, "WEBP", 8)) {
    if (magic(b, "VP8X", 12)) return { width: 1 + le16(24) + 65536 * b[26], height: 1 + le16(27) + 65536 * b[29] };
    if (magic(b, "VP8L", 12)) {
      const bits = le32(21);
      return { width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff) };
    }
    if (magic(b, "VP8 ", 12)) return { width: le16(26) & 0x3fff, height: le16(28) & 0x3fff };
    return null;
  }
  if (magic(b, "BM")) return { width: Math.abs(le32(18) | 0), height: Math.abs(le32(22) | 0) };
  if (b[0] === 0x50 && b[1] >= 0x31 && b[1] <= 0x37) {
    const text = new TextDecoder("latin1").decode(b.subarray(0, 512)).replace(/#[^\n]*/g, " ");
    const pam = /WIDTH\s+(\d+)[\s\S]*?HEIGHT\s+(\d+)/.exec(text);
    if (b[1] === 0x37) return pam ? { width: +pam[1], height: +pam[2] } : null;
    const m = /^P\d\s+(\d+)\s+(\d+)/.exec(text);
    return m ? { width: +m[1], height: +m[2] } : null;
  }
  return { width: le16(12), height: le16(14) };
}

// Frame files in the order of their names, numbers in them read as numbers ("2" before "10").
const byName = new Intl.Collator("en", { numeric: true });

function extension(name) {
  const m = /\.([A-Za-z0-9]+)$/.exec(name);
  return m ? m[1].toLowerCase() : "";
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

// The file as the program will see it: its own bytes, or marked for the worker to make a TGA of
// it with the browser's decoder (grey for a depth map).
async function inputFile(file, grey, fallback) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const name = plainName(file.name, fallback);
  const size = pictureSize(bytes);
  if (!browserOnly(bytes)) return { name, data: bytes, size };
  return { name: baseName(name) + ".tga", data: bytes, decode: grey ? "grey" : "colour", size };
}

// --- hidden words: the text drawn into a depth map ------------------------------------------

// Draws the words into the canvas beside the picture (far black, the letters grey at their
// nearness) and returns it as an 8-bit PGM file.
function wordsFile() {
  const text = $("words").value.trim() || $("words").placeholder;
  const size = Math.max(20, Math.min(1000, Math.round(+$("words-size").value) || 140));
  const near = Math.max(1, Math.min(255, Math.round(+$("words-depth").value) || 200));
  const font = `${$("words-bold").checked ? "bold " : ""}${size}px sans-serif`;
  const canvas = $("words-map");
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  ctx.font = font;
  const width = Math.min(8000, Math.max(640, Math.ceil(ctx.measureText(text).width + 2 * size)));
  const height = Math.max(240, Math.ceil(1.8 * size));
  canvas.width = width;
  canvas.height = height;
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, width, height);
  ctx.font = font;
  ctx.fillStyle = `rgb(${near},${near},${near})`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(text, width / 2, height / 2);
  const rgba = ctx.getImageData(0, 0, width, height).data;
  const header = new TextEncoder().encode(`P5\n${width} ${height}\n255\n`);
  const out = new Uint8Array(header.length + width * height);
  out.set(header);
  for (let i = 0, o = header.length; i < rgba.length; i += 4) out[o++] = rgba[i];
  return new File([out], "words.pgm");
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
  return /^[\w.+\/=%-]+$/.test(w) ? w : "'" + w.replace(/'/g, "'\\''") + "'";
}

// A name not in `taken` (nor matching `reserved`), made so with `prefix` in front; then taken.
function uniqueName(name, taken, prefix, reserved = null) {
  while (taken.includes(name) || (reserved && reserved.test(name))) name = prefix + name;
  taken.push(name);
  return name;
}

function depthFile() {
  return state.source && state.source.kind === "words" ? wordsFile() : state.depth;
}

function patternFile() {
  return $("pattern-choice").value === "file" ? $("pattern").files[0] : state.pattern;
}

// The pattern and background map, their files added to `files` under names not yet taken; their
// options returned.
async function extraFiles(files, taken, reserved = null) {
  const extra = [];
  for (const [id, letter, prefix, f] of [["pattern", "p", "pattern-", patternFile()], ["map", "m", "map-", $("map").files[0]]]) {
    if (!f) continue;
    const file = await inputFile(f, false, id);
    file.name = uniqueName(file.name, taken, prefix, reserved);
    files.push(file);
    extra.push("-" + letter + file.name);
  }
  return extra;
}

// A moving picture's command line: the frames as frame0000.ext on (ext the first file's, or tga
// for pictures the browser decodes), or an animated GIF or APNG that the worker splits into
// frame0000.tga on; an animated GIF out (an APNG when PNG is chosen), with the still's options.
async function movingLine() {
  const m = state.frames;
  const bytes = await Promise.all(m.files.map(async (f) => new Uint8Array(await f.arrayBuffer())));
  const size = pictureSize(bytes[0]);
  const files = [];
  let depth, base;
  if (m.animated) {
    depth = "frame%04d.tga";
    files.push({ name: depth, data: bytes[0], frames: magic(bytes[0], "GIF8") ? "image/gif" : "image/png" });
    base = baseName(plainName(m.files[0].name, "frames"));
  } else {
    const decode = bytes.some(browserOnly);
    const ext = decode ? "tga" : extension(m.files[0].name) || "tga";
    depth = "frame%04d." + ext;
    bytes.forEach((data, k) => {
      const name = "frame" + String(k).padStart(4, "0") + "." + ext;
      files.push(browserOnly(data) ? { name, data, decode: "grey" } : { name, data });
    });
    base = "frames";
  }
  // The frames' names, frame0000 and on, are never another file's.
  const taken = [];
  const reserved = /^frame\d{4,}\./;
  const extra = await extraFiles(files, taken, reserved);
  const output = uniqueName(base + "-stereogram." + ($("format").value === "png" ? "png" : "gif"), taken, "new-", reserved);
  const fps = $("fps").value.trim();
  const args = [depth, output, ...options().filter((a) => a !== "-t"), ...extra, "--animate"];
  if (fps) args.push("--fps=" + fps);
  if ($("fresh-dots").checked) args.push("--fresh-dots");
  return { files, output, size, count: m.animated ? 1 : m.files.length, args, moving: true, rate: m.animated && !fps };
}

async function commandLine() {
  if (state.source.kind === "frames") return movingLine();
  const depth = await inputFile(depthFile(), true, "depth");
  const taken = [depth.name];
  const files = [depth];
  const extra = await extraFiles(files, taken);
  const output = uniqueName(baseName(depth.name) + "-stereogram." + $("format").value, taken, "new-");
  return { files, output, size: depth.size, args: [depth.name, output, ...options(), ...extra] };
}

// The command line that reads a stereogram back into the depth map it hides (a 16-bit PNG), with
// the printed width and depth of field it was made for and the strip width, when given.
async function revealLine(file) {
  const input = await inputFile(file, false, "stereogram");
  const output = uniqueName(baseName(input.name) + "-depth.png", [input.name], "new-");
  const args = [input.name, output, "--reveal"];
  for (const id of ["width", "field"]) {
    const el = $(id);
    if (el.value !== el.dataset.default) args.push("-" + el.dataset.option + el.value.trim());
  }
  if ($("period").value.trim() !== "") args.push("--period=" + $("period").value.trim());
  return { files: [input], output, size: input.size, args, reveal: true };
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
function resizeCanvas(canvas, width, height) {
  if (canvas.width === width && canvas.height === height) return;
  const keep = canvas.width === width ? Math.min(state.rows, height, canvas.height) : 0;
  const rows = keep > 0 ? canvas.getContext("2d").getImageData(0, 0, width, keep) : null;
  canvas.width = width;
  canvas.height = height;
  if (rows) canvas.getContext("2d").putImageData(rows, 0, 0);
}

// A picture beyond the canvas's limit is drawn scaled, into a canvas sized from its header.
function scaleFor(size) {
  if (!size || size.width <= 0 || size.height <= 0) return 1;
  const { width, height } = size;
  if (width <= canvasSide && height <= canvasSide && width * height <= canvasArea) return 1;
  return Math.min(Math.sqrt(scaledArea / (width * height)), scaledSide / width, scaledSide / height);
}

function showRows(run, { y, count, width, rgba }) {
  const canvas = run.canvas;
  const end = y + count;
  const image = new ImageData(new Uint8ClampedArray(rgba.buffer), width, count);
  if (run.scale < 1) {
    const rows = new OffscreenCanvas(width, count);
    rows.getContext("2d").putImageData(image, 0, 0);
    const top = Math.floor(y * run.scale);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(rows, 0, top, canvas.width, Math.max(1, Math.ceil(end * run.scale) - top));
  } else {
    if (canvas.width !== width) state.rows = 0;
    if (canvas.width !== width || canvas.height < end) {
      resizeCanvas(canvas, width, Math.min(32767, Math.max(end, 2 * canvas.height, 64)));
    }
    canvas.getContext("2d").putImageData(image, 0, y);
  }
  state.rows = Math.max(state.rows, end);
  $("line").textContent = "Line: " + (end - 1);
  if (run.size) $("progress").value = Math.min(1, end / run.size.height);
}

function endPicture(run) {
  if (run.scale < 1) return;
  resizeCanvas(run.canvas, state.rows > 0 ? run.canvas.width : 0, state.rows);
}

// The view of the picture: one canvas pixel a device pixel, the printed width, or the page's width.
function applyZoom() {
  const movie = !$("movie").hidden;
  const picture = movie ? $("movie") : $("picture");
  const zoom = $("zoom").value;
  picture.dataset.zoom = zoom;
  if (zoom === "pixels") {
    const [width, height] = movie ? [picture.naturalWidth, picture.naturalHeight] : [picture.width, picture.height];
    picture.style.width = width / devicePixelRatio + "px";
    picture.style.height = height / devicePixelRatio + "px";
  } else if (zoom === "print") {
    const inches = +$("width").value || 10;
    picture.style.width = inches + "in";
    picture.style.height = "auto";
  } else {
    picture.style.width = "";
    picture.style.height = "";
  }
}

function showScaled(run) {
  const note = $("scaled");
  note.hidden = !(run.scale < 1);
  if (run.scale < 1) {
    note.textContent = `This picture (${run.size.width} × ${run.size.height}) is larger than the browser can show: ` +
      `you see it at ${Math.round(run.scale * 1000) / 10}% of its size. The download is full size.`;
  }
}

// The moving picture in view in place of the canvas (or the canvas again, with null): an image
// of the file the program made, shown once it is decoded.
async function showMovie(bytes, name) {
  const movie = $("movie");
  if (state.movie) URL.revokeObjectURL(state.movie);
  state.movie = null;
  $("picture").classList.toggle("hidden", !!bytes);
  movie.hidden = !bytes;
  if (!bytes) return movie.removeAttribute("src");
  state.movie = URL.createObjectURL(new Blob([bytes], { type: name.endsWith(".png") ? "image/png" : "image/gif" }));
  movie.src = state.movie;
  await movie.decode().catch(() => {});
  applyZoom();
}

// --- running -----------------------------------------------------------------------------------

function setButtons() {
  const running = state.current !== null;
  $("make").disabled = !state.ready || !state.source;
  $("reveal-this").disabled = !state.ready || !state.made;
  $("stop").disabled = !running && state.next === null && !state.timer;
  if (state.ready) document.body.dataset.state = running ? "running" : "idle";
}

// Plain words for the program's errors (its own text stays in the console below).
const plain = [
  [/Program terminated by user/, "Stopped."],
  [/Origin option cannot be used with algorithm three/, "Algorithm 3 always starts from column 0: set the start column to 0."],
  [/out of range/, "A number is outside its range (given beside it): the program refused it."],
  [/Background map file resolution/, "The background picture must be exactly the size of the depth map."],
  [/Background map file, .*not in GIF format/, "The background picture must be a GIF file."],
  [/Pattern file, .*not in a known format/, "The repeated picture is not in a form the program reads."],
  [/cannot be used with|not available with/, "Two of the choices cannot go together (the program says which)."],
  [/needs? (a )?TGA|true colou?r/i, "Smooth surfaces with colours need a PNG or TGA file: choose one under \"File to download\"."],
  [/PNG output cannot hold/, "The picture is too large for a PNG file: choose GIF or TGA."],
  [/Error reading|Invalid PNM|Unknown GIF|out of range codes|not supported|Color maps/,
    "The file is damaged, cut short or in a form the program does not read."],
  [/Cannot open/, "A file could not be opened."],
  [/^ERROR: Frame \d+ of .* is \d+ x \d+, not/m, "The frames must all be the same size."],
];

function plainWords(messages) {
  for (const [pattern, words] of plain) if (pattern.test(messages)) return words;
  return "The program could not make this picture: its own words are below.";
}

function finish(run, exit, status) {
  state.current = null;
  if (!run.superseded) {
    $("status").textContent = status;
    // For scripts that drive the page: the last run's exit code and the program's time.
    document.body.dataset.exit = exit;
  }
  const next = state.next;
  state.next = null;
  if (next) begin(next.live, next.reveal);
  setButtons();
}

async function finished(run, { code, ms, output }) {
  if (run.superseded) return finish(run, String(code), "");
  if (!run.moving) endPicture(run);
  $("progress").value = code === 0 ? $("progress").max : 0;
  if (code === 0 && output) {
    if (run.moving) {
      await showMovie(output, run.output);
      $("movie").classList.remove("stale");
      $("scaled").hidden = true;
    } else if (run.live) {
      const picture = $("picture");
      picture.width = run.canvas.width;
      picture.height = run.canvas.height;
      picture.getContext("2d").drawImage(run.canvas, 0, 0);
      run.canvas.width = run.canvas.height = 0;
      showScaled(run);
    }
    if (!run.moving && !$("movie").hidden) showMovie(null);
    $("picture").classList.remove("stale");
    applyZoom();
    // A reveal's rows come at its end, as the file: the browser shows that.
    if (run.reveal && state.rows === 0) showFile(output);
    if (!run.reveal && !run.moving) state.made = { name: run.output, data: output.slice() };
    const blob = new Blob([output], { type: "application/octet-stream" });
    if (state.download) URL.revokeObjectURL(state.download);
    state.download = URL.createObjectURL(blob);
    const a = $("download");
    a.href = state.download;
    a.download = run.output;
    a.textContent = "Download " + run.output;
    a.hidden = false;
    window.mavLastRun = { code, ms };
    finish(run, "0", `Made in ${(ms / 1000).toFixed(2)} s.`);
  } else {
    if (run.live && !run.moving) run.canvas.width = run.canvas.height = 0;
    else applyZoom();
    $("picture").classList.add("stale");
    $("movie").classList.add("stale");
    // The picture in view is not what the settings now make: only a stop leaves it to download.
    if (!run.stopped) $("download").hidden = true;
    window.mavLastRun = { code, ms };
    const words = run.stopped ? "Stopped." : plainWords($("messages").textContent);
    finish(run, String(code), words + (run.stopped ? "" : ` (mav ended with exit code ${code}.)`));
  }
}

// Starts a run now: a live one draws out of sight and shows the picture when it is finished; Make
// draws the rows into the view as they come.
async function begin(live, reveal = null) {
  const run = { id: ++state.runs, live, reveal, stopped: false, superseded: false, scale: 1, size: null, moving: false };
  state.current = run;
  delete document.body.dataset.exit;
  setButtons();
  let job;
  try {
    job = reveal ? await revealLine(reveal) : await commandLine();
  } catch (e) {
    if (!run.superseded) $("download").hidden = true;
    return finish(run, "failed", "The picture could not be read: " + e.message);
  }
  if (run.superseded || run.stopped) return finish(run, "stopped", "Stopped.");
  $("command").textContent = "mav " + job.args.map(shellWord).join(" ");
  run.size = job.size;
  run.moving = !!job.moving;
  const pixels = job.size ? job.size.width * job.size.height * (job.count || 1) : 0;
  if (live && pixels > liveLimit) {
    const these = job.count > 1 ? `these ${job.count} frames of` : "this picture:";
    $("status").textContent = `Live making pauses above ${liveLimit / 1e6} million pixels (${these} ` +
      `${job.size.width} × ${job.size.height}): press Make.`;
    run.superseded = true; // no exit to report: nothing ran
    return finish(run, "", "");
  }
  run.output = job.output;
  run.scale = run.moving ? 1 : scaleFor(job.size);
  // A moving picture draws no rows: the last picture stays in view until the new one is made.
  run.canvas = live || run.moving ? state.back : $("picture");
  state.terminal = [""];
  state.column = 0;
  $("messages").textContent = "";
  $("line").textContent = "";
  if (!live) {
    $("status").textContent = run.moving ? "Making the frames…" : "";
    $("download").hidden = true;
    if (state.download) URL.revokeObjectURL(state.download);
    state.download = null;
    if (!run.moving) {
      showScaled(run);
      if (!$("movie").hidden) showMovie(null);
    }
  } else {
    $("status").textContent = "Making…";
  }
  $("progress").max = 1;
  if (run.size) $("progress").value = 0;
  else $("progress").removeAttribute("value");
  state.rows = 0;
  if (run.scale < 1) {
    run.canvas.width = Math.max(1, Math.floor(job.size.width * run.scale));
    run.canvas.height = Math.max(1, Math.floor(job.size.height * run.scale));
  } else {
    resizeCanvas(run.canvas, 0, 0);
  }
  if (!live && !run.moving) applyZoom();
  run.started = true;
  worker.postMessage({ type: "run", files: job.files, args: job.args, output: job.output, rate: !!job.rate },
    job.files.map((f) => f.data.buffer));
}

// A run wanted: now, or once the run in progress has stopped. Make starts one at once; a change
// starts a live one after a short pause.
function want(live, reveal = null) {
  clearTimeout(state.timer);
  state.timer = 0;
  if (!live) delete document.body.dataset.exit;
  if (!state.ready || !state.source) return setButtons();
  if (live && !$("live").checked) return setButtons();
  if (state.current) {
    state.current.superseded = true;
    if (state.current.started) worker.postMessage({ type: "stop" });
    state.next = { live, reveal };
    return setButtons();
  }
  begin(live, reveal);
}

function changed() {
  writeFragment();
  clearTimeout(state.timer);
  if (!state.ready || !state.source || !$("live").checked) return;
  state.timer = setTimeout(() => want(true), settle);
  setButtons();
}

// Stop and Escape: the run in progress ends (the program's own Escape once it has started),
// and nothing waiting starts.
function stop() {
  clearTimeout(state.timer);
  state.timer = 0;
  state.next = null;
  const run = state.current;
  if (run) {
    run.stopped = true;
    if (run.started) worker.postMessage({ type: "stop" });
  }
  setButtons();
}

// The worker that runs the program; a new one after a run that broke the program itself (out
// of memory, say), since its memory cannot be trusted after that.
function startWorker(first) {
  if (worker) worker.terminate();
  worker = new Worker("worker.js");
  worker.onerror = (event) => {
    $("status").textContent = "The program could not be loaded: " + event.message;
    document.body.dataset.state = "broken";
  };
  worker.onmessage = (event) => {
    const m = event.data;
    const run = state.current;
    if (m.type === "ready") {
      state.ready = true;
      setButtons();
      if (first) want(true);
    } else if (m.type === "tick") worker.postMessage({ type: "go" });
    else if (!run) return;
    else if (m.type === "text") {
      showText(m.text);
      // A moving picture's progress: the program's "Frame: n of m" line.
      const frame = run.moving && /Frame: (\d+)(?: of (\d+))?\r?$/.exec(m.text);
      if (frame && !run.superseded) {
        $("line").textContent = frame[0].trim();
        if (frame[2]) $("progress").value = Math.min(1, frame[1] / frame[2]);
      }
    } else if (m.type === "command") {
      if (!run.superseded) $("command").textContent = "mav " + m.args.map(shellWord).join(" ");
    }
    else if (m.type === "rows") {
      if (!run.superseded) showRows(run, m);
    } else if (m.type === "done") finished(run, m);
    else if (m.type === "stopped") finish(run, "stopped", "Stopped.");
    else if (m.type === "unreadable") finish(run, "failed", `The picture could not be read: ${m.reason}`);
    else if (m.type === "failed") {
      if (!run.live) endPicture(run);
      $("progress").value = 0;
      state.ready = false;
      $("make").disabled = true;
      document.body.dataset.state = "loading";
      state.next = null;
      finish(run, "failed", "The program stopped working: " + m.reason);
      document.body.dataset.state = "loading";
      startWorker(false);
    }
  };
}

// A picture file drawn into the view by the browser's decoder.
async function showFile(bytes) {
  try {
    const bitmap = await createImageBitmap(new Blob([bytes]));
    const picture = $("picture");
    picture.width = bitmap.width;
    picture.height = bitmap.height;
    picture.getContext("2d").drawImage(bitmap, 0, 0);
    bitmap.close();
    applyZoom();
  } catch {}
}

// --- the choices of depth map ----------------------------------------------------------------

function showSource() {
  const s = state.source;
  for (const b of document.querySelectorAll("[data-example]")) {
    b.setAttribute("aria-pressed", String(!!s && s.kind === "example" && s.name === b.dataset.example));
  }
  $("words-figure").hidden = !s || s.kind !== "words";
  const f = state.frames;
  $("source").textContent = !s ? "" : s.kind === "example" ? `The example examples/${s.name}.`
    : s.kind === "words" ? "Your words (their depth map is shown beside the picture)."
    : s.kind === "file" ? `Your file ${s.name}.`
    : f.animated ? `A moving picture: the frames of ${s.name}, split by the browser into frame0000.tga and on.`
    : `A moving picture of your ${f.files.length} frames, ${f.files[0].name} to ${f.files[f.files.length - 1].name}, ` +
      `as frame0000 and on.`;
}

async function exampleFile(name) {
  const response = await fetch("examples/" + name);
  if (!response.ok) throw new Error(`examples/${name}: ${response.status}`);
  return new File([await response.blob()], name);
}

async function chooseExample(name) {
  const choice = ++state.choosing;
  try {
    const file = await exampleFile(name);
    if (choice !== state.choosing) return;
    state.depth = file;
    state.source = { kind: "example", name };
    $("depth").value = "";
    $("frames").value = "";
    showSource();
    changed();
  } catch (e) {
    $("status").textContent = "The example could not be loaded: " + e.message;
  }
}

// Depth frames: several files in the order of their names, or one animated GIF or APNG (or any
// one picture, a moving picture of one frame).
async function chooseFrames(list) {
  const choice = ++state.choosing;
  const files = [...list].sort((a, b) => byName.compare(a.name, b.name));
  if (files.length === 0) return;
  let animated = false;
  if (files.length === 1) {
    const head = new Uint8Array(await files[0].slice(0, 8).arrayBuffer());
    animated = magic(head, "GIF8") || (head[0] === 0x89 && magic(head, "PNG", 1));
    if (choice !== state.choosing) return;
  }
  state.frames = { files, animated };
  state.source = { kind: "frames", name: files[0].name };
  $("depth").value = "";
  showSource();
  changed();
}

function chooseFile(file) {
  ++state.choosing;
  $("frames").value = "";
  state.depth = file;
  state.source = { kind: "file", name: file.name };
  showSource();
  changed();
}

function chooseWords() {
  ++state.choosing;
  state.source = { kind: "words" };
  $("depth").value = "";
  $("frames").value = "";
  wordsFile();
  showSource();
  changed();
}

async function choosePattern() {
  const name = $("pattern-choice").value;
  const choice = ++state.choosing;
  state.pattern = null;
  if (name && name !== "file") {
    try {
      const file = await exampleFile(name);
      if (choice !== state.choosing) return;
      state.pattern = file;
    } catch (e) {
      $("status").textContent = "The example could not be loaded: " + e.message;
      return;
    }
  }
  changed();
}

// --- the address's fragment: the options, the example or the words ---------------------------

function writeFragment() {
  const parts = [];
  for (const el of document.querySelectorAll("[data-option]")) {
    if (el.value !== el.dataset.default) parts.push(el.dataset.option + "=" + encodeURIComponent(el.value.trim()));
  }
  for (const el of document.querySelectorAll("[data-flag]")) if (el.checked) parts.push(el.dataset.flag);
  if ($("format").value !== "gif") parts.push("format=" + $("format").value);
  const s = state.source;
  if (s && s.kind === "example") parts.push("example=" + encodeURIComponent(s.name));
  if (s && s.kind === "words") {
    parts.push("words=" + encodeURIComponent($("words").value), "size=" + $("words-size").value,
      "near=" + $("words-depth").value);
    if (!$("words-bold").checked) parts.push("thin");
  }
  const p = $("pattern-choice").value;
  if (p && p !== "file") parts.push("pattern=" + encodeURIComponent(p));
  history.replaceState(null, "", parts.length ? "#" + parts.join("&") : location.pathname + location.search);
}

// Sets the controls from the fragment; returns the depth map it names (an example or words).
function readFragment() {
  const found = { example: "knot.tga", words: false };
  for (const part of location.hash.slice(1).split("&")) {
    if (!part) continue;
    const at = part.indexOf("=");
    const key = at < 0 ? part : part.slice(0, at);
    const value = at < 0 ? "" : decodeURIComponent(part.slice(at + 1));
    const option = document.querySelector(`[data-option="${CSS.escape(key)}"]`);
    const flag = document.querySelector(`[data-flag="${CSS.escape(key)}"]`);
    if (option) option.value = value;
    else if (flag) flag.checked = true;
    else if (key === "format" && ["gif", "png", "tga"].includes(value)) $("format").value = value;
    else if (key === "example" && examples.some((e) => e.file === value)) found.example = value;
    else if (key === "words") {
      $("words").value = value;
      found.words = true;
    } else if (key === "size") $("words-size").value = value;
    else if (key === "near") $("words-depth").value = value;
    else if (key === "thin") $("words-bold").checked = false;
    else if (key === "pattern" && patterns.some((p) => p.file === value)) $("pattern-choice").value = value;
  }
  return found;
}

// --- the controls ----------------------------------------------------------------------------

$("controls").addEventListener("submit", (event) => {
  event.preventDefault();
  want(false);
});

// The rate and fresh dots change only a moving picture.
const movingOnly = (id) => (id === "fps" || id === "fresh-dots") && !(state.source && state.source.kind === "frames");

$("controls").addEventListener("change", (event) => {
  const id = event.target.id;
  if (id === "period" || movingOnly(id)) return;
  if (id === "depth") {
    if ($("depth").files[0]) chooseFile($("depth").files[0]);
  } else if (id === "frames") {
    if ($("frames").files.length > 0) chooseFrames($("frames").files);
  } else if (id === "pattern") {
    if ($("pattern").files[0]) $("pattern-choice").value = "file";
    changed();
  } else if (id === "pattern-choice") choosePattern();
  else if (id.startsWith("words")) chooseWords();
  else changed();
});
$("controls").addEventListener("input", (event) => {
  const el = event.target;
  if (el.id === "words" || el.id === "words-size" || el.id === "words-depth") chooseWords();
  else if (el.type === "number" && el.id !== "period" && !movingOnly(el.id)) changed();
});

$("reveal-file").addEventListener("change", (event) => {
  event.stopPropagation();
  if ($("reveal-file").files[0]) want(false, $("reveal-file").files[0]);
});
$("reveal-this").addEventListener("click", () => {
  if (state.made) want(false, new File([state.made.data], state.made.name));
});
$("stop").addEventListener("click", stop);
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") stop();
});
$("live").addEventListener("change", () => {
  if ($("live").checked) changed();
});
$("zoom").addEventListener("change", applyZoom);
$("width").addEventListener("change", applyZoom);
matchMedia(`(resolution: ${devicePixelRatio}dppx)`).addEventListener?.("change", applyZoom);
window.addEventListener("resize", applyZoom);
$("full").addEventListener("click", () => {
  const view = $("view");
  if (document.fullscreenElement) document.exitFullscreen();
  else if (view.requestFullscreen) view.requestFullscreen().catch(() => {});
});

// A file dropped on the depth map's box, or frames on the moving pictures' box.
for (const [box, input, choose] of [["drop", "depth", (files) => chooseFile(files[0])], ["frames-drop", "frames", chooseFrames]]) {
  const drop = $(box);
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
    $(input).files = event.dataTransfer.files;
    choose($(input).files);
  });
}

document.body.dataset.state = "loading";
const start = readFragment();
if ($("pattern-choice").value) choosePattern();
if (start.words) chooseWords();
else chooseExample(start.example);
startWorker(true);
// Kept for offline use (a service worker needs a web server: not from a file).
if ("serviceWorker" in navigator && location.protocol.startsWith("http")) {
  navigator.serviceWorker.register("sw.js").catch(() => {});
}
