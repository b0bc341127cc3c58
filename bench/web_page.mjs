// The page's side of bench/web.sh: lists and tests each archive in headless
// chromium and prints one line per archive: the seconds from choosing the
// file to its listing; the seconds the page then took to read the file into
// its worker's memory in the background; the median seconds of `rounds`
// tests (click to verdicts) once it is there, as a user who looks at the
// listing for a moment and then tests finds it; the median seconds of
// `rounds` tests clicked the moment the listing shows, each on the file
// chosen afresh, so that the test waits for the reading; and the expanded
// bytes the test checked.
//
//   node bench/web_page.mjs SITE ROUNDS ARCHIVE...
import { serve } from '../web/serve.mjs';
import { launchChromium } from '../web/test/chromium.mjs';

const [site, roundsText, ...archives] = process.argv.slice(2);
const rounds = Number(roundsText);
const { server, url } = await serve(site);
const chromium = await launchChromium();
const median = (times) => {
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
};
try {
  const page = await chromium.browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  // Seconds, in the page, from `start()` to the first status that matches.
  const timed = (pattern) => page.evaluate((source) => new Promise((done) => {
    const status = document.querySelector('#status');
    const t0 = performance.now();
    const seen = new MutationObserver(() => {
      if (new RegExp(source).test(status.textContent)) {
        seen.disconnect();
        done((performance.now() - t0) / 1000);
      }
    });
    seen.observe(status, { childList: true, characterData: true, subtree: true });
    window.start();
  }), pattern);
  // Chooses the file and gives the seconds to its listing; with `test`, the
  // test is clicked as soon as the listing shows.
  const choose = async (archive, test) => {
    await page.evaluate((clickTest) => {
      window.listing = new Promise((done) => {
        const status = document.querySelector('#status');
        const t0 = performance.now();
        const seen = new MutationObserver(() => {
          if (/ members?\.|No archive/.test(status.textContent)) {
            seen.disconnect();
            done((performance.now() - t0) / 1000);
            if (clickTest) document.querySelector('#test').click();
          }
        });
        seen.observe(status, { childList: true, characterData: true, subtree: true });
      });
    }, test);
    await page.waitForFunction(() => !document.querySelector('#file').disabled);
    await page.$eval('#file', (input) => { input.value = ''; });
    const input = await page.$('#file');
    await input.uploadFile(archive);
    return page.evaluate(() => window.listing);
  };
  const passed = async (archive) => {
    const status = await page.$eval('#status', (s) => s.textContent);
    if (!/every CRC matched/.test(status)) throw new Error(`${archive}: ${status}`);
  };
  for (const archive of archives) {
    // From a cold start: the test clicked at the listing, the file's
    // reading included.
    const cold = [];
    for (let r = 0; r < rounds; r++) {
      await page.evaluate(() => {
        window.tested = new Promise((done) => {
          const status = document.querySelector('#status');
          const seen = new MutationObserver(() => {
            if (/^Test of/.test(status.textContent)) {
              seen.disconnect();
              done(performance.now());
            }
          });
          seen.observe(status, { childList: true, characterData: true, subtree: true });
        });
        window.clicked = new Promise((done) => {
          document.querySelector('#test').addEventListener('click', () => done(performance.now()), { once: true });
        });
      });
      await choose(archive, true);
      const [clicked, tested] = await page.evaluate(() => Promise.all([window.clicked, window.tested]));
      cold.push((tested - clicked) / 1000);
      await passed(archive);
    }
    // The file chosen once more, listed, and read into memory.
    const listed = await choose(archive, false);
    const held = await page.waitForFunction(() => document.querySelector('#archive').dataset.held, { timeout: 120000 })
      .then((h) => h.jsonValue()).then(Number);
    const expanded = await page.$$eval('#total-expanded', (c) => Number(c[0].textContent));
    const warm = [];
    for (let r = 0; r < rounds; r++) {
      await page.evaluate(() => { window.start = () => document.querySelector('#test').click(); });
      warm.push(await timed('^Test of'));
      await passed(archive);
    }
    console.log(`${archive} ${listed.toFixed(3)} ${held.toFixed(3)} ${median(warm).toFixed(3)} ${median(cold).toFixed(3)} ${expanded}`);
  }
} finally {
  await chromium.close();
  server.close();
}
