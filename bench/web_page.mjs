// The page's side of bench/web.sh: lists and tests each archive in headless
// chromium, `rounds` times, and prints one line per archive: the seconds
// from choosing the file to its listing, and the median seconds of a test
// (click to verdicts), with the expanded bytes the test checked.
//
//   node bench/web_page.mjs SITE ROUNDS ARCHIVE...
import { serve } from '../web/serve.mjs';
import { launchChromium } from '../web/test/chromium.mjs';

const [site, roundsText, ...archives] = process.argv.slice(2);
const rounds = Number(roundsText);
const { server, url } = await serve(site);
const chromium = await launchChromium();
try {
  const page = await chromium.browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  // Times, in the page, from `start()` to the first status that matches.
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
  for (const archive of archives) {
    await page.evaluate(() => { window.start = () => {}; });
    const input = await page.$('#file');
    const listing = page.evaluate(() => new Promise((done) => {
      const status = document.querySelector('#status');
      const t0 = performance.now();
      const seen = new MutationObserver(() => {
        if (/ members?\.|No archive/.test(status.textContent)) {
          seen.disconnect();
          done((performance.now() - t0) / 1000);
        }
      });
      seen.observe(status, { childList: true, characterData: true, subtree: true });
    }));
    await input.uploadFile(archive);
    const listed = await listing;
    const expanded = await page.$$eval('#total-expanded', (c) => Number(c[0].textContent));
    const tests = [];
    for (let r = 0; r < rounds; r++) {
      await page.evaluate(() => { window.start = () => document.querySelector('#test').click(); });
      tests.push(await timed('^Test of'));
      const status = await page.$eval('#status', (s) => s.textContent);
      if (!/every CRC matched/.test(status)) throw new Error(`${archive}: ${status}`);
    }
    tests.sort((a, b) => a - b);
    console.log(`${archive} ${listed.toFixed(3)} ${tests[Math.floor(tests.length / 2)].toFixed(3)} ${expanded}`);
  }
} finally {
  await chromium.close();
  server.close();
}
