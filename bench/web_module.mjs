// The module's own share of the page's test, for bench/web.sh: the same
// WebAssembly module, in Node (the same engine as chromium's), tests each
// archive with the file's bytes already in memory, so that neither the
// browser's reading of the file nor the page's messages count. Prints one
// line per archive: its path and the median seconds of `rounds` tests.
//
//   node bench/web_module.mjs WASM ROUNDS ARCHIVE...
import { readFileSync } from 'node:fs';

const [wasmPath, roundsText, ...archives] = process.argv.slice(2);
const rounds = Number(roundsText);
let file = null;
let wasm = null;
const imports = {
  env: {
    tavo_input(position, pointer, count) {
      const end = Math.min(file.length, position + count);
      if (end <= position) return 0;
      new Uint8Array(wasm.memory.buffer, pointer, end - position).set(file.subarray(position, end));
      return end - position;
    },
    tavo_output() {
      return 1;
    },
    emscripten_notify_memory_growth() {},
  },
  wasi_snapshot_preview1: {
    proc_exit(code) {
      throw new Error(`the reader stopped (${code})`);
    },
  },
};
wasm = (await WebAssembly.instantiate(readFileSync(wasmPath), imports)).instance.exports;
if (wasm._initialize) wasm._initialize();

// The members' offsets, as the worker takes them from the walk's events
// (web/binding.cpp: 1 is a member, 3 a comment, 0 the end; the offset is
// the report's second word).
function memberOffsets() {
  const offsets = [];
  for (;;) {
    const kind = wasm.tavo_next();
    if (kind === 0) return offsets;
    if (kind === 1) offsets.push(new Uint32Array(wasm.memory.buffer, wasm.tavo_report(), 2)[1]);
    if (kind === 3) while (wasm.tavo_comment_chunk() > 0);
  }
}

for (const archive of archives) {
  file = readFileSync(archive);
  const times = [];
  for (let r = 0; r < rounds; r++) {
    if (wasm.tavo_open(file.length % 2 ** 32, Math.floor(file.length / 2 ** 32)) !== 0) throw new Error(`${archive}: no archive`);
    const offsets = memberOffsets();
    const t0 = performance.now();
    for (const offset of offsets) {
      if (wasm.tavo_expand(offset) !== 0) throw new Error(`${archive}: a member did not pass`);
    }
    times.push((performance.now() - t0) / 1000);
  }
  times.sort((a, b) => a - b);
  console.log(`${archive} ${times[Math.floor(times.length / 2)].toFixed(3)}`);
}
