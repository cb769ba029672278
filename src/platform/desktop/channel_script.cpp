/*
 * Builds the two scripts the program hands to the web engine. channel_script defines
 * window.__KAVRO__, but only in a top-level page on the kavro: scheme where the engine's message
 * handler named kavro exists. Each call posts one message and reads the program's answer.
 * event_delivery_script calls the global's hidden _deliver, so it does nothing in pages where the
 * channel script did not set the global up.
 */
#include "platform/desktop/channel_script.h"

namespace kavro {

// Each answer is JSON text carried as a promise rejection's message: ok true yields value, ok
// false throws error, and any resolved or unparsable answer throws "the program gave no answer".
// listen stores its handler only after the program confirms event:listen. A handler that throws is
// rethrown from a timeout, so the remaining listeners still run.
std::string channel_script() {
  return R"JS((function () {
  'use strict';
  if (window.location.protocol !== 'kavro:' || window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.kavro;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  // The program answers every call with the text of a JSON object
  // {"ok", "value" | "error"}, carried as the message of the promise's
  // rejection (an answer that holds no script value).  A promise that
  // settles any other way was answered by the engine, not the program.
  function read(answer) {
    var message = answer && typeof answer === 'object' ? answer.message : undefined;
    var parsed = null;
    try {
      parsed = typeof message === 'string' ? JSON.parse(message) : null;
    } catch (error) {
      parsed = null;
    }
    if (parsed === null || typeof parsed !== 'object' || typeof parsed.ok !== 'boolean') {
      throw 'the program gave no answer' + (typeof message === 'string' && message ? ': ' + message : '');
    }
    if (parsed.ok) return parsed.value;
    throw parsed.error;
  }
  function send(message) {
    return post(message).then(function () { return read(null); }, read);
  }
  var listeners = {};
  var nextId = 1;
  function deliver(event, payload) {
    var set = listeners[event];
    if (!set) return;
    Object.keys(set).forEach(function (id) {
      try {
        set[id]({ event: event, id: Number(id), payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; }, 0);
      }
    });
  }
  var api = {
    invoke: function (command, args) {
      return send({ command: String(command), args: args === undefined ? null : args });
    },
    listen: function (event, handler) {
      var name = String(event);
      if (typeof handler !== 'function') return Promise.reject('listen needs a function');
      return send({ builtin: 'event:listen', args: { event: name } }).then(function () {
        var id = nextId++;
        (listeners[name] = listeners[name] || {})[id] = handler;
        return function unlisten() { if (listeners[name]) delete listeners[name][id]; };
      });
    },
    startDragging: function () {
      return send({ builtin: 'window:start_dragging', args: null });
    },
    openUrl: function (url) {
      return send({ builtin: 'opener:open_url', args: { url: String(url) } });
    },
    notify: function (title, body) {
      return send({ builtin: 'notification:notify',
                    args: { title: String(title), body: body == null ? '' : String(body) } });
    }
  };
  Object.defineProperty(api, '_deliver', { value: deliver });
  Object.defineProperty(window, '__KAVRO__', {
    value: Object.freeze(api), writable: false, configurable: false, enumerable: false
  });
})();
)JS";
}

// Both arguments are pasted in unescaped, so each must already be JSON text. For example,
// "\"ready\"" and "{}" give window.__KAVRO__ && window.__KAVRO__._deliver("ready", {});
std::string event_delivery_script(std::string_view event_json, std::string_view payload_json) {
  std::string script = "window.__KAVRO__ && window.__KAVRO__._deliver(";
  script += event_json;
  script += ", ";
  script += payload_json;
  script += ");";
  return script;
}

}  // namespace kavro
