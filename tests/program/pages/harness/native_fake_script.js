// Runs in the page before its own scripts (an init script): a stand-in for
// the window framework's page global window.__KAVRO__, shaped like the real
// one (invoke, listen, startDragging, openUrl, notify; errors are rejected
// as given, as a rule plain strings).  It answers from a table, records every
// call with the clock's time, and can hold a call until the test releases it.
// Control object: window.__kavroFake.
(function (config) {
  'use strict';
  var clock = window.__kavroClock;
  var answers = config.answers || {};   // name -> the answer's shape, or a list of shapes (used up in order)
  var fallback = config.fallback || {}; // name -> shape once the list is used up
  var calls = [];
  var held = [];
  var listeners = {};
  var nextListener = 1;

  function time() { return clock ? clock.elapsed() : 0; }
  function clone(value) { return value === undefined ? undefined : JSON.parse(JSON.stringify(value)); }

  function shapeFor(name) {
    var queued = answers[name];
    if (Array.isArray(queued)) {
      if (queued.length) return queued.shift();
    } else if (queued) {
      return queued;
    }
    if (fallback[name]) return fallback[name];
    return { error: 'the fake has no answer for ' + name };
  }

  function respond(call, shape) {
    if (shape.hold) {
      return new Promise(function (resolve, reject) { held.push({ call: call, resolve: resolve, reject: reject }); });
    }
    if ('error' in shape) return Promise.reject(clone(shape.error));
    if (shape.echoMode) {
      var advanced = call.args && call.args.mode === 'advanced';
      return Promise.resolve({ success: true, mode: call.args && call.args.mode, width: advanced ? 840 : 380, height: 600 });
    }
    return Promise.resolve(clone(shape.value === undefined ? null : shape.value));
  }

  function record(kind, name, args) {
    var call = { kind: kind, name: name, args: clone(args === undefined ? null : args), at: time() };
    calls.push(call);
    return respond(call, shapeFor(name));
  }

  function deliver(event, payload) {
    var set = listeners[event] || {};
    Object.keys(set).forEach(function (id) {
      try {
        set[id]({ event: event, id: Number(id), payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; }, 0);
      }
    });
  }

  var api = {
    invoke: function (command, args) { return record('command', String(command), args); },
    listen: function (event, handler) {
      var name = String(event);
      if (typeof handler !== 'function') return Promise.reject('listen needs a function');
      return record('builtin', 'event:listen', { event: name }).then(function () {
        var id = nextListener++;
        (listeners[name] = listeners[name] || {})[id] = handler;
        return function unlisten() { if (listeners[name]) delete listeners[name][id]; };
      });
    },
    startDragging: function () { return record('builtin', 'window:start_dragging', null); },
    openUrl: function (url) { return record('builtin', 'opener:open_url', { url: String(url) }); },
    notify: function (title, body) {
      return record('builtin', 'notification:notify', { title: String(title), body: body == null ? '' : String(body) });
    }
  };
  Object.defineProperty(api, '_deliver', { value: deliver });

  if (config.native) {
    Object.defineProperty(window, '__KAVRO__', {
      value: Object.freeze(api), writable: false, configurable: false, enumerable: false
    });
  }

  Object.defineProperty(window, '__kavroFake', {
    enumerable: false,
    value: Object.freeze({
      calls: function () { return clone(calls); },
      answer: function (name, shape) { answers[name] = shape; },
      held: function () { return held.map(function (h) { return clone(h.call); }); },
      // Settles the oldest held call of `name` (any name when omitted) with
      // {value} or {error}; false when none is held.
      release: function (name, shape) {
        for (var i = 0; i < held.length; i++) {
          if (!name || held[i].call.name === name) {
            var h = held.splice(i, 1)[0];
            if (shape && 'error' in shape) h.reject(clone(shape.error)); else h.resolve(clone(shape ? shape.value : null));
            return true;
          }
        }
        return false;
      },
      emit: function (event, payload) { deliver(event, payload); },
      listening: function (event) { return Object.keys(listeners[event] || {}).length; }
    })
  });
})
