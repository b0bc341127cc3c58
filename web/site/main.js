// The page: the file chosen or dropped goes to the worker, and what the
// worker reports is shown. Every text from the archive is set as text
// (textContent), never as markup.
import { savedText, describeKind, describeEnding, describeDamage, describeRecord, commentCut, sizeText } from './words.js';

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), drop: $('drop'), status: $('status'),
  archive: $('archive'), title: $('archive-title'), where: $('where'), notes: $('notes'),
  comment: $('archive-comment'), test: $('test'), zip: $('zip'),
  progressBox: $('progress-box'), progress: $('progress'), progressLabel: $('progress-label'), progressText: $('progress-text'),
  body: document.querySelector('#members tbody'),
  totalCount: $('total-count'), totalPacked: $('total-packed'), totalExpanded: $('total-expanded'),
  totalSaved: $('total-saved'), totalVerdict: $('total-verdict'),
  damage: $('damage'), records: $('records'),
};
$('no-module').remove();

const worker = new Worker('worker.js');
let rows = [];        // per member: {m, tr, verdictCell, fileCell, commentRow, ok}
let archiveName = '';
let busy = false;
let opened = 0;  // which file the worker's reports are for
// index.html?memory=N: the worker reads files of up to N MiB into its memory
// (0: none; each action then reads the file in slices); else its own limit.
const memory = Number.parseFloat(new URLSearchParams(location.search).get('memory'));
const imageLimit = memory >= 0 ? Math.min(memory, 2047) * 2 ** 20 : undefined;

function setStatus(text, problem = false) {
  ui.status.textContent = text;
  ui.status.classList.toggle('problem', problem);
}

function note(text, problem = false) {
  const li = document.createElement('li');
  li.textContent = text;
  if (problem) li.className = 'problem';
  ui.notes.append(li);
}

function setBusy(on, label) {
  busy = on;
  ui.test.disabled = on || rows.length === 0;
  ui.zip.disabled = on || rows.length === 0;
  for (const r of rows) for (const b of r.fileCell.querySelectorAll('button')) b.disabled = on;
  ui.file.disabled = on;
  ui.progressBox.hidden = !on;
  if (on) {
    ui.progressLabel.textContent = label;
    ui.progress.value = 0;
    ui.progressText.textContent = '';
  }
}

function cell(tr, text, className, label) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  if (label) td.dataset.label = label;
  tr.append(td);
  return td;
}

function reset(name) {
  rows = [];
  archiveName = name;
  ui.body.replaceChildren();
  ui.notes.replaceChildren();
  ui.where.textContent = '';
  ui.comment.hidden = true;
  ui.comment.querySelector('pre').textContent = '';
  for (const section of [ui.damage, ui.records]) {
    section.hidden = true;
    section.querySelector('ul').replaceChildren();
  }
  for (const t of [ui.totalCount, ui.totalPacked, ui.totalExpanded, ui.totalSaved, ui.totalVerdict]) t.textContent = '';
  delete ui.archive.dataset.held;
  ui.archive.hidden = true;
}

function choose(file) {
  if (!file || busy) return;
  reset(file.name);
  setStatus(`Reading ${file.name}…`);
  // The worker takes messages in order, once its module is loaded.
  worker.postMessage({ type: 'open', file, id: ++opened, imageLimit });
  busy = true;
}

function fileButtons(r) {
  r.fileCell.replaceChildren();
  const save = document.createElement('button');
  save.type = 'button';
  save.className = 'secondary';
  save.textContent = r.ok === false ? 'Download anyway' : 'Download';
  save.setAttribute('aria-label', `${save.textContent} ${r.m.name}${r.ok === false ? ' (damaged)' : ''}`);
  save.addEventListener('click', () => {
    if (busy) return;
    setBusy(true, `Expanding ${r.m.name}`);
    worker.postMessage({ type: 'save', index: r.m.index, anyway: r.ok === false });
  });
  save.disabled = busy;
  r.fileCell.append(save);
}

function addMember(m) {
  const tr = document.createElement('tr');
  tr.dataset.index = m.index;
  const name = document.createElement('th');
  name.scope = 'row';
  name.className = 'name';
  name.textContent = m.name;
  tr.append(name);
  cell(tr, `${m.method} ${m.methodName}`, 'method', 'Method');
  cell(tr, String(m.packed), 'num packed', 'Packed');
  cell(tr, String(m.expanded), 'num expanded', 'Expanded');
  cell(tr, savedText(m.packed, m.expanded), 'num saved', 'Saved');
  cell(tr, m.date, 'date', 'Date');
  cell(tr, m.time, 'time', 'Time');
  cell(tr, m.crc, 'crc', 'CRC');
  const verdictCell = cell(tr, m.supported ? 'not tested' : m.unsupported, m.supported ? 'verdict' : 'verdict verdict-bad', 'Test');
  const fileCell = cell(tr, '', 'file', 'File');
  ui.body.append(tr);
  const r = { m, tr, verdictCell, fileCell, commentRow: null, ok: m.supported ? null : false };
  rows.push(r);
  if (m.supported) fileButtons(r);
  return r;
}

function showComment(member, text) {
  if (member === 0) {
    ui.comment.hidden = false;
    ui.comment.querySelector('pre').textContent = text;
    return;
  }
  const r = rows[member - 1];
  if (!r) return;
  const tr = document.createElement('tr');
  tr.className = 'member-comment';
  const td = document.createElement('td');
  td.colSpan = 10;
  const label = document.createElement('span');
  label.className = 'visually-hidden';
  label.textContent = `Comment on ${r.m.name}:`;
  const pre = document.createElement('pre');
  pre.textContent = text;
  td.append(label, pre);
  tr.append(td);
  r.tr.after(tr);
  r.commentRow = tr;
}

function setVerdict(index, ok, unsupported, message) {
  const r = rows[index];
  if (!r) return;
  r.ok = ok;
  r.verdictCell.textContent = ok ? 'ok' : unsupported ? message : `damaged: ${message}`;
  r.verdictCell.className = `verdict ${ok ? 'verdict-ok' : 'verdict-bad'}`;
  if (r.m.supported) fileButtons(r);
}

function totals() {
  let packed = 0;
  let expanded = 0;
  for (const r of rows) {
    packed += r.m.packed;
    expanded += r.m.expanded;
  }
  ui.totalCount.textContent = rows.length === 1 ? '1 member' : `${rows.length} members`;
  ui.totalPacked.textContent = String(packed);
  ui.totalExpanded.textContent = String(expanded);
  ui.totalSaved.textContent = savedText(packed, expanded);
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function downloadName(name) {
  return name.replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').replace(/^\.+$/, '_') || '_';
}

const handlers = {
  ready() {},
  fatal({ message }) {
    setStatus(`The page could not start its reader: ${message}`, true);
  },
  opened(d) {
    ui.title.textContent = d.name;
    if (!d.found) {
      busy = false;
      setStatus(d.readFailed ? `${d.name} could not be read: ${d.message}` :
        `No archive found in ${d.name}: it is neither an archive nor a self-extractor, and no archive was found inside it.`, true);
      return;
    }
    ui.archive.hidden = false;
    ui.where.textContent = describeKind(d.kind, d.start, d.size);
    if (d.kind === 'scanned') note(`No archive where one is expected; found one by scanning at offset ${d.start}.`);
    if (d.size > 2 ** 32 - 1) note(`${d.name} is ${sizeText(d.size)}: archive positions are 32-bit, so only its first 4 GiB are read.`, true);
  },
  members({ rows: batch }) {
    for (const m of batch) addMember(m);
    totals();
  },
  comment({ member, text, cut }) {
    showComment(member, cut ? `${text}\n[…] ${commentCut(cut)}` : text);
  },
  damage(d) {
    ui.damage.hidden = false;
    const li = document.createElement('li');
    li.textContent = describeDamage(d);
    ui.damage.querySelector('ul').append(li);
  },
  record(d) {
    ui.records.hidden = false;
    const li = document.createElement('li');
    li.textContent = describeRecord(d);
    ui.records.querySelector('ul').append(li);
  },
  listed(d) {
    totals();
    const ending = describeEnding(d);
    if (ending) note(ending, true);
    for (const r of rows) if (!r.m.supported) note(`${r.m.name}: ${r.m.unsupported}.`, true);
    const damaged = ui.damage.hidden ? '' : ' Damage was passed over: see below.';
    setStatus(`${archiveName}: ${rows.length === 1 ? '1 member' : `${rows.length} members`}.${damaged}`);
    busy = false;
    setBusy(false);
    ui.title.focus?.();
  },
  // The whole file is in the worker's memory now, read in this many
  // seconds (bench/web_page.mjs waits for it).
  held({ id, seconds }) {
    if (id === opened) ui.archive.dataset.held = seconds.toFixed(3);
  },
  progress({ done, total, member, count }) {
    ui.progress.max = Math.max(total, 1);
    ui.progress.value = done;
    const percent = total ? Math.floor((100 * done) / total) : 100;
    const r = rows[member];
    ui.progressText.textContent = `${percent}%${count > 1 && r ? ` — ${member + 1} of ${count}: ${r.m.name}` : ''}`;
  },
  verdict({ index, ok, unsupported, message }) {
    setVerdict(index, ok, unsupported, message);
  },
  tested({ passed, failed }) {
    const text = failed === 0 ? `All ${passed} members passed: every CRC matched.` :
      `${passed} passed, ${failed} damaged or not expandable.`;
    ui.totalVerdict.textContent = text;
    setStatus(`Test of ${archiveName}: ${text}`, failed !== 0);
  },
  saved({ index, ok, blob }) {
    const r = rows[index];
    if (blob) {
      download(blob, downloadName(r.m.name));
      setStatus(ok ? `${r.m.name} saved.` : `${r.m.name} saved as it came out, damaged.`, !ok);
    } else {
      setStatus(`${r.m.name} is damaged and was not saved; choose “Download anyway” to take it as it comes out.`, true);
    }
  },
  zipped({ blob, left }) {
    download(blob, `${downloadName(archiveName.replace(/\.[^.]*$/, '') || 'archive')}.zip`);
    setStatus(left.length ? `Zip saved without the members that are damaged or not expandable: ${left.join(', ')}.` :
      'Zip saved with every member.', left.length !== 0);
  },
  failed({ tooLarge, message }) {
    setStatus(tooLarge ? `Too large for this browser's memory (${message}): download the members one by one.` :
      `Something went wrong: ${message}`, true);
  },
  idle() {
    if (ui.archive.hidden) busy = false;
    else setBusy(false);
  },
};

worker.onmessage = ({ data }) => handlers[data.type]?.(data);
worker.onerror = (e) => {
  e.preventDefault();
  setStatus(`The reader stopped: ${e.message || 'this browser refused to start it'}`, true);
};

ui.file.addEventListener('change', () => choose(ui.file.files[0]));
ui.test.addEventListener('click', () => {
  if (busy || rows.length === 0) return;
  for (const r of rows) if (r.m.supported) { r.verdictCell.textContent = 'testing…'; r.verdictCell.className = 'verdict'; }
  setBusy(true, 'Testing every member');
  worker.postMessage({ type: 'test' });
});
ui.zip.addEventListener('click', () => {
  if (busy || rows.length === 0) return;
  setBusy(true, 'Making the zip');
  worker.postMessage({ type: 'zip', verdicts: rows.map((r) => r.ok) });
});
for (const type of ['dragenter', 'dragover']) {
  ui.drop.addEventListener(type, (e) => {
    e.preventDefault();
    ui.drop.classList.add('over');
  });
}
for (const type of ['dragleave', 'drop']) ui.drop.addEventListener(type, () => ui.drop.classList.remove('over'));
ui.drop.addEventListener('drop', (e) => {
  e.preventDefault();
  choose(e.dataTransfer.files[0]);
});
// A file dropped anywhere else on the page is taken too, not opened by the browser.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => {
  e.preventDefault();
  if (!ui.drop.contains(e.target)) choose(e.dataTransfer.files[0]);
});
