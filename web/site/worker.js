// The page's worker: the WebAssembly module reads the chosen file in
// slices (FileReaderSync, or the slices read ahead by reader.js while it
// tests), walks the archive and expands members; this
// script passes its reports to the page, gathers expanded bytes into Blobs
// and writes the zip (fflate). Nothing here knows the archive format: every
// field, text and verdict comes from the module.
'use strict';
importScripts('fflate.js');

// The module's report block, in 32-bit words (web/binding.cpp, Report).
const R = {
  kind: 0, offset: 1, method: 2, packed: 3, expanded: 4, date: 5, time: 6, crc: 7,
  skipped: 8, recordType: 9, memberIndex: 10, length: 11, outcome: 12, dosCode: 13, detail: 14,
  name: 15, methodName: 16, dateText: 17, timeText: 18, message: 19, kindName: 20, words: 21,
};
// What tavo_next reports (web/binding.cpp, EventKind).
const EVENT = { end: 0, member: 1, damage: 2, comment: 3, record: 4 };
// How the walk through the members ended (web/binding.cpp, WalkEnding).
const ENDING = ['marker', 'cut', 'read-failed'];
// What became of a member (web/binding.cpp, Verdict).
const VERDICT = { passed: 0, damaged: 1, unsupported: 2 };
// The largest zip the page builds in memory.
const ZIP_LIMIT = 2 ** 31;
// The most of a comment the page shows.
const COMMENT_SHOWN = 256 * 1024;
// Progress is posted at most this often, in milliseconds.
const PROGRESS_EVERY = 80;
// Reading ahead: the most bytes asked of the reader and not yet used, the
// size of the first slice (each one after it twice as large, up to the
// last size), and what a member's header may take before its data.
const AHEAD_BYTES = 64 * 2 ** 20;
const AHEAD_FIRST = 2 ** 20;
const AHEAD_LARGEST = 16 * 2 ** 20;
const HEADER_ROOM = 64 * 1024;

// The file in the module's memory: once a file of up to IMAGE_LIMIT bytes
// (or the page's limit) is listed, it is read into the module in slices of
// IMAGE_SLICE, in the background, so that a test or a download that follows
// reads memory, not the File. A larger file, or one the memory cannot hold,
// is read in slices as it is needed.
const IMAGE_LIMIT = 256 * 2 ** 20;
const IMAGE_SLICE = 8 * 2 ** 20;
const IMAGE_READS = 2;

let wasm = null;
let file = null;
let members = [];  // {index, offset, name, packed, expanded, dosDate, dosTime}
const reader = new FileReaderSync();
let output = null;  // what tavo_output does with expanded bytes: {keep, parts, bytes, onBytes}
const utf8 = new TextDecoder('utf-8');

// The slices of the file read ahead by reader.js for a run through the
// members (the test): while the module expands one member, the reader, in
// a thread of its own, reads on into the next ones, so that reading the
// file and expanding it overlap. The module takes the bytes from here when
// they have come; whatever has not come it reads itself, as without.
const ahead = {
  reader: null,
  slices: [],  // {start, end, bytes (a Uint8Array once come, null if it failed), come}, in the file's order
  next: 0,     // where the next slice starts
  end: 0,      // where the run's bytes end
  size: 0,     // the next slice's size
  waiting: new Map(),  // start -> what to call once that slice has come
  run: 0,      // which run the slices are for: a slice of one before has no place in it
};

function aheadStart(start, end) {
  aheadStop();
  if (typeof Worker === 'undefined' || end <= start) return;
  if (!ahead.reader) {
    try {
      ahead.reader = new Worker('reader.js');
    } catch (e) {
      return;
    }
    ahead.reader.onmessage = ({ data }) => {
      if (data.run !== ahead.run) return;
      const slice = ahead.slices.find((s) => s.start === data.start && !s.come);
      if (slice) {
        slice.come = true;
        slice.bytes = data.bytes ? new Uint8Array(data.bytes) : null;
      }
      const done = ahead.waiting.get(data.start);
      ahead.waiting.delete(data.start);
      if (done) done();
    };
    // A reader that failed answers no more: what it was asked for is read
    // here, as without it.
    ahead.reader.onerror = (event) => {
      event.preventDefault();
      for (const slice of ahead.slices) slice.come = true;
      for (const done of ahead.waiting.values()) done();
      ahead.waiting.clear();
    };
  }
  Object.assign(ahead, { slices: [], next: start, end, size: AHEAD_FIRST, run: ahead.run + 1 });
  aheadAsk();
}

function aheadStop() {
  ahead.slices = [];
  ahead.next = ahead.end = 0;
  for (const done of ahead.waiting.values()) done();
  ahead.waiting.clear();
}

// Asks the reader for slices until AHEAD_BYTES are held or asked for.
function aheadAsk() {
  let held = ahead.slices.reduce((sum, s) => sum + (s.end - s.start), 0);
  while (ahead.next < ahead.end && held < AHEAD_BYTES) {
    const start = ahead.next;
    const end = Math.min(ahead.end, start + ahead.size);
    ahead.slices.push({ start, end, bytes: null, come: false });
    ahead.reader.postMessage({ file, start, end, run: ahead.run });
    held += end - start;
    ahead.next = end;
    ahead.size = Math.min(AHEAD_LARGEST, 2 * ahead.size);
  }
}

// Waits until the slices asked for that hold bytes before `end` have come,
// after letting go of those wholly before `start`.
async function aheadReady(start, end) {
  ahead.slices = ahead.slices.filter((s) => s.end > start);
  aheadAsk();
  for (const slice of ahead.slices) {
    if (slice.start >= end) break;
    if (!slice.come) await new Promise((done) => ahead.waiting.set(slice.start, done));
  }
}

// Copies what has come of the file from `position` on into the module's
// memory, up to `count` bytes; gives the count, 0 when none of it has.
function aheadTake(position, pointer, count) {
  let done = 0;
  for (const slice of ahead.slices) {
    const at = position + done;
    if (slice.end <= at) continue;
    if (slice.start > at || !slice.bytes) break;
    const n = Math.min(count - done, slice.end - at);
    bytesOf(pointer + done, n).set(slice.bytes.subarray(at - slice.start, at - slice.start + n));
    done += n;
    if (done === count) break;
  }
  return done;
}

// The image being read, or read: for which file, how far it has come, and
// who waits for more of it.
const image = {
  run: 0,       // which file's: a slice of one before has no place in it
  file: null,
  filled: 0,    // the file's first bytes that are in the module
  over: true,   // no more will come: the whole file is in, or the reading stopped
  waiting: [],  // {end, done}: called once the image holds bytes up to end, or is over
};

function imageWake() {
  image.waiting = image.waiting.filter((w) => {
    if (!image.over && image.filled < w.end) return true;
    w.done();
    return false;
  });
}

// Reads the chosen file into the module, slice by slice, letting the worker
// take its messages between slices; tells the page once all of it is in.
async function imageRead(chosen, id, limit) {
  const run = ++image.run;
  Object.assign(image, { file: chosen, filled: 0, over: false });
  imageWake();
  const t0 = performance.now();
  const stop = () => {
    if (run !== image.run) return;
    image.over = true;
    imageWake();
  };
  if (chosen.size > limit || chosen.size === 0) return stop();
  let pointer = 0;
  try {
    pointer = wasm.tavo_image(chosen.size);
  } catch (e) {
    pointer = 0;
  }
  if (!pointer) return stop();
  // IMAGE_READS slices are asked for at a time; each is copied in as it
  // comes, in the file's order.
  const asked = [];
  let next = 0;
  const ask = () => {
    while (asked.length < IMAGE_READS && next < chosen.size) {
      const end = Math.min(chosen.size, next + IMAGE_SLICE);
      asked.push(chosen.slice(next, end).arrayBuffer());
      next = end;
    }
  };
  for (let at = 0; at < chosen.size;) {
    ask();
    let bytes;
    try {
      bytes = new Uint8Array(await asked.shift());
    } catch (e) {
      return stop();
    }
    if (run !== image.run) return;
    bytesOf(pointer + at, bytes.length).set(bytes);
    at += bytes.length;
    image.filled = at;
    wasm.tavo_image_filled(at);
    imageWake();
  }
  image.over = true;
  imageWake();
  postMessage({ type: 'held', id, seconds: (performance.now() - t0) / 1000 });
}

// Waits until the image holds the file's bytes up to `end`, or no more of
// it will come.
function imageReady(end) {
  if (image.over || image.filled >= end) return null;
  return new Promise((done) => image.waiting.push({ end, done }));
}

function imageStop() {
  image.run++;
  Object.assign(image, { file: null, filled: 0, over: true });
  imageWake();
}

function bytesOf(pointer, count) {
  return new Uint8Array(wasm.memory.buffer, pointer, count);
}

function stringAt(pointer) {
  if (pointer === 0) return '';
  const memory = new Uint8Array(wasm.memory.buffer);
  let end = pointer;
  while (memory[end] !== 0) end++;
  return utf8.decode(memory.subarray(pointer, end));
}

function report() {
  const words = new Uint32Array(wasm.memory.buffer, wasm.tavo_report(), R.words);
  return {
    words,
    text: (field) => stringAt(words[field]),
  };
}

const imports = {
  env: {
    // Fills the module's memory with the file's bytes from `position`.
    tavo_input(position, pointer, count) {
      try {
        const end = Math.min(file.size, position + count);
        if (end <= position) return 0;
        const taken = ahead.slices.length ? aheadTake(position, pointer, end - position) : 0;
        if (taken > 0) return taken;
        const got = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, end)));
        bytesOf(pointer, got.length).set(got);
        return got.length;
      } catch (e) {
        return -1;
      }
    },
    // Takes expanded bytes: kept for a download, or only counted.
    tavo_output(pointer, count) {
      try {
        if (output.keep) output.parts.push(bytesOf(pointer, count).slice());
        output.bytes += count;
        output.onBytes(output.bytes);
        return 1;
      } catch (e) {
        output.failed = e;
        return 0;  // a write fault: the module reports the member as not written
      }
    },
    // Memory grew: the views above are taken afresh at every call anyway.
    emscripten_notify_memory_growth() {},
  },
  wasi_snapshot_preview1: {
    // The module gave up (an impossible state): the call that led here ends.
    proc_exit(code) {
      throw new Error(`the reader stopped (${code})`);
    },
  },
};

async function load() {
  const response = await fetch('tavo.wasm');
  if (!response.ok) throw new Error(`tavo.wasm: ${response.status}`);
  const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), imports);
  wasm = instance.exports;
  if (wasm._initialize) wasm._initialize();
}

function throttled(post) {
  let last = 0;
  return (force) => {
    const now = performance.now();
    if (force || now - last >= PROGRESS_EVERY) {
      last = now;
      post();
    }
  };
}

// The comment just reported, up to COMMENT_SHOWN characters: a longer one
// is shown by its beginning (the walk passes over the rest).
function commentText(length) {
  let text = '';
  for (;;) {
    const n = wasm.tavo_comment_chunk();
    if (n <= 0) break;
    text += utf8.decode(bytesOf(wasm.tavo_text(), n));
    if (text.length > COMMENT_SHOWN) {
      return { text: text.slice(0, COMMENT_SHOWN), cut: length };
    }
  }
  return { text, cut: 0 };
}

function open(chosen, id, imageLimit) {
  imageStop();
  file = chosen;
  members = [];
  const status = wasm.tavo_open(file.size % 2 ** 32, Math.floor(file.size / 2 ** 32));
  let r = report();
  const head = {
    type: 'opened',
    name: file.name,
    size: file.size,
    found: status === 0,
    readFailed: status === 2,
    kind: r.text(R.kindName),
    start: r.words[R.offset],
    message: r.text(R.message),
  };
  postMessage(head);
  if (status !== 0) return;
  let batch = [];
  const flush = () => {
    if (batch.length) postMessage({ type: 'members', rows: batch });
    batch = [];
  };
  for (;;) {
    const kind = wasm.tavo_next();
    r = report();
    const w = r.words;
    if (kind === EVENT.end) {
      flush();
      postMessage({
        type: 'listed',
        ending: ENDING[w[R.kind]] ?? 'read-failed',
        message: r.text(R.message),
        offset: w[R.offset],
      });
      imageRead(chosen, id, imageLimit);
      return;
    }
    if (kind === EVENT.member) {
      const row = {
        index: members.length,
        offset: w[R.offset],
        name: r.text(R.name),
        method: w[R.method],
        methodName: r.text(R.methodName),
        packed: w[R.packed],
        expanded: w[R.expanded],
        dosDate: w[R.date],
        dosTime: w[R.time],
        date: r.text(R.dateText),
        time: r.text(R.timeText),
        crc: w[R.crc].toString(16).padStart(4, '0'),
        supported: w[R.outcome] !== VERDICT.unsupported,
        unsupported: r.text(R.message),
      };
      members.push(row);
      batch.push(row);
      if (batch.length >= 500) flush();
    } else {
      flush();
      if (kind === EVENT.damage) {
        postMessage({ type: 'damage', offset: w[R.offset], skipped: w[R.skipped], message: r.text(R.message) });
      } else if (kind === EVENT.comment) {
        postMessage({ type: 'comment', member: w[R.memberIndex], ...commentText(w[R.length]) });
      } else if (kind === EVENT.record) {
        postMessage({
          type: 'record', recordType: w[R.recordType], member: w[R.memberIndex], length: w[R.length],
          offset: w[R.offset],
        });
      }
    }
  }
}

// Expands member `index`; gives {ok, message, parts} (parts when kept).
function expand(index, keep, onBytes) {
  const m = members[index];
  output = { keep, parts: [], bytes: 0, onBytes, failed: null };
  const outcome = wasm.tavo_expand(m.offset);
  const r = report();
  const result = {
    ok: outcome === VERDICT.passed,
    unsupported: outcome === VERDICT.unsupported,
    message: r.text(R.message),
    parts: output.parts,
    failed: output.failed,
  };
  output = null;
  return result;
}

async function test() {
  const total = members.reduce((sum, m) => sum + m.expanded, 0);
  let before = 0;
  let current = 0;
  let passed = 0;
  let index = 0;
  const post = throttled(() =>
    postMessage({ type: 'progress', done: before + current, total, member: index, count: members.length }));
  // The members' bytes run from the first header to the last one's data.
  // They come from the image while it is being read; else they are read
  // ahead of the member being expanded.
  const ends = members.map((m) => Math.min(file.size, m.offset + HEADER_ROOM + m.packed));
  const fromImage = image.file === file && !(image.over && image.filled < file.size);
  if (!fromImage) aheadStart(members.length ? Math.min(...members.map((m) => m.offset)) : 0, Math.max(0, ...ends));
  for (; index < members.length; index++) {
    current = 0;
    if (fromImage) {
      const ready = imageReady(ends[index]);
      if (ready) await ready;
    } else {
      await aheadReady(members[index].offset, ends[index]);
    }
    const result = expand(index, false, (bytes) => {
      current = bytes;
      post(false);
    });
    if (result.ok) passed++;
    postMessage({ type: 'verdict', index, ok: result.ok, unsupported: result.unsupported, message: result.message });
    before += members[index].expanded;
    current = 0;
    post(true);
  }
  aheadStop();
  postMessage({ type: 'tested', passed, failed: members.length - passed });
}

function memoryProblem(e) {
  return e instanceof RangeError || /memory|allocation/i.test(String(e && e.message));
}

function save(index, anyway) {
  const m = members[index];
  const post = throttled(() => postMessage({ type: 'progress', done: current, total: m.expanded, member: index, count: 1 }));
  let current = 0;
  try {
    const result = expand(index, true, (bytes) => {
      current = bytes;
      post(false);
    });
    post(true);
    if (result.failed) throw result.failed;
    postMessage({ type: 'verdict', index, ok: result.ok, unsupported: result.unsupported, message: result.message });
    const blob = result.ok || anyway ? new Blob(result.parts, { type: 'application/octet-stream' }) : null;
    postMessage({ type: 'saved', index, ok: result.ok, blob });
  } catch (e) {
    postMessage({ type: 'failed', tooLarge: memoryProblem(e), message: String(e && e.message || e) });
  }
}

// A DOS date and time as the Date a zip entry is stamped with; fields out
// of range are brought into it, as a zip cannot carry them.
function dosStamp(date, time) {
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  return new Date(1980 + (date >> 9), clamp((date >> 5) & 15, 1, 12) - 1, clamp(date & 31, 1, 31),
    clamp(time >> 11, 0, 23), clamp((time >> 5) & 63, 0, 59), clamp((time & 31) * 2, 0, 58));
}

// A name for a file of the zip or a download: the member's name as shown,
// without the characters that would make it a path.
function fileName(name, taken) {
  const base = name.replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').replace(/^\.+$/, '_') || '_';
  let unique = base;
  for (let n = 2; taken && taken.has(unique.toUpperCase()); n++) unique = base.replace(/(\.[^.]*)?$/, `~${n}$1`);
  if (taken) taken.add(unique.toUpperCase());
  return unique;
}

function zipAll(verdicts) {
  const chosen = members.filter((m) => verdicts[m.index] !== false);
  const total = chosen.reduce((sum, m) => sum + m.expanded, 0);
  if (total > ZIP_LIMIT) {
    postMessage({ type: 'failed', tooLarge: true, message: `${total} bytes` });
    return;
  }
  const parts = [];
  let zipError = null;
  const zip = new fflate.Zip((err, chunk) => {
    if (err) zipError = err;
    else parts.push(chunk);
  });
  const left = [];
  const taken = new Set();
  let before = 0;
  let current = 0;
  let index = 0;
  const post = throttled(() => postMessage({ type: 'progress', done: before + current, total, member: index, count: members.length }));
  try {
    for (const m of chosen) {
      index = m.index;
      current = 0;
      const result = expand(m.index, true, (bytes) => {
        current = bytes;
        post(false);
      });
      if (result.failed) throw result.failed;
      postMessage({ type: 'verdict', index: m.index, ok: result.ok, unsupported: result.unsupported, message: result.message });
      if (result.ok) {
        const entry = new fflate.ZipDeflate(fileName(m.name, taken), { level: 6 });
        entry.mtime = dosStamp(m.dosDate, m.dosTime);
        zip.add(entry);
        if (result.parts.length === 0) entry.push(new Uint8Array(0), true);
        result.parts.forEach((part, i) => entry.push(part, i === result.parts.length - 1));
      } else {
        left.push(m);
      }
      before += m.expanded;
      current = 0;
      post(true);
      if (zipError) throw zipError;
    }
    for (const m of members) if (!chosen.includes(m)) left.push(m);
    left.sort((a, b) => a.index - b.index);
    zip.end();
    if (zipError) throw zipError;
    postMessage({ type: 'zipped', blob: new Blob(parts, { type: 'application/zip' }), left: left.map((m) => m.name) });
  } catch (e) {
    postMessage({ type: 'failed', tooLarge: memoryProblem(e), message: String(e && e.message || e) });
  }
}

const ready = load().then(
  () => postMessage({ type: 'ready' }),
  (e) => postMessage({ type: 'fatal', message: String(e && e.message || e) }));

// One message at a time, each to its end: the test waits for the reader
// between members, and a message that came meanwhile waits its turn.
let turns = Promise.resolve();
onmessage = ({ data }) => {
  turns = turns.then(() => take(data));
};

async function take(data) {
  await ready;
  if (!wasm) return;
  try {
    if (data.type === 'open') open(data.file, data.id, data.imageLimit ?? IMAGE_LIMIT);
    else if (data.type === 'test') await test();
    else if (data.type === 'save') save(data.index, data.anyway);
    else if (data.type === 'zip') zipAll(data.verdicts);
  } catch (e) {
    postMessage({ type: 'failed', tooLarge: memoryProblem(e), message: String(e && e.message || e) });
  }
  aheadStop();
  postMessage({ type: 'idle' });
}
