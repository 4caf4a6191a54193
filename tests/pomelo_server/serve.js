#!/usr/bin/env node
// Starts the test Pomelo server (a master and one connector, the way pomelo deploys) in a fresh
// folder on free loopback ports, prints "ready <clientPort>" once the connector accepts
// connections, and stops every process of it on SIGTERM, SIGINT, or when its parent is gone.
//
//   node serve.js [--dict] [--heartbeat SECONDS] [--modules DIR] [--lifetime SECONDS] [--log FILE]
//
// --dict        the connector offers a route dictionary (useDict), so routes travel as codes
// --heartbeat   the heartbeat interval the handshake announces (3 s by default)
// --modules     the node_modules folder holding pomelo 2.2.7 (scripts/bootstrap installs it
//               into .cache/pomelo/node_modules of the repository)
// --lifetime    every process ends after this long in any case (900 s by default)
// --log         the servers' own output goes to this file (to stderr by default)
'use strict';
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const args = process.argv.slice(2);
const opt = { dict: false, heartbeat: '3', lifetime: 900, log: null,
  modules: path.resolve(__dirname, '../../.cache/pomelo/node_modules') };
for (let i = 0; i < args.length; ++i) {
  switch (args[i]) {
    case '--dict': opt.dict = true; break;
    case '--heartbeat': opt.heartbeat = args[++i]; break;
    case '--modules': opt.modules = path.resolve(args[++i]); break;
    case '--lifetime': opt.lifetime = Number(args[++i]); break;
    case '--log': opt.log = path.resolve(args[++i]); break;
    default: console.error('serve.js: unknown option ' + args[i]); process.exit(2);
  }
}
if (!fs.existsSync(path.join(opt.modules, 'pomelo', 'package.json'))) {
  console.error('serve.js: pomelo is not installed in ' + opt.modules + ' (run scripts/bootstrap)');
  process.exit(3);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = s.address().port;
      s.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    c.once('connect', () => { c.destroy(); resolve(true); });
    c.once('error', () => resolve(false));
  });
}

let child = null;
let base = null;
let stopping = false;

function stop(code) {
  if (stopping) return;
  stopping = true;
  if (child && child.exitCode === null) {
    try { process.kill(-child.pid, 'SIGTERM'); } catch (e) { /* already gone */ }
    setTimeout(() => {
      try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
    }, 2000).unref();
  }
  const finish = () => {
    if (base) fs.rmSync(base, { recursive: true, force: true });
    process.exit(code);
  };
  if (child && child.exitCode === null) child.once('exit', finish); else finish();
  setTimeout(finish, 3000).unref();
}

process.on('SIGTERM', () => stop(0));
process.on('SIGINT', () => stop(0));
const owner = process.ppid;
setInterval(() => { if (process.ppid !== owner) stop(0); }, 500).unref();
setTimeout(() => stop(0), opt.lifetime * 1000).unref();

(async () => {
  const masterPort = await freePort();
  const clientPort = await freePort();
  base = fs.mkdtempSync(path.join(os.tmpdir(), 'pomelo-test-'));
  fs.copyFileSync(path.join(__dirname, 'app.js'), path.join(base, 'app.js'));
  fs.cpSync(path.join(__dirname, 'app'), path.join(base, 'app'), { recursive: true });
  fs.cpSync(path.join(__dirname, 'config'), path.join(base, 'config'), { recursive: true });
  const write = (name, obj) => fs.writeFileSync(path.join(base, 'config', name), JSON.stringify(obj, null, 1));
  write('master.json', { development: { id: 'master-server-1', host: '127.0.0.1', port: masterPort } });
  write('servers.json', { development: { connector: [{ id: 'connector-server-1', host: '127.0.0.1',
    clientHost: '127.0.0.1', clientPort: clientPort, frontend: true }] } });
  fs.mkdirSync(path.join(base, 'logs'));

  const env = Object.assign({}, process.env, {
    NODE_PATH: opt.modules,
    POMELO_TEST_OWNER: String(process.pid),
    POMELO_TEST_LIFETIME_MS: String(opt.lifetime * 1000),
    POMELO_TEST_HEARTBEAT: opt.heartbeat,
    POMELO_TEST_DICT: opt.dict ? '1' : '0',
  });
  child = spawn(process.execPath, ['app.js', 'env=development'], { cwd: base, env: env, detached: true,
    stdio: ['ignore', 'pipe', 'pipe'] });
  // The servers' own output goes to stderr or the log file; stdout carries only the ready line.
  const sink = opt.log ? fs.createWriteStream(opt.log, { flags: 'a' }) : process.stderr;
  child.stdout.on('data', (d) => sink.write(d));
  child.stderr.on('data', (d) => sink.write(d));
  child.on('exit', (code) => {
    if (!stopping) {
      console.error('serve.js: the pomelo master exited with ' + code);
      stop(1);
    }
  });

  const deadline = Date.now() + 30000;
  while (!stopping && Date.now() < deadline) {
    if (await accepts(clientPort)) {
      process.stdout.write('ready ' + clientPort + '\n');
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  if (!stopping) {
    console.error('serve.js: the connector did not accept connections within 30 s');
    stop(1);
  }
})().catch((e) => { console.error('serve.js: ' + e.stack); stop(1); });
