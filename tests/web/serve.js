// Serves a folder on 127.0.0.1 for the browser: `node serve.js FOLDER [PORT]` prints the address
// and serves until stopped. The tests start it in their own process on a free port (serve()).
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
};

// Resolves to the listening server; port 0 takes a free one.
function serve(folder, port = 0) {
  const root = path.resolve(folder);
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (request.method !== 'GET' || !file.startsWith(root + path.sep)) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      response.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (require.main === module) {
  const folder = process.argv[2];
  const port = Number(process.argv[3] || 8070);
  if (!folder || !fs.existsSync(path.join(folder, 'index.html'))) {
    console.error(`serve.js: no site in ${folder || '(none given)'}; \`make web\` builds it`);
    process.exit(1);
  }
  serve(folder, port).then(
    (server) => console.log(`The show is at http://127.0.0.1:${server.address().port}/ (Ctrl-C stops the server)`),
    (error) => {
      console.error(`serve.js: ${error.message}`);
      process.exit(1);
    });
}

module.exports = { serve };
