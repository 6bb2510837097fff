// What the package's tests share: the repository (its example depth maps and README), and the
// native mav program run on the same inputs, whose files and messages the package must match.
// scripts/js_check.sh runs the tests on the packed package installed in a scratch folder.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

export const repo = path.resolve(process.env.MAV_SOURCE_DIR ?? ".");
export const examples = path.join(repo, "examples");
export const inputs = path.join(repo, "tests", "data", "golden", "inputs");
const program = process.env.MAV_PROGRAM;

export function scratch() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "mav-js-"));
}

// Runs the program in `folder` on `args` (the output file's name among them):
// { code, stdout, file } with the output's bytes, or null when it wrote none.
export function native(folder, args, output) {
  assert.ok(program && fs.existsSync(program), `the mav program is not at ${program} (set MAV_PROGRAM)`);
  const done = spawnSync(program, args, { cwd: folder, timeout: 120000 });
  const at = path.join(folder, output);
  return {
    code: done.status,
    stdout: done.stdout.toString("latin1"),
    file: fs.existsSync(at) ? new Uint8Array(fs.readFileSync(at)) : null,
  };
}

export function example(name) {
  return new Uint8Array(fs.readFileSync(path.join(examples, name)));
}

// An uncompressed TGA stored from the top: 8-bit grey or 24-bit BGR pixels given as grey bytes
// or RGB.
export function targa(width, height, channels, pixels) {
  const out = new Uint8Array(18 + width * height * channels);
  out[2] = channels === 1 ? 3 : 2;
  out[12] = width & 0xff;
  out[13] = width >> 8;
  out[14] = height & 0xff;
  out[15] = height >> 8;
  out[16] = 8 * channels;
  out[17] = 0x20;
  for (let i = 0, o = 18; i < width * height; ++i, o += channels) {
    const p = pixels.subarray(i * channels, (i + 1) * channels);
    if (channels === 1) out[o] = p[0];
    else out.set([p[2], p[1], p[0]], o);
  }
  return out;
}

// A PNG of 8-bit red, green, blue and alpha pixels.
export function png(width, height, rgba) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const framed = Buffer.alloc(body.length + 8);
    framed.writeUInt32BE(data.length, 0);
    body.copy(framed, 4);
    framed.writeUInt32BE(zlib.crc32(body), body.length + 4);
    return framed;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(height * (1 + 4 * width));
  for (let y = 0; y < height; ++y) rows.set(rgba.subarray(4 * width * y, 4 * width * (y + 1)), y * (1 + 4 * width) + 1);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return new Uint8Array(
    Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]),
  );
}

// The pixels of a TGA as the program writes it (24-bit, rows from the top) as RGBA bytes.
export function targaRgba(file) {
  assert.equal(file[2], 2, "a true-colour TGA");
  assert.equal(file[16], 24);
  assert.equal(file[17] & 0x20, 0x20, "rows from the top");
  const width = file[12] | (file[13] << 8);
  const height = file[14] | (file[15] << 8);
  const at = 18 + file[0];
  const rgba = new Uint8ClampedArray(4 * width * height);
  for (let i = 0; i < width * height; ++i) {
    rgba[4 * i] = file[at + 3 * i + 2];
    rgba[4 * i + 1] = file[at + 3 * i + 1];
    rgba[4 * i + 2] = file[at + 3 * i];
    rgba[4 * i + 3] = 255;
  }
  return { width, height, rgba };
}

// A Netpbm grey map of 8- or 16-bit samples (16-bit stored high byte first).
export function pgm(width, height, samples) {
  const wide = samples instanceof Uint16Array;
  const header = Buffer.from(`P5\n${width} ${height}\n${wide ? 65535 : 255}\n`, "latin1");
  const body = Buffer.alloc(samples.length * (wide ? 2 : 1));
  samples.forEach((v, i) => (wide ? body.writeUInt16BE(v, 2 * i) : body.writeUInt8(v, i)));
  return new Uint8Array(Buffer.concat([header, body]));
}

// Depths of a bumpy surface, larger nearer: 16-bit samples.
export function surface(width, height) {
  const d = new Uint16Array(width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const r = Math.hypot(x - width / 2, y - height / 2) / Math.min(width, height);
      d[y * width + x] = Math.round(65535 * Math.max(0, Math.cos(8 * r) * (1 - r)));
    }
  }
  return d;
}
