// Starts headless Chromium for the page's tests and benchmark: the browser named by CHROMIUM, or
// the chromium a shell finds on the PATH, with the background traffic turned off (the machine's
// network is closed, and the figures should be the page's own).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

// A program on the PATH, as a shell finds it.
function onPath(name) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${name} is not on the PATH (apt-get install ${name})`);
}

function launchChromium() {
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  // Chromium's own sandbox will not start as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.CHROMIUM || onPath('chromium'), headless: true, args });
}

module.exports = { launchChromium };
