#!/usr/bin/env node
// A minimal Pomelo client for Node written from the wire facts (package: type byte + 3-byte
// big-endian length; data message: flag (type << 1 | compressed route), base-128 id, route as
// a length byte and text, JSON body): handshake, ack, heartbeats, then request -> response
// round trips of connector.entryHandler.echo, as bench_PomeloRoundTrip makes them.
//
//   node bench/pomelo_node_client.js PORT WINDOW SECONDS   -> {"window":W,"roundTrips":N,"seconds":S,"perSecond":R}
'use strict';
const net = require('net');

const port = Number(process.argv[2]);
const windowSize = Number(process.argv[3] || 1);
const seconds = Number(process.argv[4] || 3);

function pkg(type, body) {
  body = body || Buffer.alloc(0);
  const head = Buffer.from([type, (body.length >> 16) & 0xff, (body.length >> 8) & 0xff, body.length & 0xff]);
  return Buffer.concat([head, body]);
}
function varint(id) {
  const out = [];
  do {
    let b = id % 128;
    id = Math.floor(id / 128);
    if (id) b |= 0x80;
    out.push(b);
  } while (id);
  return Buffer.from(out);
}
const route = Buffer.from('connector.entryHandler.echo');
const body = Buffer.from(JSON.stringify({ n: 1, text: 'round trip' }));
function request(id) {
  return pkg(4, Buffer.concat([Buffer.from([0]), varint(id), Buffer.from([route.length]), route, body]));
}

const sock = net.connect(port, '127.0.0.1');
sock.setNoDelay(true);
let buf = Buffer.alloc(0);
let nextId = 1;
let answered = 0;
let started = 0;
let beat = null;
let done = false;

function finish() {
  if (done) return;
  done = true;
  const s = Number(process.hrtime.bigint() - started) / 1e9;
  process.stdout.write(JSON.stringify({ window: windowSize, roundTrips: answered, seconds: s, perSecond: answered / s }) + '\n');
  clearInterval(beat);
  sock.destroy();
}

function send() {
  sock.write(request(nextId++));
}

sock.on('connect', () => {
  sock.write(pkg(1, Buffer.from(JSON.stringify({ sys: { type: 'node-bench', version: '1.0.0' }, user: {} }))));
});
sock.on('data', (chunk) => {
  buf = buf.length ? Buffer.concat([buf, chunk]) : chunk;
  let off = 0;
  while (buf.length - off >= 4) {
    const len = (buf[off + 1] << 16) | (buf[off + 2] << 8) | buf[off + 3];
    if (buf.length - off - 4 < len) break;
    const type = buf[off];
    const b = buf.subarray(off + 4, off + 4 + len);
    off += 4 + len;
    if (type === 1) {
      const reply = JSON.parse(b.toString());
      sock.write(pkg(2));
      const hb = (reply.sys && reply.sys.heartbeat) || 0;
      if (hb) beat = setInterval(() => sock.write(pkg(3)), hb * 1000);
      started = process.hrtime.bigint();
      setTimeout(finish, seconds * 1000);
      for (let i = 0; i < windowSize; ++i) send();
    } else if (type === 4 && ((b[0] >> 1) & 7) === 2) {
      let i = 1;
      while (b[i] & 0x80) ++i;
      JSON.parse(b.subarray(i + 1).toString());  // the body is read, as the C++ client validates it
      ++answered;
      if (!done) send();
    }
  }
  buf = off === buf.length ? Buffer.alloc(0) : buf.subarray(off);
});
sock.on('error', (e) => { console.error('pomelo_node_client: ' + e.message); process.exit(1); });
