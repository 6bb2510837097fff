// The README's section "From JavaScript" runs as written: its example, in a folder with the
// repository's examples/ as from a checkout, writes the file that the program writes.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { examples, native, repo } from "./support.mjs";

function readmeBlocks() {
  const text = fs.readFileSync(path.join(repo, "README.md"), "utf8");
  const section = text.slice(text.indexOf("## From JavaScript\n"));
  return [...section.slice(0, section.indexOf("\n## ", 1)).matchAll(/```js\n(.*?)```\n/gs)].map((m) => m[1]);
}

test("the README's example runs as written and writes the program's bytes", () => {
  const blocks = readmeBlocks();
  assert.equal(blocks.length, 1);
  assert.equal(blocks[0].trimEnd().split("\n").length, 5);
  // Beside the installed package, so that its import finds it as in the reader's project.
  const installed = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
  const folder = fs.mkdtempSync(path.join(installed, "readme-"));
  try {
    fs.symlinkSync(examples, path.join(folder, "examples"));
    fs.writeFileSync(path.join(folder, "example.mjs"), blocks[0]);
    const run = spawnSync(process.execPath, ["example.mjs"], { cwd: folder, encoding: "utf8", timeout: 60000 });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, "320 240\n");
    const program = native(folder, ["examples/knot.tga", "program.gif", "-i"], "program.gif");
    assert.deepEqual(new Uint8Array(fs.readFileSync(path.join(folder, "knot.gif"))), program.file);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
