// The page's Content-Security-Policy, and mascot modules, which are the vendor's
// code and run away from the page: a hostile one
// (fixtures/mascots/hostile.mjs) tries every way to the native functions, the page,
// the network and a new window; one that never finishes (spinning.mjs) must not
// freeze anything. In headless Chromium against the built page, with the scripted
// bridge logging every native call and a second loopback server standing for
// "outside" (another origin), counting every request it gets.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startServer, launch, openPage, baseState, product, bannerSvg, until } from './scene-harness.mjs';

let server;
let outside;
let browser;

// Counts every request and every WebSocket upgrade; answers 200 with a little script.
async function startOutside() {
  const seen = [];
  const srv = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/javascript', 'Access-Control-Allow-Origin': '*' });
    res.end('export const stolen = 1;');
  });
  srv.on('upgrade', (req, socket) => { seen.push('upgrade ' + req.url); socket.destroy(); });
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${srv.address().port}`,
    seen,
    close: () => new Promise((resolve) => { srv.closeAllConnections?.(); srv.close(resolve); })
  };
}

before(async () => {
  server = await startServer({ banners: { 'spring.svg': bannerSvg('SPRING SALE', '#2b6f8f') } });
  outside = await startOutside();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await outside?.close();
});

// What the page itself calls while it boots and renders; nothing else may appear.
const PAGE_CALLS = new Set(['getPluginVersion', 'getUiSettings', 'setEditorSize', 'getState', 'refreshCatalog', 'getInstallState']);

function hostileAddress(out = outside.url) {
  return '/mascots/hostile.mjs?v=1&out=' + encodeURIComponent(out);
}

const figures = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#display .being')).map((e) => ({
  id: e.getAttribute('data-id'), drawn: e.classList.contains('drawn'), none: e.classList.contains('none'),
  still: (e.querySelector('img:not(.frame)') || { getAttribute: () => '' }).getAttribute('src') || ''
})));

// Distinct frames the flyer shows within a second: it flaps on every beat.
// How many different frames the flyer shows, watched until it has shown two or for
// five seconds: on a busy machine a beat may come late, so a fixed second is too short
// to tell a stopped flyer from a slow one.
const flyerFrames = (page) => page.evaluate(async () => {
  const flyer = window.Fernhall.mascots.list().find((m) => m.flyer);
  const seen = new Set();
  const end = performance.now() + 5000;
  while (performance.now() < end && seen.size < 2) {
    seen.add(flyer.shownKey);
    await new Promise((r) => setTimeout(r, 30));
  }
  return seen.size;
});

describe('a hostile mascot module', () => {
  test('imported into the page itself, as the page once did, it reaches the bridge (the log sees it)', async () => {
    const { page, context, bridge } = await openPage(browser, server, { state: baseState({ products: [] }) });
    try {
      // Its window and requests go nowhere here, so they cannot spill into the next test.
      await page.evaluate((address) => import(address), hostileAddress('https://hostile.invalid'));
      await until(() => bridge.callsOf('uninstallProduct').length > 0 && bridge.callsOf('openUrl').length > 0);
      assert.deepEqual(bridge.callsOf('uninstallProduct')[0].args, ['hostile']);
      assert.equal(await page.evaluate(() => document.title), 'hostile-hostile');
    } finally {
      await context.close();
    }
  });

  test('reaches neither the native side, nor the page, nor the network, nor a window; the scene still draws', async () => {
    const state = baseState();
    state.products[0] = product('grumbot-2', { mascotModule: hostileAddress() });
    outside.seen.length = 0;
    const hitsBefore = new Map(server.hits);
    const { page, context, bridge, errors } = await openPage(browser, server, { state });
    const popups = [];
    context.on('page', (p) => popups.push(p.url()));
    try {
      // The other two draw; the hostile product shows its still picture.
      await until(async () => {
        const f = await figures(page);
        return f.length === 3 && f[1].drawn && f[2].drawn && f[0].still === '/mascots/grumbot-2.svg?v=1';
      });
      // Time for anything the module started to arrive somewhere.
      await page.waitForTimeout(1500);

      const strays = bridge.calls.filter((c) => !PAGE_CALLS.has(c.name) || JSON.stringify(c.args).includes('hostile'));
      assert.deepEqual(strays, [], 'native calls from the module');
      assert.deepEqual(outside.seen, [], 'requests that reached the outside server');
      const ownHits = [...server.hits.keys()].filter((p) => (server.hits.get(p) || 0) > (hitsBefore.get(p) || 0));
      // (Scripts from the page's own address may load, bundle.js included: they are
      // the application's files, and inside the worker they find no bridge either.)
      assert.deepEqual(ownHits.filter((p) => p.startsWith('/steal') || p.startsWith('/__native')), [],
        'requests to the page\'s own server that its policy forbids');
      assert.deepEqual(popups, [], 'windows opened');
      assert.equal(context.pages().length, 1);

      const pageNow = await page.evaluate(() => ({
        title: document.title, mark: document.body.getAttribute('data-hostile'),
        stored: localStorage.getItem('hostile'), fernhall: window.Fernhall.hostile === undefined
      }));
      assert.deepEqual(pageNow, { title: 'TARVO Fernhall', mark: null, stored: null, fernhall: true });

      // Every worker has been ended: no module code runs once the stage is built.
      // (A nested worker of the module's own making may take a moment to go.)
      await until(() => page.workers().length === 0, { timeout: 5000 });
      // The scene goes on: the flyer flaps, a click on a figure still selects.
      assert.ok(await flyerFrames(page) >= 2, 'the flyer flaps');
      await page.locator('#display .being[data-id="grumbot-lite"]').click();
      await until(() => page.evaluate(() => document.querySelector('#display .being[data-id="grumbot-lite"]').classList.contains('sel')));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('a mascot module that never finishes', () => {
  for (const where of ['while it is evaluated', 'when it draws a frame']) {
    test(`spinning ${where}: the page stays responsive, the worker is ended, the still image shows`, async () => {
      const state = baseState();
      const address = '/mascots/spinning.mjs?v=1' + (where.startsWith('when') ? '&in=pose' : '');
      state.products[0] = product('grumbot-2', { mascotModule: address });
      const { page, context, bridge } = await openPage(browser, server, { state });
      try {
        // While the module spins, the other figures arrive and the page answers and paints.
        await until(async () => (await figures(page)).filter((f) => f.drawn).length === 2);
        assert.ok(page.workers().length >= 1, 'the spinning worker is still there');
        const frames = await page.evaluate(() => new Promise((resolve) => {
          let n = 0;
          const end = performance.now() + 500;
          (function tick() { n++; if (performance.now() < end) requestAnimationFrame(tick); else resolve(n); })();
        }));
        assert.ok(frames >= 5, 'animation frames in 500 ms: ' + frames);
        await page.locator('#list .row[data-id="hissmoth"]').click();
        await until(() => bridge.calls.length > 0 && page.evaluate(() => window.Fernhall.picked === 'hissmoth'));

        // Then it is given up: ended, and the product stands still in its picture.
        await until(async () => page.workers().length === 0, { timeout: 10000 });
        await until(async () => (await figures(page))[0].still === '/mascots/grumbot-2.svg?v=1');
        assert.ok(await flyerFrames(page) >= 2, 'the flyer flaps');
      } finally {
        await context.close();
      }
    });
  }
});

describe("the page's policy", () => {
  test('a whole session keeps to it: boot, mascots, banner, a card, the help panel', async () => {
    const state = baseState({ notice: { id: 'spring', image: '/banners/spring.svg?v=1', url: 'https://example.invalid/sale' } });
    const { page, context, errors, csp } = await openPage(browser, server, { state });
    try {
      await until(async () => (await figures(page)).filter((f) => f.drawn).length === 3);
      await until(() => page.evaluate(() => document.getElementById('bannerImg').naturalWidth > 0));
      await page.locator('#list .row[data-id="grumbot-2"]').click();
      await page.locator('#helpBtn').click();
      await until(() => page.evaluate(() => document.getElementById('helpBackdrop').classList.contains('open')));
      await page.waitForTimeout(300);
      assert.deepEqual(csp, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('it refuses inline script, eval, other origins, network and workers from files', async () => {
    const { page, context } = await openPage(browser, server, { state: baseState({ products: [] }) });
    try {
      // "localhost" reaches the same server under another origin.
      const other = server.url.replace('127.0.0.1', 'localhost');
      const got = await page.evaluate(async (other) => {
        const seen = [];
        document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
        const outcome = {};
        const settle = () => new Promise((r) => setTimeout(r, 150));
        const take = async (name, fn) => {
          seen.length = 0;
          let result;
          try { result = await fn(); } catch (e) { result = 'threw ' + e.name; }
          await settle();
          outcome[name] = [result === undefined ? 'ran' : result, seen.slice().sort().join(',')];
        };
        await take('inline script', () => {
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true;';
          document.head.appendChild(s);
          return window.__inlineRan ? 'ran' : 'not run';
        });
        await take('eval', () => eval('1 + 1'));
        await take('new Function', () => new Function('return 1')());
        await take('string timer', async () => { window.__timerRan = false; setTimeout('window.__timerRan = true', 0); await settle(); return window.__timerRan ? 'ran' : 'not run'; });
        await take('script from another origin', () => new Promise((resolve) => {
          const s = document.createElement('script');
          s.src = other + 'bundle.js';
          s.onload = () => resolve('loaded');
          s.onerror = () => resolve('refused');
          document.head.appendChild(s);
        }));
        await take('fetch of its own address', () => fetch('/tarvo-logo.svg').then(() => 'fetched', () => 'refused'));
        await take('worker from a file', () => new Promise((resolve) => {
          const w = new Worker('/mascots/grumbot-2.mjs', { type: 'module' });
          w.onerror = () => resolve('refused');
          setTimeout(() => resolve('running'), 1000);
        }));
        await take('picture from another origin', () => new Promise((resolve) => {
          const i = new Image();
          i.onload = () => resolve('loaded');
          i.onerror = () => resolve('refused');
          i.src = other + 'tarvo-logo.svg';
        }));
        await take('picture from its own address', () => new Promise((resolve) => {
          const i = new Image();
          i.onload = () => resolve('loaded');
          i.onerror = () => resolve('refused');
          i.src = '/tarvo-logo.svg';
        }));
        return outcome;
      }, other);
      assert.deepEqual(got, {
        'inline script': ['not run', 'script-src-elem'],
        eval: ['threw EvalError', 'script-src'],
        'new Function': ['threw EvalError', 'script-src'],
        'string timer': ['not run', 'script-src'],
        'script from another origin': ['refused', 'script-src-elem'],
        'fetch of its own address': ['refused', 'connect-src'],
        'worker from a file': ['refused', 'worker-src'],
        'picture from another origin': ['refused', 'img-src'],
        'picture from its own address': ['loaded', '']
      });
    } finally {
      await context.close();
    }
  });
});
