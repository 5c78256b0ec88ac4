// The browser the page tests and the page benchmark drive: Debian's headless chromium
// (or FERNHALL_CHROMIUM), through playwright-core, which `npm ci` installs in
// tests/page (scripts/install-deps.sh does that); it is looked up there, whichever
// folder the importing test lives in.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireFromPageTests = createRequire(path.resolve(here, '../page/package.json'));

let chromium;
try {
  ({ chromium } = requireFromPageTests('playwright-core'));
} catch (e) {
  throw new Error('playwright-core is missing: run `npm ci` in tests/page first (' + e.message + ')');
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.FERNHALL_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync']
  });
}
