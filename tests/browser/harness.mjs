// What the browser checks share: a tally of failed checks, a free loopback port and the real
// `zelk agent` started with a setting folder of its own.
import { spawn } from 'node:child_process';
import net from 'node:net';

let failures = 0;

// Counts and prints a failed check; the run goes on, so that one run shows every failure.
export function check(condition, what, detail) {
  if (condition) return;
  failures += 1;
  console.error(`FAIL: ${what}${detail === undefined ? '' : ` — ${JSON.stringify(detail)}`}`);
}

// Ends the run: status 1 when any check failed, else the passing line.
export function finishChecks(passed) {
  if (failures > 0) {
    console.error(`${failures} check(s) failed`);
    process.exit(1);
  }
  console.log(passed);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts `zelk agent` on the port with a private setting folder; resolves once it logs that it is
// listening, rejects when it cannot bind or ends first.
export function startAgent(zelk, port, settingFolder) {
  const agent = spawn(zelk, ['agent', '--port', String(port)], {
    env: { ...process.env, LOCALAPPDATA: settingFolder },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let log = '';
    agent.stderr.on('data', (chunk) => {
      log += chunk;
      if (log.includes('listening on')) resolve(agent);
      if (log.includes(' bind ')) reject(new Error(log));
    });
    agent.on('exit', (code) => reject(new Error(`agent ended (${code}): ${log}`)));
  });
}
