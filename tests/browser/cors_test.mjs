// Real-browser check of the label agent's CORS replies: a page on an allowed origin reads every
// reply through fetch(); a page on a refused origin cannot.
// Usage: node cors_test.mjs <path to the zelk tool>
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { check, finishChecks, freePort, startAgent } from './harness.mjs';

const zelk = process.argv[2];
if (!zelk) throw new Error('usage: node cors_test.mjs <zelk tool>');

const NOT_SET = 'Label printer not set \u2014 pick the TVS / barcode printer in Label Design';

const settingFolder = mkdtempSync(path.join(os.tmpdir(), 'zelk-browser-'));
const agentPort = await freePort();
const agent = await startAgent(zelk, agentPort, settingFolder);
const pageServer = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end('<!doctype html><title>POS</title><p>till</p>');
});
await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
const pagePort = pageServer.address().port;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run',
    '--host-resolver-rules=MAP refused.test 127.0.0.1'],
});
try {
  const page = await browser.newPage();
  const agentUrl = `http://127.0.0.1:${agentPort}`;

  // Runs fetch() in the page and gives what the page could read, or the error it saw.
  const pageFetch = (p, url, init) => p.evaluate(async ([u, i]) => {
    try {
      const res = await fetch(u, i);
      return { status: res.status, body: await res.json() };
    } catch (e) {
      return { failed: String(e) };
    }
  }, [url, init]);

  await page.goto(`http://localhost:${pagePort}/pos`);
  const health = await pageFetch(page, `${agentUrl}/health?t=1`);
  check(health.status === 200 && health.body.ok === true && health.body.service === 'zelk-label'
    && health.body.labelPrinter === '', 'allowed page reads GET /health', health);

  const put = { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: '  Browser Q ' }) };
  const chosen = await pageFetch(page, `${agentUrl}/label-printer`, put);
  check(chosen.status === 200 && chosen.body.name === 'Browser Q' && chosen.body.ok === true,
    'allowed page chooses a printer with PUT (preflighted)', chosen);
  const after = await pageFetch(page, `${agentUrl}/health`);
  check(after.body?.labelPrinter === 'Browser Q', 'the choice shows in the status', after);

  await pageFetch(page, `${agentUrl}/label-printer`, { ...put, body: JSON.stringify({ name: '' }) });
  const print = await pageFetch(page, `${agentUrl}/print`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ rows: [{ name: 'Tea', barcode: '123', rate: 12.5 }] }),
  });
  check(print.status === 500 && print.body.ok === false && print.body.error === NOT_SET,
    'allowed page reads the print failure', print);

  // The preview: the page reads the picture and the list of commands left out of it.
  const previewFetch = (p, body) => p.evaluate(async ([u, b]) => {
    try {
      const res = await fetch(u, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: b });
      const blob = await res.blob();
      const bytes = new Uint8Array(await blob.arrayBuffer());
      return { status: res.status, type: blob.type, skipped: res.headers.get('X-Zelk-Skipped-Commands'),
        signature: String.fromCharCode(...bytes.slice(1, 4)), size: bytes.length };
    } catch (e) {
      return { failed: String(e) };
    }
  }, [`${agentUrl}/preview`, body]);
  const previewBody = JSON.stringify({ tspl: 'SIZE 40 mm,20 mm\r\nDENSITY 8\r\nCLS\r\nTEXT 8,8,"3",0,1,1,"Hi"\r\nPRINT 1\r\n' });
  const preview = await previewFetch(page, previewBody);
  check(preview.status === 200 && preview.type === 'image/png' && preview.signature === 'PNG' && preview.size > 100
    && preview.skipped === 'DENSITY', 'allowed page reads the preview and its skipped commands', preview);

  // A body over the limit is refused without being read; the page must still read the reason,
  // every time, not a network error.
  const tooLarge = await page.evaluate(async (u) => {
    const body = ' '.repeat(2000001);
    const seen = [];
    for (let i = 0; i < 20; i += 1) {
      try {
        const res = await fetch(u, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
        seen.push(`${res.status} ${(await res.json()).error}`);
      } catch (e) {
        seen.push(String(e));
      }
    }
    return seen;
  }, `${agentUrl}/print`);
  check(tooLarge.every((s) => s === '400 Body too large'), 'allowed page reads "Body too large" 20 times of 20', tooLarge);

  const refused = await browser.newPage();
  await refused.goto(`http://refused.test:${pagePort}/`);
  const refusedGet = await pageFetch(refused, `${agentUrl}/health`);
  check(refusedGet.failed !== undefined, 'refused page cannot read GET /health', refusedGet);
  const refusedPut = await pageFetch(refused, `${agentUrl}/label-printer`,
    { ...put, body: JSON.stringify({ name: 'Evil' }) });
  check(refusedPut.failed !== undefined, 'refused page cannot choose a printer', refusedPut);
  const refusedPreview = await previewFetch(refused, previewBody);
  check(refusedPreview.failed !== undefined, 'refused page cannot read a preview', refusedPreview);
  const unchanged = await pageFetch(page, `${agentUrl}/label-printer`);
  check(unchanged.body?.name === '', 'the refused PUT changed nothing', unchanged);
} finally {
  await browser.close();
  agent.kill();
  pageServer.close();
  rmSync(settingFolder, { recursive: true, force: true });
}

finishChecks('browser CORS checks passed');
