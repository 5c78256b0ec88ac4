// Native calls: the page's one way to call a named native function, over the bridge's
// getNativeFunction, with one failure rule for every caller.
//
// window.Native.call(name, ...args)  a promise that never rejects: the native answer,
//                                    or undefined when there is no bridge, the call
//                                    throws or is rejected, or the answer is null
(function () {
  'use strict';

  function call(name) {
    const args = Array.prototype.slice.call(arguments, 1);
    try {
      if (typeof window.getNativeFunction !== 'function') return Promise.resolve(undefined);
      return Promise.resolve(window.getNativeFunction(name).apply(null, args))
        .then(function (v) { return v === null ? undefined : v; }, function () { return undefined; });
    } catch (e) {
      return Promise.resolve(undefined);
    }
  }

  window.Native = Object.freeze({ call: call });
})();
