// Runs in the page before its own scripts (an init script): one clock for
// Date, performance.now, timers and animation frames, moved only by the
// test, and a seeded Math.random.  Control object: window.__kavroClock.
(function (config) {
  'use strict';
  // The page's own turns: a message on a private channel is a task of its
  // own, like a timer's, but runs at once (a nested setTimeout(0) waits at
  // least 4 ms from the fifth level on).
  var turns = [];
  var channel = new MessageChannel();
  channel.port1.onmessage = function () { turns.shift()(); };
  function nextTurn(fn) {
    turns.push(fn);
    channel.port2.postMessage(null);
  }
  var RealDate = window.Date;
  var origin = config.start;
  var now = origin;
  var nextId = 1;
  var timers = new Map();
  var FRAME_MS = 16;
  var RUN_LIMIT = 100000;

  function schedule(fn, delay, args, repeat) {
    if (typeof fn !== 'function') throw new TypeError('timers take functions only');
    var id = nextId++;
    delay = Math.max(0, Number(delay) || 0);
    timers.set(id, { id: id, due: now + delay, fn: fn, args: args, repeat: repeat ? Math.max(1, delay) : 0 });
    return id;
  }
  function cancel(id) { timers.delete(id); }

  window.setTimeout = function (fn, delay) { return schedule(fn, delay, [].slice.call(arguments, 2), false); };
  window.setInterval = function (fn, delay) { return schedule(fn, delay, [].slice.call(arguments, 2), true); };
  window.clearTimeout = cancel;
  window.clearInterval = cancel;
  window.requestAnimationFrame = function (fn) {
    var elapsed = now - origin;
    var nextFrame = (Math.floor(elapsed / FRAME_MS) + 1) * FRAME_MS;
    return schedule(function () { fn(now - origin); }, nextFrame - elapsed, [], false);
  };
  window.cancelAnimationFrame = cancel;

  function FakeDate() {
    if (!new.target) return new RealDate(now).toString();
    var args = [].slice.call(arguments);
    return args.length ? new (Function.prototype.bind.apply(RealDate, [null].concat(args)))() : new RealDate(now);
  }
  FakeDate.prototype = RealDate.prototype;
  FakeDate.now = function () { return now; };
  FakeDate.parse = RealDate.parse;
  FakeDate.UTC = RealDate.UTC;
  window.Date = FakeDate;
  Object.defineProperty(window.performance, 'now', { value: function () { return now - origin; }, configurable: true });

  var seed = config.seed >>> 0;
  Math.random = function () {
    // mulberry32
    seed = (seed + 0x6D2B79F5) >>> 0;
    var t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };

  // One real macrotask turn: every pending promise reaction runs first.
  function settle() { return new Promise(nextTurn); }

  function earliestDue(limit) {
    var best = null;
    timers.forEach(function (timer) {
      if (timer.due <= limit && (!best || timer.due < best.due || (timer.due === best.due && timer.id < best.id))) best = timer;
    });
    return best;
  }

  // Moves the clock forward by `ms`, running every timer that falls due on
  // the way in time order, and letting promises settle after each one.
  async function tick(ms) {
    var target = now + Math.max(0, Number(ms) || 0);
    var runs = 0;
    for (;;) {
      await settle();
      var timer = earliestDue(target);
      if (!timer) break;
      if (++runs > RUN_LIMIT) throw new Error('clock: more than ' + RUN_LIMIT + ' timer runs in one tick');
      now = Math.max(now, timer.due);
      if (timer.repeat) timer.due += timer.repeat; else timers.delete(timer.id);
      // Each timer runs as a task of its own, so that an error thrown in it
      // is reported where it was thrown, as the browser's timers do.
      await new Promise(function (resolve) {
        nextTurn(function () {
          resolve();
          timer.fn.apply(window, timer.args);
        });
      });
    }
    now = target;
    await settle();
    return now - origin;
  }

  Object.defineProperty(window, '__kavroClock', {
    value: Object.freeze({
      tick: tick,
      settle: settle,
      now: function () { return now; },
      elapsed: function () { return now - origin; },
      pending: function () { return timers.size; }
    }),
    enumerable: false
  });
})
