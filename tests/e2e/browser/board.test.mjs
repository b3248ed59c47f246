// The board in a real browser: headless Chromium, driven by playwright-core,
// reads the page, types Japanese into the posting form and pages with the
// two buttons. Runs against BOARD_URL on an empty board (with_board_server.py);
// the tests build on each other and run in file order.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const boardUrl = process.env.BOARD_URL;
const artifacts = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'test-artifacts');
const chromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// What a visitor types into the message box: kanji, kana, half-width
// katakana with voiced marks, a circled digit, a wave dash of code page 932,
// a line break, markup, and characters outside code page 932.
const typedMessage = '漢字かなカナ ｶﾞｷﾞﾊﾟ ①～\n<b>x</b> 〜😀한';
// What the page must show: half-width katakana full-width, the line break a
// <BR>, the markup as text, and the outside characters as themselves (they
// travel as character references).
const shownMessage = '漢字かなカナ ガギパ ①～\n<b>x</b> 〜😀한';

let context;
let page;
let userDataDir;

before(async () => {
  assert.ok(boardUrl, 'BOARD_URL must name the board (run through with_board_server.py)');
  mkdirSync(artifacts, { recursive: true });
  userDataDir = mkdtempSync(join(tmpdir(), 'chat-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumFlags,
    viewport: { width: 1000, height: 900 },
    timeout: 60000,
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(20000);
});

after(async () => {
  await context?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

// The messages on the current page: number, name, address and text as a
// person sees it (BR elements as "\n", white space collapsed), from the DOM.
async function messagesOnPage() {
  return page.evaluate(() => {
    const list = [];
    for (const small of document.querySelectorAll('small')) {
      const heading = /^NO\.(\d+)/.exec(small.textContent);
      if (!heading) continue;
      const link = small.querySelector('a');
      // The text runs, in document order, from the heading to the next rule
      // (the parser moves it into elements of its own around the heading).
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      walker.currentNode = small;
      let node = walker.nextNode();
      while (node && small.contains(node)) node = walker.nextNode();
      let text = '';
      for (let steps = 0; node && node.nodeName !== 'HR' && node.nodeName !== 'FORM' && steps < 10000;
        steps += 1, node = walker.nextNode()) {
        if (node.nodeName === 'BR') text += '\n';
        else if (node.nodeType === Node.TEXT_NODE) text += node.data.replace(/[ \t\r\n]+/g, ' ');
      }
      list.push({
        id: Number(heading[1]),
        name: link.textContent,
        href: link.getAttribute('href'),
        text: text.replace(/ *\n */g, '\n').replace(/^ +| +$/g, ''),
      });
    }
    return list;
  });
}

async function idsOnPage() {
  return (await messagesOnPage()).map((m) => m.id);
}

async function assertReadsAsShiftJis() {
  assert.equal(await page.evaluate(() => document.characterSet), 'Shift_JIS');
  const visible = await page.locator('body').innerText();
  assert.match(visible, /名前：/);
  assert.match(visible, /メールアドレス：/);
  assert.match(visible, /すべての項目が正しく入力されていないと書きこめません/);
  assert.equal(await page.locator('input[name=B1]').getAttribute('value'), '発言する');
}

// Clicks a submit button and waits for the page it brings.
async function clickAndLoad(selector) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click(selector)]);
}

async function postThroughForm(name, address, message) {
  await page.locator('input[name=name]').pressSequentially(name);
  await page.locator('input[name=address]').pressSequentially(address);
  await page.locator('textarea[name=kakikomi]').pressSequentially(message);
  await clickAndLoad('input[name=B1]');
}

test('the board reads as Shift_JIS with its labels right', async () => {
  await page.goto(boardUrl);
  await assertReadsAsShiftJis();
  assert.deepEqual(await idsOnPage(), []);
});

test('a message typed into the form stands first, shown as typed', async () => {
  await postThroughForm('投稿者1', 'p1@example.jp', '最初の発言');
  await postThroughForm('山田 太郎', 'taro@example.jp', typedMessage);
  await assertReadsAsShiftJis();
  const [first, second] = await messagesOnPage();
  assert.deepEqual(first, { id: 2, name: '山田 太郎', href: 'mailto:taro@example.jp', text: shownMessage });
  assert.deepEqual(second, { id: 1, name: '投稿者1', href: 'mailto:p1@example.jp', text: '最初の発言' });
  // The markup is text: no element was made of it.
  assert.equal(await page.locator('body b').count(), 0);
  await page.screenshot({ path: join(artifacts, 'board-after-posting.png'), fullPage: true });
});

test('the two buttons page through 25 messages', async () => {
  for (let n = 3; n <= 25; n += 1) {
    await postThroughForm(`投稿者${n}`, `p${n}@example.jp`, `発言その${n}：ｶﾞ`);
  }
  const newest = (await messagesOnPage())[0];
  assert.deepEqual(newest, { id: 25, name: '投稿者25', href: 'mailto:p25@example.jp', text: '発言その25：ガ' });
  assert.deepEqual(await idsOnPage(), [25, 24, 23, 22, 21, 20, 19, 18, 17, 16]);

  await clickAndLoad('input[name=B3]');
  assert.deepEqual(await idsOnPage(), [15, 14, 13, 12, 11, 10, 9, 8, 7, 6]);

  await clickAndLoad('input[name=B3]');
  assert.deepEqual(await idsOnPage(), [5, 4, 3, 2, 1]);
  assert.equal(await page.locator('input[name=B3]').count(), 0, 'no older page from the oldest');
  assert.equal((await messagesOnPage()).at(-2).text, shownMessage);
  await assertReadsAsShiftJis();
  await page.screenshot({ path: join(artifacts, 'board-oldest-page.png'), fullPage: true });

  await clickAndLoad('input[name=B2]');
  assert.deepEqual(await idsOnPage(), [20, 19, 18, 17, 16, 15, 14, 13, 12, 11]);

  await clickAndLoad('input[name=B2]');
  assert.deepEqual(await idsOnPage(), [25, 24, 23, 22, 21, 20, 19, 18, 17, 16]);
});

// Postings made by hand, not through the form: NUL bytes, ISO-2022-JP escape
// sequences, markup in the query string, and colours. Bytes the browser could
// take as a sign of another encoding must not change how it reads the page.
const hostilePostings = [
  { body: 'name=n09b%00<script>x</script>&address=x@y%00 onfocus=x autofocus%00"&kakikomi=\x00<scr\x00ipt>m</script>&B1=x' },
  { body: 'name=%1B(B autofocus tabindex=1 onfocus=x x=&address=y%1B$B&kakikomi=%1B$B$3$s$K$A$O!"@$3$&B1=x' },
  { body: 'name=n14<&address=x@y&kakikomi=body&B1=x',
    query: '?name=%22%3E%3Cscript%3Ex%3C/script%3E&address=%20onfocus=x%20autofocus' },
  { body: 'name=n15b&address=x@y&kakikomi=m&B1=x&color=9' },
  { body: 'name=n15c&address=x@y&kakikomi=m&B1=x&color=%26H3' },
  { body: 'name=%1B(B autofocus tabindex=1 onfocus=alert(1) x=&address=x%1B$B&kakikomi=alert&B1=x' },
];

test('postings of escape sequences and NUL bytes leave the page Shift_JIS and inert', async () => {
  for (const { body, query = '' } of hostilePostings) {
    const reply = await fetch(boardUrl + query, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: Buffer.from(body, 'latin1'),
    });
    assert.equal(reply.status, 200);
    assert.equal(reply.headers.get('content-type'), 'text/html; charset=Shift_JIS');
    await reply.arrayBuffer();
  }
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  await page.goto(boardUrl);
  await assertReadsAsShiftJis();
  assert.deepEqual(await idsOnPage(), [31, 30, 29, 28, 27, 26, 25, 24, 23, 22]);
  await page.locator('input[name=name]').focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.locator('script').count(), 0, 'no script element was made of a posting');
  assert.equal(await page.locator('[onfocus]').count(), 0, 'no attribute was made of a posting');
  assert.deepEqual(dialogs, []);
  await page.screenshot({ path: join(artifacts, 'board-after-hostile-postings.png'), fullPage: true });
});
