// The page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. It is fed the archives tavo-web-fixtures wrote (and a
// self-extractor made from one by `tavo sfx`), and what it shows, tests,
// downloads and zips is checked against the fixtures' manifest and bytes.
//
//   node web/test/page_test.mjs SITE FIXTURES TOOL ARTIFACTS
//     SITE       the built page (build-web/site)
//     FIXTURES   what tavo-web-fixtures wrote
//     TOOL       the tavo program, to make a self-extractor
//     ARTIFACTS  where the screenshots go
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, ftruncateSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { unzipSync } from 'fflate';
import { serve } from '../serve.mjs';
import { launchChromium } from './chromium.mjs';

const [site, fixtures, tool, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error('usage: node web/test/page_test.mjs SITE FIXTURES TOOL ARTIFACTS');
  process.exit(2);
}
const manifest = JSON.parse(readFileSync(join(fixtures, 'manifest.json'), 'utf8'));
const fixture = (file) => manifest.fixtures.find((f) => f.file === file);
const expectedBytes = (f, k) => readFileSync(join(fixtures, 'expected', f.file, String(k)));

let server;
let url;
let browser;
let page;
let downloads;
let chromium;
const requests = [];

async function launch() {
  downloads = mkdtempSync(join(tmpdir(), 'tavo-downloads-'));
  chromium = await launchChromium({ downloads });
  browser = chromium.browser;
}

async function openPage(width = 1200) {
  page = await browser.newPage();
  await page.setViewport({ width, height: 900 });
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => { throw e; });
  await page.goto(url, { waitUntil: 'load' });
}

// Chooses `path` in the file input and waits for the listing or the message.
async function choose(path) {
  await page.$eval('#status', (s) => { s.textContent = ''; });
  const input = await page.$('#file');
  await input.uploadFile(path);
  await page.waitForFunction(() => {
    const s = document.querySelector('#status').textContent;
    return / members?\.|No archive|could not be read|wrong/.test(s);
  }, { timeout: 30000 });
}

async function rows() {
  return page.$$eval('#members tbody tr', (trs) => trs.map((tr) => ({
    comment: tr.classList.contains('member-comment') ? tr.querySelector('pre').textContent : null,
    cells: [...tr.children].map((c) => c.textContent),
  })));
}

// The member rows with the comment row that follows each.
async function members() {
  const list = [];
  for (const r of await rows()) {
    if (r.comment !== null) list[list.length - 1].comment = r.comment;
    else list.push({ cells: r.cells, comment: null });
  }
  return list;
}

function checkRows(shown, f) {
  assert.equal(shown.length, f.members.length, 'one row per member');
  f.members.forEach((m, k) => {
    const [name, method, packed, expanded, saved, date, time, crc] = shown[k].cells;
    assert.deepEqual({ name, method, packed, expanded, saved, date, time, crc },
      { name: m.name, method: m.method, packed: String(m.packed), expanded: String(m.expanded), saved: m.saved,
        date: m.date, time: m.time, crc: m.crc }, `row ${k}`);
    assert.equal(shown[k].comment, m.comment, `comment of row ${k}`);
  });
}

async function runTest() {
  await page.click('#test');
  await page.waitForFunction(() => /^Test of/.test(document.querySelector('#status').textContent), { timeout: 60000 });
}

function checkVerdicts(shown, f) {
  f.members.forEach((m, k) => {
    const verdict = shown[k].cells[8];
    if (m.verdict === 'ok') assert.equal(verdict, 'ok', `verdict of ${m.name}`);
    else {
      assert.notEqual(verdict, 'ok', `verdict of ${m.name}`);
      assert.ok(verdict.includes(m.reason), `"${verdict}" gives the reason "${m.reason}"`);
    }
  });
}

// Waits for a finished download named `name` (or ending in it), and takes it away.
async function downloaded(name) {
  for (let i = 0; i < 300; i++) {
    const done = readdirSync(downloads).filter((n) => !n.endsWith('.crdownload'));
    const hit = done.find((n) => n === name);
    if (hit) {
      const path = join(downloads, hit);
      // The file is complete once its size stays put.
      const size = statSync(path).size;
      await new Promise((ok) => setTimeout(ok, 50));
      if (statSync(path).size === size && !existsSync(`${path}.crdownload`)) {
        const bytes = readFileSync(path);
        rmSync(path);
        return bytes;
      }
    }
    await new Promise((ok) => setTimeout(ok, 50));
  }
  throw new Error(`no download named ${name}; have ${readdirSync(downloads).join(', ')}`);
}

// The entries of a zip's central directory: names and DOS dates and times.
function zipDirectory(zip) {
  let end = zip.length - 22;
  while (end >= 0 && zip.readUInt32LE(end) !== 0x06054b50) end--;
  assert.ok(end >= 0, 'the zip has an end record');
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.equal(zip.readUInt32LE(at), 0x02014b50);
    const time = zip.readUInt16LE(at + 12);
    const date = zip.readUInt16LE(at + 14);
    const nameLength = zip.readUInt16LE(at + 28);
    const extra = zip.readUInt16LE(at + 30);
    const note = zip.readUInt16LE(at + 32);
    entries.push({ name: zip.subarray(at + 46, at + 46 + nameLength).toString('utf8'), date, time });
    at += 46 + nameLength + extra + note;
  }
  return entries;
}

before(async () => {
  ({ server, url } = await serve(site));
  await launch();
});

after(async () => {
  await chromium?.close();
  server?.close();
  if (downloads) rmSync(downloads, { recursive: true, force: true });
});

describe('listing', () => {
  it('shows every method, the sizes, dates and CRCs, and the comments as text', async () => {
    await openPage();
    const f = fixture('methods.tav');
    await choose(join(fixtures, f.file));
    checkRows(await members(), f);
    assert.equal(await page.$eval('#archive-comment pre', (p) => p.textContent), f.comment);
    const records = await page.$$eval('#records li', (l) => l.map((x) => x.textContent));
    assert.deepEqual(records, f.records.map((r) =>
      `A record of type ${r.type} for member ${r.member}, ${r.length} bytes, at offset ${r.offset}: not shown by this page.`));
    // Markup in comments stays text: no element was made from it.
    assert.equal(await page.$$eval('#archive b, #archive img', (e) => e.length), 0);
    const totals = await page.$$eval('#members tfoot tr > *', (c) => c.map((x) => x.textContent));
    assert.equal(totals[0], `${f.members.length} members`);
    assert.equal(totals[1], String(f.members.reduce((s, m) => s + m.packed, 0)));
    assert.equal(totals[2], String(f.members.reduce((s, m) => s + m.expanded, 0)));
    await page.screenshot({ path: join(artifacts, 'listing.png'), fullPage: true });
    // The picture for docs/: the archive's part of the page, after a test.
    await runTest();
    const part = await page.$('#archive');
    await page.setViewport({ width: 1100, height: 900 });
    await part.screenshot({ path: join(artifacts, 'docs-listing.png') });
    await page.setViewport({ width: 1200, height: 900 });
  });

  it('takes a file dropped on the page', async () => {
    const f = fixture('damaged.tav');
    const bytes = readFileSync(join(fixtures, f.file)).toString('base64');
    await page.$eval('#status', (s) => { s.textContent = ''; });
    await page.evaluate((name, base64) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([data], name));
      document.querySelector('#drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, f.file, bytes);
    await page.waitForFunction(() => / members?\./.test(document.querySelector('#status').textContent));
    checkRows(await members(), f);
  });

  it('finds the archive in a self-extractor of ours, a DOS-made one, and inside other bytes', async () => {
    const archive = join(fixtures, 'sfx-input.tav');
    const sfx = join(fixtures, 'app-sfx');
    execFileSync(tool, ['sfx', archive, '-o', sfx]);
    const cases = [
      { path: sfx, f: { ...fixture('methods.tav'), start: statSync(sfx).size - statSync(archive).size }, says: /self-extractor made by tavo; its archive starts at offset (\d+)/ },
      // Signed: the certificate table behind the archive is no damage.
      { path: join(fixtures, 'signed.exe'), f: fixture('signed.exe'), says: /self-extractor made by tavo; its archive starts at offset (\d+)/, clean: true },
      { path: join(fixtures, 'dosmade.exe'), f: fixture('dosmade.exe'), says: /MS-DOS self-extractor; its archive starts at offset (\d+)/ },
      { path: join(fixtures, 'inside.bin'), f: fixture('inside.bin'), says: /archive inside, at offset (\d+)/ },
    ];
    for (const { path, f, says, clean } of cases) {
      await choose(path);
      const where = await page.$eval('#where', (p) => p.textContent);
      const found = where.match(says);
      assert.ok(found, `"${where}" for ${path}`);
      assert.equal(Number(found[1]), f.start);
      checkRows(await members(), f);
      if (clean) assert.deepEqual(await page.$$eval('#damage li', (l) => l.map((x) => x.textContent)), [], path);
    }
    const notes = await page.$eval('#notes', (n) => n.textContent);
    assert.match(notes, /found one by scanning at offset 7777/);
  });

  it('lists damage passed over with where it was, and names an unsupported method', async () => {
    const f = fixture('damaged.tav');
    await choose(join(fixtures, f.file));
    checkRows(await members(), f);
    const damage = await page.$$eval('#damage li', (l) => l.map((x) => x.textContent));
    assert.deepEqual(damage, f.damage.map((d) => `At offset ${d.offset}: Warning!  Encountered bad archive header!${d.skipped ? ` Skipped ${d.skipped} bytes.` : ''}`));
    assert.match(await page.$eval('#notes', (n) => n.textContent), /ODD\.BIN: storage method 5 not supported/);
  });

  it('says so for a file without an archive, a cut-off archive, and one past 4 GiB', async () => {
    await choose(join(fixtures, 'noarchive.txt'));
    assert.match(await page.$eval('#status', (s) => s.textContent), /No archive found in noarchive\.txt/);
    assert.equal(await page.$eval('#archive', (a) => a.hidden), true);

    const cut = fixture('cutoff.tav');
    await choose(join(fixtures, cut.file));
    checkRows(await members(), cut);
    assert.match(await page.$eval('#notes', (n) => n.textContent), /cut off/);

    // 5 GiB, nearly all of it a hole: the large archive, the end of its
    // records, then nothing.
    const huge = join(fixtures, 'huge.tav');
    const large = readFileSync(join(fixtures, 'large.tav'));
    const fd = openSync(huge, 'w');
    writeSync(fd, large);
    writeSync(fd, Buffer.from([0xfe, 0, 0, 0, 0, 0, 0, 0]));
    ftruncateSync(fd, 5 * 2 ** 30);
    closeSync(fd);
    try {
      await choose(huge);
      assert.match(await page.$eval('#notes', (n) => n.textContent), /only its first 4 GiB are read/);
      checkRows(await members(), fixture('large.tav'));
    } finally {
      rmSync(huge);
    }
  });
});

describe('test', () => {
  it('marks each row ok or damaged with the reason', async () => {
    for (const file of ['methods.tav', 'damaged.tav', 'cutoff.tav']) {
      const f = fixture(file);
      await choose(join(fixtures, f.file));
      await runTest();
      checkVerdicts(await members(), f);
    }
  });

  it('moves its bar while a large archive is tested', async () => {
    const f = fixture('large.tav');
    await choose(join(fixtures, f.file));
    await page.evaluate(() => {
      window.seen = [];
      const bar = document.querySelector('#progress');
      new MutationObserver(() => window.seen.push(bar.value / bar.max)).observe(bar, { attributes: true });
    });
    await runTest();
    const seen = await page.evaluate(() => window.seen);
    const between = new Set(seen.filter((v) => v > 0 && v < 1));
    assert.ok(between.size >= 3, `the bar stood at ${[...between].join(', ')} on the way`);
    checkVerdicts(await members(), f);
  });

  it('gives the same verdicts and bytes from the file read into memory and from the file read in slices', async () => {
    const f = fixture('damaged.tav');
    const ok = f.members.findIndex((m) => m.verdict === 'ok');
    // ?memory=0 keeps the file out of the worker's memory; by default it is
    // read in once listed.
    for (const query of ['?memory=0', '']) {
      await page.goto(new URL(query, url).href, { waitUntil: 'load' });
      await choose(join(fixtures, f.file));
      if (query === '') await page.waitForFunction(() => document.querySelector('#archive').dataset.held !== undefined);
      await runTest();
      checkVerdicts(await members(), f);
      const button = (await page.$$('#members tbody tr:not(.member-comment)'))[ok];
      await (await button.$('td.file button')).click();
      assert.ok((await downloaded(f.members[ok].name)).equals(expectedBytes(f, ok)), `bytes of ${f.members[ok].name} ${query}`);
      const held = await page.$eval('#archive', (a) => a.dataset.held);
      assert.equal(held === undefined, query !== '', `the file held in memory ${query}`);
    }
  });
});

describe('downloads', () => {
  it('gives each member that passed with its bytes, a damaged one only when asked', async () => {
    const f = fixture('methods.tav');
    await choose(join(fixtures, f.file));
    const buttons = await page.$$('#members tbody tr:not(.member-comment) td.file button');
    assert.equal(buttons.length, f.members.length);
    for (let k = 0; k < f.members.length; k++) {
      await buttons[k].click();
      const bytes = await downloaded(f.members[k].name);
      assert.ok(bytes.equals(expectedBytes(f, k)), `bytes of ${f.members[k].name}`);
      await page.waitForFunction(() => !document.querySelector('#test').disabled);
    }

    // A damaged member is saved only when asked for, then as it came out.
    const d = fixture('damaged.tav');
    await choose(join(fixtures, d.file));
    const wrong = d.members.findIndex((m) => m.name === 'BADCRC.TXT');
    const button = async () => (await page.$$('#members tbody tr:not(.member-comment)'))[wrong].$('td.file button');
    await (await button()).click();
    await page.waitForFunction(() => /was not saved/.test(document.querySelector('#status').textContent));
    assert.equal(readdirSync(downloads).length, 0, 'nothing saved for a damaged member');
    const anyway = await button();
    assert.equal(await anyway.evaluate((b) => b.textContent), 'Download anyway');
    await anyway.click();
    const bytes = await downloaded('BADCRC.TXT');
    assert.equal(await page.$eval('#status', (s) => s.textContent), 'BADCRC.TXT saved as it came out, damaged.');
    assert.ok(bytes.equals(expectedBytes(d, wrong)), 'the bytes as they came out');
  });

  it('zips every member that passed, with names, dates and bytes', async () => {
    for (const file of ['methods.tav', 'damaged.tav']) {
      const f = fixture(file);
      await choose(join(fixtures, f.file));
      await page.click('#zip');
      const zip = await downloaded(`${file.replace(/\.[^.]*$/, '')}.zip`);
      const passed = f.members.map((m, k) => ({ m, k })).filter(({ m }) => m.verdict === 'ok');
      const entries = zipDirectory(zip);
      assert.deepEqual(entries.map((e) => e.name), passed.map(({ m }) => m.name));
      for (const [i, { m }] of passed.entries()) {
        assert.equal(entries[i].date, m.dosDate, `date of ${m.name}`);
        assert.equal(entries[i].time, m.dosTime, `time of ${m.name}`);
      }
      const contents = unzipSync(new Uint8Array(zip));
      for (const { m, k } of passed) assert.ok(Buffer.from(contents[m.name]).equals(expectedBytes(f, k)), `bytes of ${m.name}`);
      if (passed.length < f.members.length) {
        assert.match(await page.$eval('#status', (s) => s.textContent), /without the members that are damaged or not expandable: BROKEN\.DAT, ODD\.BIN, BADCRC\.TXT\./);
      }
    }
  });
});

describe('reach', () => {
  it('is used by keyboard: every control is labelled and reached with Tab', async () => {
    await openPage();
    const f = fixture('damaged.tav');
    await choose(join(fixtures, f.file));
    const unnamed = await page.$$eval('button, input', (all) => all.filter((e) => {
      const label = e.labels?.[0]?.textContent || e.getAttribute('aria-label') || e.textContent;
      return !label.trim();
    }).length);
    assert.equal(unnamed, 0, 'every control has a name');
    assert.equal(await page.$$eval('#members caption, #members thead th[scope=col]', (e) => e.length), 11);
    // Tab from the file input reaches the Test button; Enter runs it.
    await page.focus('#file');
    let focused = '';
    for (let i = 0; i < 5 && focused !== 'test'; i++) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement.id);
    }
    assert.equal(focused, 'test');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /^Test of/.test(document.querySelector('#status').textContent));
    checkVerdicts(await members(), f);
  });

  it('fits a phone\'s width', async () => {
    await openPage(375);
    await choose(join(fixtures, 'methods.tav'));
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 375, `the page is ${width} px wide`);
    await page.screenshot({ path: join(artifacts, 'listing-phone.png'), fullPage: true });
  });

  it('says what to do where the browser will not run it from a file', async () => {
    page = await browser.newPage();
    await page.goto(pathToFileURL(resolve(site, 'index.html')).href, { waitUntil: 'load' });
    // Chromium runs no module script from file://: the hint stays.
    const hint = await page.$eval('#no-module', (p) => p.textContent);
    assert.match(hint, /serve this folder/);
  });

  it('asks for nothing but the page\'s own files', () => {
    const foreign = requests.filter((r) => !r.startsWith(url) && !r.startsWith('blob:') && !r.startsWith('data:'));
    assert.deepEqual(foreign, []);
  });
});
