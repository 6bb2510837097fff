// makeStereogram from the installed package against the native program: for a table of option
// sets and every kind of input the file bytes are the program's, and the picture's pixels those
// of the program's TGA; failures reject with the program's texts; an AbortSignal or onProgress
// stops a run, which leaves the package ready for the next.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { Cancelled, MavError, OptionError, makeStereogram, version } from "mav-stereogram";

import { example, examples, inputs, native, pgm, png, scratch, surface, targa, targaRgba } from "./support.mjs";

const folder = scratch();
for (const name of fs.readdirSync(examples)) fs.copyFileSync(path.join(examples, name), path.join(folder, name));
fs.copyFileSync(path.join(inputs, "truncated.tga"), path.join(folder, "truncated.tga"));

// The depth map, the program's arguments after its output file, the package's options.
const runs = [
  ["knot.tga", [], {}],
  ["knot.tga", ["-i", "-a3"], { index: true, algorithm: 3 }],
  ["sphere.tga", ["-c", "-d30", "-s10", "-r7"], { colours: true, density: 30, strips: 10, seed: 7 }],
  ["torus.tga", ["-a4", "-w14", "-f5"], { algorithm: 4, width: 14, field: 5, format: "png" }],
  ["planes.tga", ["-a1", "-e", "-n"], { algorithm: 1, fill: true, negative: true }],
  ["sphere.tga", ["-b3", "-o20", "-x5", "-y7"], { adaptive: 3, origin: 20, patternShift: 5, depthShift: 7 }],
  ["knot.tga", ["-t", "-q4", "-c"], { format: "tga", smooth: 4, colours: true }],
  ["ripple.png", ["-q2", "-ptile.gif"], { smooth: 2, pattern: "tile.gif", format: "png" }],
  ["knot.tga", ["-pphoto.tga", "-t"], { pattern: "photo.tga", format: "tga" }],
  ["sphere.tga", ["-mpattern.gif", "-i"], { background: "pattern.gif", index: true }],
  ["text.gif", ["-a2", "-s12"], { strips: 12 }],
];
const extension = (o) => o.format ?? "gif";
const withFiles = (o) => {
  const given = { ...o };
  for (const key of ["pattern", "background"]) if (given[key]) given[key] = example(given[key]);
  return given;
};

describe("the program's bytes", () => {
  for (const [depth, args, options] of runs) {
    test(`${depth} ${args.join(" ") || "(defaults)"}`, async () => {
      const out = `out-${runs.findIndex((r) => r[2] === options)}.${extension(options)}`;
      const want = native(folder, [depth, out, ...args], out);
      assert.equal(want.code, 0, want.stdout);
      const made = await makeStereogram(example(depth), withFiles(options));
      assert.deepEqual(made.file, want.file);
      // The pixels are the program's: its TGA of the same run, read back.
      const tga = native(folder, [depth, "pixels.tga", ...args.filter((a) => a !== "-t"), "-t"], "pixels.tga");
      const picture = targaRgba(tga.file);
      assert.deepEqual([made.width, made.height], [picture.width, picture.height]);
      assert.deepEqual(made.rgba, picture.rgba);
    });
  }

  test("the file's bytes in every form: Blob, File, ArrayBuffer, Uint8Array, Buffer", async () => {
    const want = native(folder, ["sphere.tga", "forms.gif", "-i"], "forms.gif").file;
    const bytes = example("sphere.tga");
    for (const depth of [
      new Blob([bytes]),
      new File([bytes], "sphere.tga"),
      bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength),
      bytes,
      fs.readFileSync(path.join(examples, "sphere.tga")),
    ]) {
      assert.deepEqual((await makeStereogram(depth, { index: true })).file, want, depth.constructor.name);
    }
  });

  test("samples of 8 and 16 bits are the program's reading of the same grey map", async () => {
    const width = 300;
    const height = 170;
    const wide = surface(width, height);
    const narrow = wide.map((v) => v >> 8);
    for (const samples of [wide, Uint8Array.from(narrow)]) {
      fs.writeFileSync(path.join(folder, "samples.pgm"), pgm(width, height, samples));
      const want = native(folder, ["samples.pgm", "samples.png", "-a2", "-f3"], "samples.png").file;
      const made = await makeStereogram({ data: samples, width, height }, { field: 3, format: "png" });
      assert.deepEqual(made.file, want, samples.constructor.name);
    }
  });

  test("an ImageData's pixels are read as the program reads a picture with alpha", async () => {
    const width = 240;
    const height = 150;
    const depth = surface(width, height);
    const rgba = new Uint8ClampedArray(4 * width * height);
    for (let i = 0; i < width * height; ++i) {
      rgba.set([depth[i] >> 8, (depth[i] >> 4) & 0xff, i % 7, i % 11 === 0 ? 0 : 255], 4 * i);
    }
    fs.writeFileSync(path.join(folder, "rgba.png"), png(width, height, rgba));
    const want = native(folder, ["rgba.png", "rgba.gif", "-i"], "rgba.gif");
    assert.equal(want.code, 0, want.stdout);
    assert.deepEqual((await makeStereogram({ data: rgba, width, height }, { index: true })).file, want.file);
  });

  test("a pattern of RGB or RGBA pixels is the program's reading of the same picture", async () => {
    const width = 37;
    const height = 23;
    const rgba = new Uint8Array(4 * width * height).map((_, i) => (i * 97 + (i >> 6) * 31) & 0xff);
    const rgb = rgba.filter((_, i) => i % 4 !== 3);
    for (const [data, channels] of [[rgb, 3], [rgba, 4]]) {
      const file = channels === 3 ? targa(width, height, 3, data) : png(width, height, data);
      fs.writeFileSync(path.join(folder, "tile.pic"), file);
      const want = native(folder, ["knot.tga", "tiled.png", "-ptile.pic"], "tiled.png");
      assert.equal(want.code, 0, want.stdout);
      const made = await makeStereogram(example("knot.tga"), { pattern: { data, width, height }, format: "png" });
      assert.deepEqual(made.file, want.file, `${channels} channels`);
    }
  });

  test("format null makes the picture without a file", async () => {
    const made = await makeStereogram(example("knot.tga"), { format: null, index: true });
    assert.equal(made.file, null);
    const tga = targaRgba(native(folder, ["knot.tga", "plain.tga", "-i", "-t"], "plain.tga").file);
    assert.deepEqual(made.rgba, tga.rgba);
  });

  test("runs asked for at once are each made whole", async () => {
    const made = await Promise.all(runs.slice(0, 4).map(([d, , o]) => makeStereogram(example(d), withFiles(o))));
    runs.slice(0, 4).forEach(([d, args, o], k) => {
      const out = `again-${k}.${extension(o)}`;
      assert.deepEqual(made[k].file, native(folder, [d, out, ...args], out).file, d);
    });
  });

  test("the version is the library's, the program's and the package's", async () => {
    const pkg = JSON.parse(fs.readFileSync(new URL(import.meta.resolve("mav-stereogram/package.json")), "utf8"));
    assert.equal(await version(), pkg.version);
    assert.equal(native(folder, ["--version"], "-").stdout, `mav ${pkg.version}\n`);
  });
});

// The depth map, the program's arguments, the package's options, the text after "ERROR: ".
const failures = [
  ["knot.tga", ["-d101"], { density: 101 }, "Density value, 101, is out of range\n"],
  ["knot.tga", ["-a5"], { algorithm: 5 }, "Algorithm number, 5, is out of range\n"],
  ["knot.tga", ["-q3"], { smooth: 3 }, "Smoothness value, 3, is out of range\n"],
  ["knot.tga", ["-w0"], { width: 0 }, "Display width value, 0, is out of range\n"],
  ["knot.tga", ["-a3", "-o5"], { algorithm: 3, origin: 5 }, "Origin option cannot be used with algorithm three\n"],
  ["knot.tga", ["-c", "-ptile.gif"], { colours: true, pattern: "tile.gif" },
    "Random color and bit-mapped color are mutually exclusive\n"],
  ["knot.tga", ["-q2", "-c"], { smooth: 2, colours: true }, "Smooth colour output needs a TGA or PNG output file\n"],
  ["knot.tga", ["-s1000"], { strips: 1000 }, "Strip count value, 1000, is out of range\n"],
  ["knot.tga", ["-mpattern.gif"], { background: "pattern.gif" },
    "Background map file resolution (320 x 200) does not match input resolution\n"],
  ["truncated.tga", [], {}, "Premature EOF reading input file: truncated.tga\n"],
];

describe("failures reject with the program's texts", () => {
  for (const [depth, args, options, text] of failures) {
    test(text.slice(0, -1), async () => {
      const program = native(folder, [depth, "failed.gif", ...args], "failed.gif");
      assert.equal(program.code, 1);
      assert.ok(program.stdout.endsWith("ERROR: " + text), program.stdout);
      // A File names itself in the messages, as the program's file name does.
      const given = new File([fs.readFileSync(path.join(folder, depth))], depth);
      const error = await makeStereogram(given, withFiles(options)).then(
        () => assert.fail("resolved"),
        (e) => e,
      );
      assert.ok(error instanceof OptionError && error instanceof MavError, String(error));
      assert.equal(error.text, text);
      assert.equal(error.message, text.slice(0, -1));
    });
  }

  test("bytes without a name are (memory) in the messages", async () => {
    await assert.rejects(makeStereogram(fs.readFileSync(path.join(inputs, "truncated.tga"))), {
      name: "OptionError",
      status: "input",
      text: "Premature EOF reading input file: (memory)\n",
    });
  });

  test("values of the wrong kind are TypeErrors, a number beyond 32 bits an OptionError", async () => {
    const knot = example("knot.tga");
    await assert.rejects(makeStereogram(knot, { pattern_shift: 3 }), { name: "TypeError", message: /patternShift/ });
    await assert.rejects(makeStereogram(knot, { density: 2.5 }), TypeError);
    await assert.rejects(makeStereogram(knot, { seed: "7" }), TypeError);
    await assert.rejects(makeStereogram(knot, { format: "bmp" }), TypeError);
    await assert.rejects(makeStereogram("knot.tga"), TypeError);
    await assert.rejects(makeStereogram(new Uint16Array(12)), { name: "TypeError", message: /width, height/ });
    await assert.rejects(makeStereogram({ data: new Uint16Array(11), width: 4, height: 3 }), TypeError);
    await assert.rejects(makeStereogram(knot, { strips: 2 ** 31 }), {
      name: "OptionError",
      text: "strips: 2147483648 does not fit in 32 bits\n",
    });
  });
});

describe("stopping a run", () => {
  const width = 3000;
  const height = 2000;
  const big = { data: surface(width, height), width, height };

  test("an AbortSignal stops a run under way with its reason, and the next run is whole", async () => {
    const controller = new AbortController();
    let last = 0;
    const run = makeStereogram(big, {
      signal: controller.signal,
      onProgress: (row) => {
        last = row;
        if (row === 40) setTimeout(() => controller.abort(), 0);
      },
    });
    await assert.rejects(run, { name: "AbortError" });
    assert.ok(last >= 40 && last < height, `stopped at row ${last}`);
    const again = await makeStereogram(example("knot.tga"), { index: true });
    assert.deepEqual(again.file, native(folder, ["knot.tga", "after.gif", "-i"], "after.gif").file);
  });

  test("runs wait their turn: a refused one does not let the next start early, an aborted one leaves", async () => {
    const order = [];
    const first = makeStereogram(big, { onProgress: (row, rows) => void (row === rows && order.push("first")) });
    const refused = makeStereogram(new Uint16Array(12));
    const controller = new AbortController();
    const waiting = makeStereogram(example("knot.tga"), { signal: controller.signal });
    const after = makeStereogram(example("knot.tga"), { index: true }).then((made) => (order.push("after"), made));
    await assert.rejects(refused, TypeError);
    controller.abort();
    await assert.rejects(waiting, { name: "AbortError" });
    assert.deepEqual(order, []);
    assert.equal((await first).height, height);
    assert.deepEqual((await after).file, native(folder, ["knot.tga", "turn.gif", "-i"], "turn.gif").file);
    assert.deepEqual(order, ["first", "after"]);
  });

  test("a signal aborted before the call rejects at once with its reason", async () => {
    const reason = new Error("not wanted");
    await assert.rejects(makeStereogram(big, { signal: AbortSignal.abort(reason) }), (e) => e === reason);
  });

  test("onProgress hears every row in order; true stops the run, a throw rejects with it", async () => {
    const seen = [];
    await makeStereogram(example("knot.tga"), { onProgress: (row, rows) => void seen.push([row, rows]) });
    assert.deepEqual(seen, Array.from({ length: 241 }, (_, k) => [k, 240]));
    await assert.rejects(makeStereogram(big, { onProgress: (row) => row === 5 }), (e) => {
      assert.ok(e instanceof Cancelled);
      assert.equal(e.text, "Program terminated by user\n");
      return true;
    });
    const thrown = new RangeError("from the callback");
    await assert.rejects(
      makeStereogram(big, {
        onProgress: () => {
          throw thrown;
        },
      }),
      (e) => e === thrown,
    );
  });
});
