'use strict';
// The bridge: records its process id for the app, and serves the accounts panel on the loopback interface only.
// Diagnostics go to standard output and standard error, which the app sends to its log file.
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const HOST = '127.0.0.1';
const PORT = Number(process.env.PONTE_PORT) || 3847;  // PONTE_PORT: tests run their own
const dir = path.join(os.homedir(), '.vimbel-ponte');
const pidFile = path.join(dir, 'ponte.pid');

const page = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Claude accounts</title>
<style>body{font:15px system-ui,sans-serif;background:#0B0C0E;color:#F5F6F8;margin:40px}</style></head>
<body><h1>Claude accounts</h1><p>The bridge is running. No accounts are connected.</p></body></html>
`;

// Answer only requests addressed to this loopback port, so a web page cannot reach the panel through a
// rebound host name.
const allowedHosts = new Set([`${HOST}:${PORT}`, `localhost:${PORT}`]);

const server = http.createServer((req, res) => {
  if (!allowedHosts.has(String(req.headers.host || '').toLowerCase())) {
    res.writeHead(403, {'Content-Type': 'text/plain'});
    res.end('Forbidden\n');
    return;
  }
  if (req.method !== 'GET' || req.url !== '/') {
    res.writeHead(404, {'Content-Type': 'text/plain'});
    res.end('Not found\n');
    return;
  }
  res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
  res.end(page);
});

server.on('error', (err) => {
  console.error(`[ponte] ${err.code || err.message}: cannot serve on ${HOST}:${PORT}`);
  process.exit(1);
});

server.listen(PORT, HOST, () => {
  fs.mkdirSync(dir, {recursive: true, mode: 0o700});
  fs.writeFileSync(pidFile, `${process.pid}\n`, {mode: 0o600});
  console.log(`[ponte] serving http://${HOST}:${PORT}/ (pid ${process.pid})`);
});

function shutDown(signal) {
  console.log(`[ponte] ${signal}: closing`);
  try {
    if (fs.readFileSync(pidFile, 'utf8').trim() === String(process.pid)) fs.unlinkSync(pidFile);
  } catch (_) {
    // already gone
  }
  server.close(() => process.exit(0));
  setTimeout(() => process.exit(0), 500).unref();
}
process.on('SIGTERM', () => shutDown('SIGTERM'));
process.on('SIGINT', () => shutDown('SIGINT'));
