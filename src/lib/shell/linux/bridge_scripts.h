// The two scripts of the script bridge, injected at document start into the top frame only.
//
// The page's script API lives in the page's own world: window.__ZELK__.invoke(command, args)
// gives a Promise that resolves with the reply value or rejects with the error value. It hands
// the call to the relay as a JSON text in a DOM CustomEvent ("zelk:invoke") and takes the answer
// from another one ("zelk:reply"). The relay lives in an isolated script world, which the page
// cannot reach or alter; only there is the native message handler registered, so no frame and
// no page script can post to it directly. The relay adds the address of its own (top-level)
// document, which the native side checks against the capability before anything runs.
#pragma once

namespace zelk::bridge {

// The isolated world and the message handler registered in it.
inline constexpr const char* WORLD_NAME = "zelk-bridge";
inline constexpr const char* HANDLER_NAME = "zelk";

// Page world. Takes its own references to what it uses when it is injected (before any page
// script runs), so that a page replacing JSON, CustomEvent or dispatchEvent later does not break
// its calls. Byte arrays must be plain arrays: the arguments travel as JSON.
inline constexpr const char* PAGE_SCRIPT = R"js((() => {
  const doc = document;
  const CustomEventType = CustomEvent;
  const PromiseType = Promise;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = Object.create(null);
  let lastId = 0;
  listen.call(doc, "zelk:reply", (event) => {
    if (typeof event.detail !== "string") return;
    let reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    const call = pending[reply.id];
    if (call === undefined) return;
    delete pending[reply.id];
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.error);
  });
  const invoke = (command, args) => new PromiseType((resolve, reject) => {
    const id = ++lastId;
    let text;
    try {
      text = stringify({ id, command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      reject("Arguments of " + String(command) + " cannot be sent: " + String(e));
      return;
    }
    pending[id] = { resolve, reject };
    dispatch.call(doc, new CustomEventType("zelk:invoke", { detail: text }));
  });
  Object.defineProperty(window, "__ZELK__", { value: Object.freeze({ invoke }) });
})();)js";

// Isolated world. Parses each call once, posts { url, command, args } (args as JSON text) to the
// native handler and sends the answer back to the page.
inline constexpr const char* RELAY_SCRIPT = R"js((() => {
  const handler = window.webkit.messageHandlers.zelk;
  const answer = (id, ok, payload) => {
    const reply = ok ? { id, ok: true, value: payload } : { id, ok: false, error: payload };
    document.dispatchEvent(new CustomEvent("zelk:reply", { detail: JSON.stringify(reply) }));
  };
  document.addEventListener("zelk:invoke", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (call === null || typeof call !== "object" || typeof call.command !== "string") return;
    const args = JSON.stringify(call.args);
    handler.postMessage({ url: document.URL, command: call.command, args: args === undefined ? "{}" : args })
      .then((reply) => answer(call.id, reply.ok, reply.ok ? reply.value : reply.error),
            (error) => answer(call.id, false, String(error && error.message || error)));
  });
})();)js";

}  // namespace zelk::bridge
