// The board in a real browser: headless Chromium, driven by playwright-core,
// reads the page, types Japanese into the posting form and pages with the
// two buttons. Runs against BOARD_URL on an empty board (with_board_server.py);
// the tests build on each other and run in file order.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertReadsAsShiftJis as assertPageReadsAsShiftJis, boardUrl, launchBoardBrowser, setPostingRules } from './board_browser.mjs';

// What a visitor types into the message box: kanji, kana, half-width
// katakana with voiced marks, a circled digit, a wave dash of code page 932,
// a line break, markup, and characters outside code page 932.
const typedMessage = '漢字かなカナ ｶﾞｷﾞﾊﾟ ①～\n<b>x</b> 〜😀한';
// What the page must show: half-width katakana full-width, the line break a
// <BR>, the markup as text, and the outside characters as themselves (they
// travel as character references).
const shownMessage = '漢字かなカナ ガギパ ①～\n<b>x</b> 〜😀한';

let page;
let closeBrowser;

before(async () => {
  setPostingRules('interval=off');
  ({ page, close: closeBrowser } = await launchBoardBrowser());
});

after(async () => {
  await closeBrowser?.();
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
  await assertPageReadsAsShiftJis(page);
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

