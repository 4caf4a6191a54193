// A minimal Pomelo game server for the client's tests and benchmark: one connector with the
// hybrid (plain TCP) connector on a loopback client port. serve.js writes its configuration and
// starts it; run it through serve.js only.
'use strict';

// pomelo 2.2.7 passes an options object as the encoding argument of socket.write, which Node 20
// rejects; drop an object-typed encoding before pomelo is loaded (here, so every server
// process that the master forks gets it too).
const net = require('net');
const write = net.Socket.prototype.write;
net.Socket.prototype.write = function (data, encoding, cb) {
  if (encoding !== null && typeof encoding === 'object') encoding = undefined;
  return write.call(this, data, encoding, cb);
};

// Every process of the server ends when the test that started it is gone, and after a bound.
const parent = Number(process.env.POMELO_TEST_OWNER || 0);
if (parent > 0) {
  setInterval(() => {
    try { process.kill(parent, 0); } catch (e) { process.exit(0); }
  }, 500).unref();
}
setTimeout(() => process.exit(0), Number(process.env.POMELO_TEST_LIFETIME_MS || 900000)).unref();

const pomelo = require('pomelo');
const app = pomelo.createApp();
app.set('name', 'kestrel-test');

app.configure('development', 'connector', function () {
  app.set('connectorConfig', {
    connector: pomelo.connectors.hybridconnector,
    heartbeat: Number(process.env.POMELO_TEST_HEARTBEAT || 3),
    useDict: process.env.POMELO_TEST_DICT === '1',
    distinctHost: true,
  });
});

app.start();

process.on('uncaughtException', function (err) {
  console.error('uncaught exception: ' + err.stack);
});
