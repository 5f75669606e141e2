// Debian's Chromium against the label agent from pages the browser counts as public, as a shop's
// own browser sees the hosted POS: an https stand-in serves every given origin from 127.0.0.2:443,
// which the browser is told is a public address. Each page asks the agent for its status twice,
// with a plain fetch() and with the request declared as a loopback one, after reading the
// permission's state. Headless, nobody answers the local network prompt: without an allowing
// policy the state is "prompt" and both requests fail; with one, it is "granted" and both arrive.
// Run it in a network and mount namespace of its own (tests/package/chromium_policy.sh): it takes
// 127.0.0.2:443, and whatever sits in /etc/chromium/policies is the policy under test.
// Usage: node local_network_policy.mjs <zelk tool> <cert.pem> <key.pem> <allowed|blocked> <origin>...
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { check, finishChecks, startAgent } from './harness.mjs';

const [zelk, certFile, keyFile, expect, ...origins] = process.argv.slice(2);
if (!origins.length || !['allowed', 'blocked'].includes(expect)) {
  throw new Error('usage: node local_network_policy.mjs <zelk> <cert> <key> <allowed|blocked> <origin>...');
}
const STAND_IN = '127.0.0.2';
const AGENT_PORT = 17984;

const settingFolder = mkdtempSync(path.join(os.tmpdir(), 'zelk-lna-'));
const agent = await startAgent(zelk, AGENT_PORT, settingFolder);
const standIn = https.createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) }, (req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end('<!doctype html><title>POS</title><p>till</p>');
});
await new Promise((resolve, reject) => {
  standIn.on('error', reject);
  standIn.listen(443, STAND_IN, resolve);
});

const hosts = origins.map((origin) => new URL(origin).hostname);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--ignore-certificate-errors',
    `--host-resolver-rules=${hosts.map((host) => `MAP ${host} ${STAND_IN}`).join(',')}`,
    `--ip-address-space-overrides=${STAND_IN}:443=public`],
});
try {
  const agentUrl = `http://127.0.0.1:${AGENT_PORT}/health`;
  for (const origin of origins) {
    const page = await browser.newPage();
    await page.goto(`${origin}/pos`);
    const outcome = await page.evaluate(async (url) => {
      const attempt = async (init) => {
        try {
          const res = await fetch(url, init);
          return { status: res.status, body: await res.json() };
        } catch (e) {
          return { failed: String(e) };
        }
      };
      const permission = async (name) => {
        try {
          return (await navigator.permissions.query({ name })).state;
        } catch (e) {
          return String(e);
        }
      };
      return {
        secure: window.isSecureContext,
        loopback: await permission('loopback-network'),
        older: await permission('local-network-access'),
        plain: await attempt(undefined),
        declared: await attempt({ targetAddressSpace: 'loopback' }),
      };
    }, agentUrl);
    check(outcome.secure, `${origin} is a secure context`, outcome);
    // What a page can learn before its first request, under either name of the permission.
    const state = expect === 'allowed' ? 'granted' : 'prompt';
    check(outcome.loopback === state && outcome.older === state,
      `${origin}: the permission reads "${state}" as loopback-network and local-network-access`, outcome);
    for (const form of ['plain', 'declared']) {
      const result = outcome[form];
      if (expect === 'allowed') {
        check(result.status === 200 && result.body?.ok === true && result.body?.service === 'zelk-label',
          `${origin}, ${form} fetch: the agent's status arrives`, result);
      } else {
        check(result.failed === 'TypeError: Failed to fetch', `${origin}, ${form} fetch: refused`, result);
      }
    }
    await page.close();
  }
} finally {
  await browser.close();
  agent.kill();
  standIn.close();
  rmSync(settingFolder, { recursive: true, force: true });
}

finishChecks(`local network policy (${expect}): ${origins.join(', ')}`);
