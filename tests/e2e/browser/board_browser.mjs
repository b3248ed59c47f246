// Headless Chromium on the board: one launch with the flags this machine
// needs and a fresh profile, and the check that a page reads as Shift_JIS.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const boardUrl = process.env.BOARD_URL;
export const artifacts = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'test-artifacts');
const chromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Sets posting rules of the board's store (BOARD_STORE) with chat-admin of
// the build under test: setPostingRules('name-length=off'). Every suite here
// turns the interval per address off: Chromium reaches a server on the
// loopback device from 127.0.0.1 alone (the kernel's source for all of
// 127.0.0.0/8), so each of its postings comes from that one address.
export function setPostingRules(...assignments) {
  const build = process.env.CHAT_BUILD_DIR ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'build');
  execFileSync(join(build, 'chat-admin'), ['rules', ...assignments, '--dir', dirname(process.env.BOARD_STORE)]);
}

// Starts Debian's Chromium with a new empty profile; gives the page and a
// function that closes the browser and removes the profile.
export async function launchBoardBrowser() {
  assert.ok(boardUrl, 'BOARD_URL must name the board (run through with_board_server.py)');
  mkdirSync(artifacts, { recursive: true });
  const userDataDir = mkdtempSync(join(tmpdir(), 'chat-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumFlags,
    viewport: { width: 1000, height: 900 },
    timeout: 60000,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(20000);
  const close = async () => {
    await context.close();
    rmSync(userDataDir, { recursive: true, force: true });
  };
  return { page, close };
}

// The page is decoded as Shift_JIS and the posting form's labels read right.
export async function assertReadsAsShiftJis(page) {
  assert.equal(await page.evaluate(() => document.characterSet), 'Shift_JIS');
  const visible = await page.locator('body').innerText();
  assert.match(visible, /名前：/);
  assert.match(visible, /メールアドレス：/);
  assert.match(visible, /すべての項目が正しく入力されていないと書きこめません/);
  assert.equal(await page.locator('input[name=B1]').getAttribute('value'), '発言する');
}
