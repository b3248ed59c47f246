// Postings that another site makes a visitor's browser send: a page on
// another origin (http://localhost:PORT, another site than the board's
// 127.0.0.1) posts to the board by an image (GET with the fields in the query
// string) and by a form that submits itself (POST). The board stores
// neither, while its own form still posts. Runs against BOARD_URL on an empty
// board (with_board_server.py), with the posting rules at their defaults for
// cross-site postings.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { boardUrl, launchBoardBrowser, setPostingRules } from './board_browser.mjs';

let page;
let closeBrowser;
let elsewhere;
let elsewhereUrl;

// The other site's page: an image and a self-submitting form aimed at the board.
function attackPage() {
  const query = 'name=img&address=img%40example.jp&kakikomi=cross-site-image&B1=x';
  return `<!DOCTYPE html><html><body>
<img id=shot src="${boardUrl}?${query}">
<form id=form method=POST action="${boardUrl}">
<input name=name value=form><input name=address value="form@example.jp">
<input name=kakikomi value="cross-site-form"><input name=B1 value=x>
</form>
<script>
document.getElementById('shot').addEventListener('error', () => document.title = 'image done');
document.getElementById('shot').addEventListener('load', () => document.title = 'image done');
</script>
</body></html>`;
}

before(async () => {
  setPostingRules('interval=off');
  elsewhere = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(attackPage());
  });
  await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
  elsewhereUrl = `http://localhost:${elsewhere.address().port}/`;
  ({ page, close: closeBrowser } = await launchBoardBrowser());
});

after(async () => {
  await closeBrowser?.();
  await new Promise((resolve) => elsewhere?.close(resolve));
});

async function visitTheOtherSite() {
  await page.goto(elsewhereUrl);
  await page.waitForFunction(() => document.title === 'image done');
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.evaluate(() => document.getElementById('form').submit())]);
}

async function textsOnBoard() {
  await page.goto(boardUrl);
  return page.locator('body').innerText();
}

test('an image and a form on another site store nothing', async () => {
  await visitTheOtherSite();
  // The form's answer is the board's refusal.
  assert.match(await page.locator('body').innerText(), /ほかのサイトのページから送られた投稿は受け付けません/);
  const board = await textsOnBoard();
  assert.doesNotMatch(board, /cross-site-image/);
  assert.doesNotMatch(board, /cross-site-form/);
});

test("the board's own form still posts", async () => {
  await page.goto(boardUrl);
  await page.locator('input[name=name]').pressSequentially('本人');
  await page.locator('input[name=address]').pressSequentially('me@example.jp');
  await page.locator('textarea[name=kakikomi]').pressSequentially('同じサイトからの発言');
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('input[name=B1]')]);
  assert.match(await textsOnBoard(), /同じサイトからの発言/);
});

test('with the cross-site rule off, the same page posts both: the rule is what refused them', async () => {
  setPostingRules('cross-site=off');
  try {
    await visitTheOtherSite();
    const board = await textsOnBoard();
    assert.match(board, /cross-site-image/);
    assert.match(board, /cross-site-form/);
  } finally {
    setPostingRules('cross-site=default');
  }
});
