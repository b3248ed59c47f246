// Postings made by hand, not through the form, on an empty board: NUL bytes,
// ISO-2022-JP escape sequences, markup in the query string, and colours.
// Left to guess the encoding, Chromium reads a board holding exactly these as
// windows-1252; with the charset in the header it must read Shift_JIS, and
// none of the texts may become markup. Runs against BOARD_URL on an empty
// board (with_board_server.py), in a server of its own.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertReadsAsShiftJis, boardUrl, launchBoardBrowser, setPostingRules } from './board_browser.mjs';

const hostilePostings = [
  { body: 'name=n09b%00<script>x</script>&address=x@y%00 onfocus=x autofocus%00"&kakikomi=\x00<scr\x00ipt>m</script>&B1=x' },
  { body: 'name=%1B(B autofocus tabindex=1 onfocus=x x=&address=y%1B$B&kakikomi=%1B$B$3$s$K$A$O!"@$3$&B1=x' },
  { body: 'name=n14<&address=x@y&kakikomi=body&B1=x',
    query: '?name=%22%3E%3Cscript%3Ex%3C/script%3E&address=%20onfocus=x%20autofocus' },
  { body: 'name=n15b&address=x@y&kakikomi=m&B1=x&color=9' },
  { body: 'name=n15c&address=x@y&kakikomi=m&B1=x&color=%26H3' },
];
// Read as ISO-2022-JP, its escapes would swallow the board's own ">" and put
// the attributes inside the mail link.
const alertPosting = { body: 'name=%1B(B autofocus tabindex=1 onfocus=alert(1) x=&address=x%1B$B&kakikomi=alert&B1=x' };

let page;
let closeBrowser;
const dialogs = [];

before(async () => {
  // Hand-made names longer than the form lets a browser send.
  setPostingRules('name-length=off', 'interval=off');
  ({ page, close: closeBrowser } = await launchBoardBrowser());
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
});

after(async () => {
  await closeBrowser?.();
});

async function post({ body, query = '' }) {
  const reply = await fetch(boardUrl + query, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: Buffer.from(body, 'latin1'),
  });
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.get('content-type'), 'text/html; charset=Shift_JIS');
  await reply.arrayBuffer();
}

async function assertInert() {
  await page.locator('input[name=name]').focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.locator('script').count(), 0, 'no script element was made of a posting');
  assert.equal(await page.locator('[onfocus], [autofocus]').count(), 0, 'no attribute was made of a posting');
  assert.deepEqual(dialogs, []);
}

test('five hand-made postings leave the board Shift_JIS', async () => {
  for (const posting of hostilePostings) {
    await post(posting);
    await page.goto(boardUrl);
    await assertReadsAsShiftJis(page);
  }
  await assertInert();
  await page.screenshot({ path: join(artifacts, 'board-after-hand-made-postings.png'), fullPage: true });
});

test('attributes hidden in ISO-2022-JP escapes stay text', async () => {
  await post(alertPosting);
  await page.goto(boardUrl);
  await assertReadsAsShiftJis(page);
  await assertInert();
  const names = await page.locator('small a').allTextContents();
  assert.ok(names[0].includes('onfocus=alert(1)'), names[0]);
});
