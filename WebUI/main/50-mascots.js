// Mascots on the display: one figure per shown product, drawn frame by frame by the
// product's cached mascot module (its `poseSvg` export), or its still image, or an
// empty box. Walkers stroll about the camp fire, flyers drift in the sky; all
// movement is in whole steps on timers owned by each mascot.
//
// A mascot module is the vendor's script and is not trusted. It never runs in the
// page: each one is imported by a worker of its own, where neither the native
// functions nor the page's document and data exist and the page's policy (no
// network, scripts only from the application) still holds. The worker draws every
// frame the figure can show, hands the markup back and is ended; a module that does
// not answer within MODULE_TIME_MS is ended too, and its product shows the still image.
//
// Offers on window.Fernhall.mascots:
//   buildStage(products)   rebuilds the figures when the shown products changed
//   markSelected(id)       shows the selection on the figures
//   list()                 the live mascots (for inspection)
//   placeBubble(w, x, width) -> {left, tail}   the bubble geometry
(function () {
  'use strict';
  const F = (window.Fernhall = window.Fernhall || {});
  if (!Array.isArray(F.renderHooks)) F.renderHooks = [];

  const reducedMotion = !!(F.scene && F.scene.reducedMotion);
  const WALK_POSES = ['walkL', 'stand', 'walkR', 'stand'];
  const FIRE_CLEAR = 34;
  const EDGE = 30;
  const MODULE_TIME_MS = 3000;
  const MAX_FRAME_CHARS = 256 * 1024;
  // Every frame a figure asks for: walkers by pose, flyers by wing, each with and
  // without a blink. Options are built as the figures build them, so that the frame
  // keys (their JSON text) match.
  const WALKER_FRAMES = [];
  const FLYER_FRAMES = [];
  [false, true].forEach(function (blink) {
    ['walkL', 'stand', 'walkR'].forEach(function (pose) { WALKER_FRAMES.push({ pose: pose, blink: blink }); });
    [1, 2, 3].forEach(function (wing) { FLYER_FRAMES.push({ wing: wing, blink: blink }); });
  });

  let lastKey = null;
  let generation = 0;
  let mascots = [];
  let selectedId = null;

  function rand(lo, hi) { return lo + Math.random() * (hi - lo); }
  function display() { return document.getElementById('display'); }
  function displayWidth() {
    const d = display();
    const w = d ? d.clientWidth : 0;
    return w > 0 ? w : 520;
  }

  // The status line of a product without its job, as {text, warn}.
  // Selecting goes through the main view; without its operation, the product's row
  // is clicked instead.
  function select(id) {
    if (typeof F.selectProduct === 'function') { F.selectProduct(id); return; }
    const rows = document.querySelectorAll('#list [data-id]');
    for (const row of rows) if (row.getAttribute('data-id') === id) { row.click(); return; }
  }

  // The selected product: the main view's `picked`, else the row marked "on".
  function pickedId() {
    if ('picked' in F) return F.picked == null ? null : String(F.picked);
    const row = document.querySelector('#list .on[data-id]');
    return row ? row.getAttribute('data-id') : null;
  }

  function statusOf(product) {
    let meta;
    if (typeof F.metaFor === 'function') {
      try { meta = F.metaFor(product, false); } catch (e) { meta = null; }
    } else if (product.orphan) {
      meta = { text: 'Installed, not in catalog', warn: false };
    } else {
      meta = product.tagline || '';
    }
    if (meta && typeof meta === 'object') return { text: String(meta.text || ''), warn: !!(meta.warn || meta.warning) };
    return { text: meta ? String(meta) : '', warn: false };
  }

  // Bubble geometry: centred on x, kept 3 px inside the display, the tail pointing at x.
  // Both are measured from the bubble's outer left edge.
  function placeBubble(w, x, width) {
    if (!(w > 0)) w = 60;
    let left = Math.round(x - w / 2);
    if (left + w > width - 3) left = Math.floor(width - 3 - w);
    if (left < 3) left = 3;
    const tail = Math.max(8, Math.min(w - 8, x - left));
    return { left: left, tail: tail };
  }

  // Writes one inline style only when it changes: an unchanged step costs nothing.
  function put(node, prop, value) {
    if (node.style[prop] !== value) node.style[prop] = value;
  }

  function div(cls, parent) {
    const node = document.createElement('div');
    node.className = cls;
    if (parent) parent.appendChild(node);
    return node;
  }

  class Walker {
    constructor(product, draw, x) {
      this.id = String(product.id);
      this.name = product.name ? String(product.name) : this.id;
      this.draw = draw || null;
      this.x = x;
      this.dir = Math.random() < 0.5 ? -1 : 1;
      this.tx = x;
      this.state = 'idle';
      this.step = 0;
      this.blink = false;
      this.timers = new Set();
      this.selected = false;
      this.hovered = false;
      this.frames = new Map();   // frame key -> {img, url}
      this.shownKey = null;
      this.swayKey = '0,0';
      this.swayShift = 0;
      this.sayW = 0;
      this.flyer = false;
    }

    // Timers all go through these so destroy() can clear every one of them. A delay
    // ends on the first beat after it has passed, so its change shares that frame.
    later(fn, ms) {
      const due = performance.now() + ms;
      const off = F.scene.everyBeat(() => {
        if (performance.now() < due) return;
        off();
        this.timers.delete(off);
        fn();
      });
      this.timers.add(off);
      return off;
    }
    // Steps run on the scene's shared beat (every 110 ms), so all figures and the
    // fire change in the same frames. The returned handle stops it.
    every(fn) {
      const off = F.scene.everyBeat(fn);
      this.timers.add(off);
      return off;
    }
    stop(t) {
      if (t == null) return;
      if (typeof t === 'function') t();
      else clearTimeout(t);
      this.timers.delete(t);
    }

    // `before`: the display's element to insert in front of (at the end when none).
    makeElements(product, still, before) {
      const d = display();
      this.shadow = this.flyer ? null : div('shadow');
      this.spot = this.flyer ? null : div('spot');
      this.fig = div(this.flyer ? 'being flyer' : 'being');
      this.fig.setAttribute('data-id', this.id);
      this.inner = div('bi', this.fig);
      this.swayShift = Math.random();   // each figure sways in a phase of its own
      if (!this.draw) {
        if (still) {
          const img = document.createElement('img');
          img.alt = '';
          img.draggable = false;
          img.src = still;
          img.addEventListener('error', () => { img.remove(); this.fig.classList.add('none'); this.noSway = true; });
          this.inner.appendChild(img);
        } else {
          this.fig.classList.add('none');
          this.noSway = true;
        }
      }
      this.say = div(this.flyer ? 'say below' : 'say');
      this.sayName = div('sn', this.say);
      this.sayName.textContent = this.name;
      this.sayStatus = div('ss', this.say);
      const st = statusOf(product);
      this.sayStatus.textContent = st.text;
      this.sayStatus.classList.toggle('warn', st.warn);
      this.sayStatus.classList.toggle('hidden', !st.text);
      div('t1', this.say);
      div('t2', this.say);

      [this.shadow, this.spot, this.fig, this.say].forEach((n) => { if (n) d.insertBefore(n, before || null); });

      this.fig.addEventListener('click', (ev) => {
        ev.stopPropagation();
        select(this.id);
      });
      this.fig.addEventListener('mouseenter', () => { this.hovered = true; this.placeSay(); this.say.classList.add('show'); });
      this.fig.addEventListener('mouseleave', () => {
        this.hovered = false;
        if (!this.selected) this.say.classList.remove('show');
      });
    }

    start() {
      if (this.draw && !reducedMotion) WALKER_FRAMES.forEach((o) => this.frameFor(o));
      this.render();
      this.place();
      if (!reducedMotion) this.every(() => this.sway());
      if (this.draw && !reducedMotion) {
        this.idle();
        this.scheduleBlink();
      }
    }

    // The figure's sway on the beat: a walker bobs 1 px up at mid-cycle of 1.1 s
    // (17 steps), a flyer moves by (1, -2) at mid-cycle of 0.9 s (9 steps). The inner
    // element's transform is written only when the figure moves by a whole pixel.
    sway() {
      if (this.noSway) return;
      const period = this.flyer ? 900 : 1100;
      const u = performance.now() / period + this.swayShift;
      const s = this.flyer ? F.scene.swayAt(u - Math.floor(u), 9, 1, -2) : F.scene.swayAt(u - Math.floor(u), 17, 0, -1);
      const key = s.x + ',' + s.y;
      if (key === this.swayKey) return;
      this.swayKey = key;
      this.inner.style.transform = s.x || s.y ? 'translate(' + s.x + 'px, ' + s.y + 'px)' : '';
    }

    pose() {
      return { pose: this.state === 'walk' ? WALK_POSES[this.step % 4] : 'stand', blink: this.blink };
    }

    // Each distinct frame is drawn once into an image of its own, made up front for
    // every pose the figure can take; showing a frame only swaps which image is
    // visible, so a step costs no loading, parsing or re-rasterising.
    frameFor(options) {
      const key = JSON.stringify(options);
      let frame = this.frames.get(key);
      if (frame === undefined) {
        let markup = '';
        try { markup = String(this.draw(options) || ''); } catch (e) { markup = ''; }
        const url = markup ? URL.createObjectURL(new Blob([markup], { type: 'image/svg+xml' })) : '';
        const img = document.createElement('img');
        img.className = 'frame';
        img.alt = '';
        img.draggable = false;
        if (url) img.src = url;
        this.inner.appendChild(img);
        this.fig.classList.add('drawn');
        frame = { img: img, url: url };
        this.frames.set(key, frame);
      }
      return frame;
    }

    render() {
      if (!this.draw) return;
      const options = this.pose();
      const key = JSON.stringify(options);
      if (key === this.shownKey) return;
      const frame = this.frameFor(options);
      const shown = this.shownKey !== null ? this.frames.get(this.shownKey) : null;
      if (shown) shown.img.classList.remove('on');
      frame.img.classList.add('on');
      this.shownKey = key;
    }

    // The spot and the bubble are invisible unless the figure is selected or hovered;
    // they follow it only then (and are placed when they show).
    place() {
      put(this.fig, 'left', Math.round(this.x - 22) + 'px');
      this.fig.classList.toggle('mirror', this.dir === -1);
      if (this.shadow) put(this.shadow, 'left', Math.round(this.x - 15) + 'px');
      if (this.spot && this.selected) this.spot.style.left = Math.round(this.x - 15) + 'px';
      if (this.selected || this.hovered) this.placeSay();
    }

    // The bubble's width is measured once (its texts do not change), so moving the
    // figure never forces a layout.
    placeSay() {
      if (!this.sayW) this.sayW = this.say.offsetWidth;
      if (!this.width) this.width = displayWidth();
      const g = placeBubble(this.sayW, this.x, this.width);
      this.say.style.left = g.left + 'px';
      this.say.style.setProperty('--tail', g.tail + 'px');
    }

    idle() {
      this.stop(this.moveTimer);
      this.moveTimer = null;
      this.state = 'idle';
      this.render();
      this.idleTimer = this.later(() => this.walk(), rand(1200, 5200));
    }

    walkTarget(width) {
      const fire = width / 2;
      let t;
      if (Math.random() < 0.5) {
        t = fire + (Math.random() < 0.5 ? -1 : 1) * rand(38, 70);
      } else {
        t = rand(EDGE, width - EDGE);
        if (Math.abs(t - fire) < FIRE_CLEAR) t = fire + (t < fire ? -FIRE_CLEAR : FIRE_CLEAR);
      }
      return Math.max(EDGE, Math.min(width - EDGE, t));
    }

    walk() {
      this.width = displayWidth();
      const t = this.walkTarget(this.width);
      if (Math.abs(t - this.x) < 24) { this.idle(); return; }
      this.tx = t;
      this.dir = t > this.x ? 1 : -1;
      this.state = 'walk';
      this.step = 0;
      this.moveTimer = this.every(() => {
        this.x += 2 * this.dir;
        this.step++;
        const arrived = this.dir > 0 ? this.x >= this.tx : this.x <= this.tx;
        if (arrived) this.x = this.tx;
        this.render();
        this.place();
        if (arrived) this.idle();
      });
    }

    scheduleBlink() {
      this.later(() => {
        this.blink = true;
        this.render();
        this.later(() => {
          this.blink = false;
          this.render();
          this.scheduleBlink();
        }, 140);
      }, rand(3500, 5500));
    }

    setSelected(on) {
      this.selected = on;
      this.fig.classList.toggle('sel', on);
      if (this.spot) this.spot.classList.toggle('on', on);
      this.say.classList.toggle('show', on || this.hovered);
      if (on) {
        if (this.spot) this.spot.style.left = Math.round(this.x - 15) + 'px';
        this.placeSay();
      }
    }

    destroy() {
      this.timers.forEach((t) => { if (typeof t === 'function') t(); else clearTimeout(t); });
      this.timers.clear();
      this.frames.forEach((frame) => { if (frame.url) URL.revokeObjectURL(frame.url); });
      this.frames.clear();
      [this.shadow, this.spot, this.fig, this.say].forEach((n) => { if (n && n.parentNode) n.parentNode.removeChild(n); });
    }
  }

  class Flyer extends Walker {
    constructor(product, draw, x, y) {
      super(product, draw, x);
      this.flyer = true;
      this.y = y;
      this.ty = y;
      this.wing = Math.floor(Math.random() * 3);
    }

    start() {
      if (this.draw && !reducedMotion) FLYER_FRAMES.forEach((o) => this.frameFor(o));
      this.render();
      this.place();
      if (!reducedMotion) this.every(() => this.sway());
      if (this.draw && !reducedMotion) {
        this.every(() => { this.wing = (this.wing + 1) % 3; this.render(); });
        this.idle();
        this.scheduleBlink();
      }
    }

    pose() { return { wing: 1 + this.wing, blink: this.blink }; }

    place() {
      put(this.fig, 'left', Math.round(this.x - 18) + 'px');
      put(this.fig, 'top', Math.round(this.y) + 'px');
      this.fig.classList.toggle('mirror', this.dir === -1);
      if (this.selected || this.hovered) this.placeSay();
    }

    // The bubble hangs below the flyer.
    placeSay() {
      this.say.style.top = Math.round(this.y + 46) + 'px';
      super.placeSay();
    }

    idle() {
      this.stop(this.moveTimer);
      this.moveTimer = null;
      this.state = 'idle';
      this.idleTimer = this.later(() => this.walk(), rand(600, 2400));
    }

    walk() {
      const width = (this.width = displayWidth());
      this.tx = rand(40, Math.max(40, width - 40));
      this.ty = rand(12, 48);
      this.dir = this.tx >= this.x ? 1 : -1;
      this.state = 'walk';
      this.moveTimer = this.every(() => {
        this.x = approach(this.x, this.tx, 1.5);
        this.y = approach(this.y, this.ty, 0.8);
        this.place();
        if (this.x === this.tx && this.y === this.ty) this.idle();
      });
    }
  }

  function approach(v, target, stepSize) {
    if (Math.abs(target - v) <= stepSize) return target;
    return v + (target > v ? stepSize : -stepSize);
  }

  function stageKey(products) {
    return products.map(function (p) {
      return String(p.id) + ':' + String(p.mascotModule || '') + ':' + (p.installed ? 'true' : 'false');
    }).join('|');
  }

  // The worker's whole program. It is handed one job, {module, frames}, imports the
  // module and answers once with {frames: [markup, ...]} in the order asked, or
  // {frames: null} when the module cannot be loaded or has no `poseSvg`. Its own
  // references are taken before the module runs; what the module does to the
  // worker's globals only spoils its own answer, which the page checks anyway.
  function mascotWorker() {
    const post = self.postMessage.bind(self);
    self.onmessage = function (ev) {
      self.onmessage = null;
      const job = ev.data || {};
      const asked = Array.isArray(job.frames) ? job.frames : [];
      import(String(job.module)).then(function (mod) {
        const draw = mod && mod.poseSvg;
        if (typeof draw !== 'function') return null;
        return asked.map(function (options) {
          try { return String(draw(options) || ''); } catch (e) { return ''; }
        });
      }).catch(function () { return null; }).then(function (frames) {
        post({ frames: frames });
      });
    };
  }

  // One blob address for the worker's program, for the life of the page. A blob
  // worker inherits the page's Content-Security-Policy, whatever the host serves.
  let workerAddress = null;
  function workerUrl() {
    if (!workerAddress) {
      const source = '(' + mascotWorker.toString() + ')();\n';
      workerAddress = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    }
    return workerAddress;
  }

  // The worker's answer as a drawing function over the frames it drew, or null. Only
  // an array of exactly the frames asked for is taken; a frame that is no text or is
  // too large is drawn empty.
  function drawingFrom(answer, asked) {
    const frames = answer && Array.isArray(answer.frames) ? answer.frames : null;
    if (!frames || frames.length !== asked.length) return null;
    const byKey = new Map();
    asked.forEach(function (options, i) {
      const markup = frames[i];
      byKey.set(JSON.stringify(options), typeof markup === 'string' && markup.length <= MAX_FRAME_CHARS ? markup : '');
    });
    return function (options) { return byKey.get(JSON.stringify(options)) || ''; };
  }

  // Draws a module's frames in a worker of its own; resolves to a drawing function,
  // or null when the module fails, answers nonsense or takes too long. The worker is
  // ended in every case.
  function drawInWorker(href, asked) {
    return new Promise(function (resolve) {
      let worker;
      try {
        worker = new Worker(workerUrl(), { type: 'module' });
      } catch (e) {
        resolve(null);
        return;
      }
      let timer = 0;
      function finish(drawing) {
        clearTimeout(timer);
        worker.onmessage = worker.onerror = worker.onmessageerror = null;
        worker.terminate();
        resolve(drawing);
      }
      timer = setTimeout(function () { finish(null); }, MODULE_TIME_MS);
      worker.onmessage = function (ev) { finish(drawingFrom(ev.data, asked)); };
      worker.onerror = function () { finish(null); };
      worker.onmessageerror = function () { finish(null); };
      worker.postMessage({ module: href, frames: asked });
    });
  }

  // Drawings already made, by motion and module address, for later stages. A module
  // at an address is drawn once per page, as an imported module would be; failures
  // are not kept, so a later stage tries again.
  const drawings = new Map();

  // Modules are only taken from the application's own mascot cache.
  function loadDrawing(address, motion) {
    if (typeof address !== 'string' || address.indexOf('/mascots/') !== 0) return Promise.resolve(null);
    let href;
    try {
      href = new URL(address, document.baseURI).href;
      // Also once resolved ("/mascots/../x" is not in the cache).
      if (href.indexOf(new URL('/mascots/', document.baseURI).href) !== 0) return Promise.resolve(null);
    } catch (e) {
      return Promise.resolve(null);
    }
    const fly = motion === 'fly';
    const key = (fly ? 'fly ' : 'walk ') + href;
    if (drawings.has(key)) return Promise.resolve(drawings.get(key));
    return drawInWorker(href, fly ? FLYER_FRAMES : WALKER_FRAMES).then(function (drawing) {
      if (drawing) drawings.set(key, drawing);
      return drawing;
    });
  }

  function destroyAll() {
    mascots.forEach(function (m) { m.destroy(); });
    mascots = [];
  }

  async function buildStage(products) {
    products = Array.isArray(products) ? products : [];
    const key = stageKey(products);
    if (key === lastKey) return false;
    lastKey = key;
    const gen = ++generation;
    destroyAll();
    if (!display()) return false;
    // All modules load at once; each figure appears as soon as its own frames are in,
    // in its list place on the display, so a slow module holds up no other figure.
    const slots = products.map(function () { return null; });
    await Promise.all(products.map(async function (product, i) {
      const draw = product.mascotModule ? await loadDrawing(product.mascotModule, product.mascotMotion) : null;
      if (gen !== generation) return;
      const width = displayWidth();
      const x = rand(60, Math.max(80, width - 80));
      let m;
      if (draw && product.mascotMotion === 'fly') m = new Flyer(product, draw, x, rand(14, 44));
      else m = new Walker(product, draw, x);
      m.makeElements(product, draw ? '' : (product.mascot || ''), firstNodeAfter(slots, i));
      slots[i] = m;
      mascots = slots.filter(Boolean);
      m.start();
      m.setSelected(m.id === selectedId);
    }));
    return gen === generation;
  }

  // The first element of the nearest figure after list place i that is already on
  // the display, so a later arrival goes in front of it.
  function firstNodeAfter(slots, i) {
    for (let j = i + 1; j < slots.length; j++) {
      const m = slots[j];
      if (m) return m.shadow || m.spot || m.fig;
    }
    return null;
  }

  function markSelected(id) {
    selectedId = id == null ? null : String(id);
    mascots.forEach(function (m) { m.setSelected(m.id === selectedId); });
  }

  F.mascots = {
    buildStage: buildStage,
    markSelected: markSelected,
    list: function () { return mascots.slice(); },
    placeBubble: placeBubble,
    Walker: Walker,
    Flyer: Flyer
  };

  // After every render of the list: mark the selection, rebuild if the products changed.
  F.renderHooks.push(function (state) {
    markSelected(pickedId());
    const products = (state && Array.isArray(state.products)) ? state.products : [];
    buildStage(products);
  });
})();
