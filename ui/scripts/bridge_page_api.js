// The pages' script API, the same in both window shells, injected at document start into the top
// frame only, in the page's own world.
//
// window.__ZELK__.invoke(command, args) gives a Promise that resolves with the reply value or
// rejects with the error value. It hands the call to the shell's relay as a JSON text
// {id, command, args} in a DOM CustomEvent ("zelk:invoke") and takes the answer from another one
// ("zelk:reply") whose detail is the JSON text {id, ok, value} or {id, ok, error}. The relay
// carries calls to the native side and answers back; the native side learns the calling page's
// address from a source the page cannot forge and checks it against the capability before
// anything runs.
//
// Takes its own references to what it uses when it is injected (before any page script runs), so
// that a page replacing JSON, CustomEvent or dispatchEvent later does not break its calls. Byte
// arrays must be plain arrays: the arguments travel as JSON.
(() => {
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
})();
