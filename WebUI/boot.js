/* Boot gate. Keeps the page invisible until the first frame is ready (the display
   kit lifts it; a 600 ms failsafe lifts it anyway) and turns anything that stops the
   page from starting into a visible message instead of an empty window. Once the main
   view has rendered its first state (__tarvoUiAlive), later errors are left alone.
   It is the first script of the page, loaded in the head without `defer`, and a file
   of its own rather than part of bundle.js, so that it still reports a bundle that
   fails to load. */
(function () {
  'use strict';
  var root = document.documentElement;
  function lift() { root.classList.remove('boot'); }
  setTimeout(lift, 600);

  function show(text) {
    if (window.__tarvoUiAlive) return;
    lift();
    var box = document.getElementById('booterr');
    if (!box) {
      box = document.createElement('div');
      box.id = 'booterr';
      box.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;z-index:99999;' +
        'background:#0a0b0c;color:#e8eaeb;font:11px ui-monospace,"SF Mono",Menlo,"JetBrains Mono",monospace;' +
        'padding:14px;overflow:auto;white-space:pre-wrap;user-select:text;-webkit-user-select:text;';
      var close = document.createElement('button');
      close.type = 'button';
      close.textContent = 'CLOSE';
      close.style.cssText = 'position:absolute;top:14px;right:14px;font:9px ui-monospace,"SF Mono",Menlo,"JetBrains Mono",monospace;' +
        'color:#878d92;background:#101317;border:1px solid #262b32;border-radius:3px;padding:4px 8px;cursor:pointer;';
      close.addEventListener('click', function () { if (box.parentNode) box.parentNode.removeChild(box); });
      box.appendChild(close);
      (document.body || root).appendChild(box);
    }
    var line = document.createElement('div');
    line.textContent = text;
    box.appendChild(line);
  }
  window.__tarvoBootMessage = show;

  window.addEventListener('error', function (ev) {
    var t = ev.target;
    if (t && t !== window) {
      // Element load errors reach this capture handler too; only scripts and style
      // sheets stop the page (a missing picture has its own fallback).
      if (t.tagName === 'SCRIPT' || t.tagName === 'LINK') show('LADEFEHLER: ' + (t.src || t.href || ''));
      return;
    }
    var msg = String(ev.message || '');
    if (msg.indexOf('ResizeObserver loop') >= 0) return;
    show('FEHLER: ' + msg + '\n  ' + (ev.filename || '') + ':' + (ev.lineno || 0) + ':' + (ev.colno || 0));
  }, true);

  window.addEventListener('unhandledrejection', function (ev) {
    var r = ev.reason;
    show('PROMISE: ' + (r && r.message ? r.message : String(r)));
  });

  setTimeout(function () {
    if (!window.__tarvoBootOk) show('BOOT: main.js hat sich nicht gemeldet.');
  }, 3000);
})();
