// The page side of the Windows window's label agent relay in the engine WebView2 is built on:
// Debian's Chromium, which enforces its local-network rule today. The hosted POS address is served
// by an https stand-in on 127.0.0.2:443, which the browser is told is a public address, and
// `zelk agent` runs on loopback.
//
// The relay's two scripts (ui/scripts/agent_relay_webview2.js around agent_relay_page.js) run as
// document-creation scripts in every frame, as WebView2 runs them, over a stand-in for WebView2's
// message channel (window.chrome.webview). This harness plays the shell: it takes the origin from
// the address of the frame that posted (as the shell takes WebMessageReceived's source), sends
// the request to the agent and posts the answer back with the headers a page may read.
//  1. Without the relay, fetch and XMLHttpRequest from the public page to the agent are blocked.
//  2. With it, they get what a direct fetch gets from a page the rule does not block (a loopback
//     page): statuses, bodies and readable headers, the exposed X-Zelk-* ones included.
//  3. A failed relay rejects the fetch with Chromium's own TypeError and ends the XHR in "error".
//  4. A frame's request is not relayed: the relay acts in the top frame only.
// Run it in a network namespace of its own (tests/program/in_private_network.sh): it takes
// 127.0.0.2:443. Usage: node agent_relay_webview2_test.mjs <zelk tool> <POS host>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { check, finishChecks, freePort, startAgent } from './harness.mjs';

const [zelk, posHost] = process.argv.slice(2);
if (!posHost) throw new Error('usage: node agent_relay_webview2_test.mjs <zelk> <POS host>');
const STAND_IN = '127.0.0.2';
const scripts = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui', 'scripts');
// The label agent's largest body (2,000,000 bytes) as base64, and 256 KiB for the rest.
const MAX_REQUEST_TEXT = Math.ceil(2000000 / 3) * 4 + 256 * 1024;

// The relay's document-creation script with its markers filled in, as the Windows shell does.
function relayScript(agentPort) {
  const page = readFileSync(path.join(scripts, 'agent_relay_page.js'), 'utf8')
    .replaceAll('@AGENT_PORT@', String(agentPort)).replaceAll('@NETWORK_ERROR@', 'Failed to fetch');
  return readFileSync(path.join(scripts, 'agent_relay_webview2.js'), 'utf8')
    .replaceAll('@MAX_REQUEST_TEXT@', String(MAX_REQUEST_TEXT))
    .replaceAll('@REQUEST_TOO_LARGE@', 'Request too large: the label agent takes at most 2000000 bytes')
    .replaceAll('/*@AGENT_RELAY_PAGE@*/', () => page);
}

// WebView2's message channel as a page sees it: postMessage goes to the harness, and the harness's
// answers arrive as "message" events whose data is the posted JSON.
const CHANNEL_STAND_IN = `(() => {
  const listeners = [];
  window.chrome = { webview: {
    postMessage: (message) => window.__toShell(JSON.stringify(message)),
    addEventListener: (type, listener) => { if (type === 'message') listeners.push(listener); },
  } };
  Object.defineProperty(window, '__fromShell', { value: (json) => {
    for (const listener of listeners) listener({ data: JSON.parse(json) });
  } });
})();`;

// The headers a page may read of an answer (Fetch's CORS-safelisted response headers and the
// exposed ones).
function readableHeaders(headers) {
  const safelisted = ['cache-control', 'content-language', 'content-length', 'content-type', 'expires',
    'last-modified', 'pragma'];
  const exposed = String(headers['access-control-expose-headers'] || '').split(',')
    .map((name) => name.trim().toLowerCase()).filter(Boolean);
  return Object.entries(headers).filter(([name]) => safelisted.includes(name) || exposed.includes(name))
    .map(([name, value]) => [name, String(value)]);
}

// The shell's side: one relayed request to the agent, with the origin of the frame that posted.
function sendToAgent(agentPort, origin, request) {
  const target = new URL(request.url);
  return new Promise((resolve) => {
    const headers = Object.fromEntries(request.headers);
    headers.Origin = origin;
    const outgoing = http.request({ host: '127.0.0.1', port: agentPort, method: request.method,
      path: target.pathname + target.search, headers }, (answer) => {
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => resolve({ ok: true, status: answer.statusCode, statusText: answer.statusMessage,
        url: request.url, headers: readableHeaders(answer.headers), body: Buffer.concat(chunks).toString('base64') }));
    });
    outgoing.on('error', (error) => resolve({ ok: false, error: `The label agent could not be reached: ${error.message}` }));
    outgoing.end(request.body === null ? undefined : Buffer.from(request.body, 'base64'));
  });
}

// What a page's fetch and XMLHttpRequest get for each request (run in the page).
async function pageOutcome(agent) {
  const headerList = (headers) => [...headers].sort();
  const viaFetch = async (url, init) => {
    try {
      const response = await fetch(url, init);
      return { status: response.status, statusText: response.statusText, url: response.url,
        headers: headerList(response.headers), body: [...new Uint8Array(await response.arrayBuffer())].join(',') };
    } catch (e) {
      return { failed: `${e.name}: ${e.message}` };
    }
  };
  const viaXhr = (method, url, body, type) => new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    const events = [];
    xhr.open(method, url);
    if (type) xhr.setRequestHeader('Content-Type', type);
    for (const name of ['loadstart', 'load', 'error', 'loadend']) xhr.addEventListener(name, () => events.push(name));
    xhr.onloadend = () => resolve({ status: xhr.status, readyState: xhr.readyState, text: xhr.responseText,
      headers: xhr.getAllResponseHeaders(), skipped: xhr.getResponseHeader('X-Zelk-Skipped-Commands'), events });
    xhr.send(body);
  });
  const tspl = JSON.stringify({ tspl: 'SIZE 40 mm,30 mm\r\nDENSITY 8\r\nCLS\r\nPRINT 1\r\n' });
  return {
    health: await viaFetch(`${agent}/health`),
    localhost: await viaFetch(agent.replace('127.0.0.1', 'localhost') + '/label-printer'),
    missing: await viaFetch(`${agent}/no-such-route?x=1`),
    preview: await viaFetch(`${agent}/preview`, { method: 'POST', body: tspl,
      headers: { 'Content-Type': 'application/json' } }),
    badBody: await viaFetch(`${agent}/print`, { method: 'POST', body: '{', headers: { 'Content-Type': 'text/plain' } }),
    xhrHealth: await viaXhr('GET', `${agent}/health`, null, null),
    xhrPreview: await viaXhr('POST', `${agent}/preview`, tspl, 'application/json'),
  };
}

const work = mkdtempSync(path.join(os.tmpdir(), 'zelk-relay-webview2-'));
execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', `/CN=${posHost}`,
  '-addext', `subjectAltName=DNS:${posHost}`, '-keyout', path.join(work, 'key.pem'), '-out', path.join(work, 'cert.pem')],
{ stdio: 'ignore' });
const agentPort = await freePort();
const agent = await startAgent(zelk, agentPort, work);
const page = '<!doctype html><title>POS</title><p>till</p><iframe src="/frame"></iframe>';
const serve = (req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end(req.url === '/frame' ? '<!doctype html><p>frame</p>' : page);
};
const standIn = https.createServer({ cert: readFileSync(path.join(work, 'cert.pem')), key: readFileSync(path.join(work, 'key.pem')) }, serve);
await new Promise((resolve, reject) => { standIn.on('error', reject); standIn.listen(443, STAND_IN, resolve); });
const loopbackPage = http.createServer(serve);
await new Promise((resolve) => loopbackPage.listen(0, '127.0.0.1', resolve));

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--ignore-certificate-errors',
    `--host-resolver-rules=MAP ${posHost} ${STAND_IN}`, `--ip-address-space-overrides=${STAND_IN}:443=public`],
});
const agentAddress = `http://127.0.0.1:${agentPort}`;
const posUrl = `https://${posHost}/pos`;
try {
  // What a direct fetch gets, from a loopback page, which the rule lets through.
  const directPage = await browser.newPage();
  await directPage.goto(`http://127.0.0.1:${loopbackPage.address().port}/pos`);
  const direct = await directPage.evaluate(pageOutcome, agentAddress);
  check(direct.health.status === 200 && direct.preview.status === 200, 'direct requests from a loopback page', direct);
  check(direct.preview.headers.some(([name, value]) => name === 'x-zelk-skipped-commands' && value === 'DENSITY'),
    'the exposed X-Zelk header in a direct answer', direct.preview.headers);

  // 1. The public page without the relay.
  const blockedPage = await browser.newPage();
  await blockedPage.goto(posUrl);
  const blocked = await blockedPage.evaluate(pageOutcome, agentAddress);
  check(blocked.health.failed === 'TypeError: Failed to fetch', 'fetch from the public page is blocked', blocked.health);
  check(blocked.xhrHealth.status === 0 && blocked.xhrHealth.events.includes('error'), 'XHR from the public page is blocked',
    blocked.xhrHealth);

  // 2. The public page with the relay.
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const posted = [];
  let failNext = false;
  await context.exposeBinding('__toShell', async (source, json) => {
    const message = JSON.parse(json);
    posted.push({ frame: source.frame === source.page.mainFrame() ? 'top' : 'frame', message });
    // Only the top-level document's messages reach WebMessageReceived.
    if (source.frame !== source.page.mainFrame() || typeof message.agent !== 'number') return;
    const origin = new URL(source.frame.url()).origin;
    const reply = failNext ? { ok: false, error: 'The label agent could not be reached: stand-in failure' }
      : await sendToAgent(agentPort, origin, JSON.parse(message.request));
    const answer = JSON.stringify({ agentReply: message.agent, document: message.document, reply });
    await source.frame.evaluate((text) => window.__fromShell(text), answer);
  });
  await context.addInitScript(CHANNEL_STAND_IN);
  await context.addInitScript(relayScript(agentPort));
  const relayPage = await context.newPage();
  const consoleErrors = [];
  relayPage.on('console', (message) => { if (message.type() === 'error') consoleErrors.push(message.text()); });
  await relayPage.goto(posUrl);
  const relayed = await relayPage.evaluate(pageOutcome, agentAddress);
  for (const name of Object.keys(direct)) {
    check(JSON.stringify(relayed[name]) === JSON.stringify(direct[name]), `relayed ${name} as a direct fetch gets it`,
      { relayed: relayed[name], direct: direct[name] });
  }
  check(relayed.xhrPreview.skipped === 'DENSITY', 'XHR reads the exposed X-Zelk header', relayed.xhrPreview);
  check(posted.every((entry) => entry.message.document === posted[0].message.document), 'one document name', posted);

  // 3. A failed relay.
  failNext = true;
  const failed = await relayPage.evaluate(async (agent) => {
    let fetched;
    try { await fetch(`${agent}/health`); fetched = 'resolved'; } catch (e) { fetched = `${e.name}: ${e.message}`; }
    const xhr = await new Promise((resolve) => {
      const request = new XMLHttpRequest();
      const events = [];
      request.open('GET', `${agent}/health`);
      for (const name of ['load', 'error', 'loadend']) request.addEventListener(name, () => events.push(name));
      request.onloadend = () => resolve({ status: request.status, events });
      request.send();
    });
    return { fetched, xhr };
  }, agentAddress);
  failNext = false;
  check(failed.fetched === 'TypeError: Failed to fetch', 'a failed relay rejects as Chromium does', failed);
  check(failed.xhr.status === 0 && failed.xhr.events.join() === 'error,loadend', 'a failed relay ends the XHR in error', failed);
  check(consoleErrors.some((text) => text.includes('stand-in failure')), 'the failure is told in the console', consoleErrors);

  // 4. A frame's request goes to the engine, which blocks it, and nothing of it reaches the shell.
  const before = posted.length;
  const frame = relayPage.frames().find((f) => f !== relayPage.mainFrame());
  const fromFrame = await frame.evaluate(async (agent) => {
    try { await fetch(`${agent}/health`); return 'resolved'; } catch (e) { return `${e.name}: ${e.message}`; }
  }, agentAddress);
  check(fromFrame === 'TypeError: Failed to fetch', "a frame's request is not relayed", fromFrame);
  check(posted.length === before && posted.every((entry) => entry.frame === 'top'), 'no frame posts to the shell', posted);
} finally {
  await browser.close();
  standIn.close();
  loopbackPage.close();
  agent.kill();
  rmSync(work, { recursive: true, force: true });
}
finishChecks('agent relay on WebView2, page side: all checks passed');
