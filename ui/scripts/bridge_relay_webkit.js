// The WebKitGTK relay of the script bridge, injected at document start into the top frame only.
//
// It lives in an isolated script world, which the page cannot reach or alter; only there is the
// native message handler ("zelk") registered, so no frame and no page script can post to it
// directly. It parses each call once, posts {url, view, command, args} (args as JSON text) to the
// handler, adding the address of its own (top-level) document, which the native side checks
// against the capability before anything runs, and sends the answer (JSON text, so object members
// keep their order) back to the page. The page's side is bridge_page_api.js.
//
// The pop-ups of a window share its handler, and a message does not say which view sent it; so
// each document makes a random token at start, sends it with every call, and keeps it where only
// this world sees it (__zelkViewToken), for the native side to ask which view holds the token.
(() => {
  const handler = window.webkit.messageHandlers.zelk;
  const token = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
  Object.defineProperty(window, "__zelkViewToken", { value: token });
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
    handler.postMessage({ url: document.URL, view: token, command: call.command, args: args === undefined ? "{}" : args })
      .then((text) => {
              const reply = JSON.parse(text);
              answer(call.id, reply.ok, reply.ok ? reply.value : reply.error);
            },
            (error) => answer(call.id, false, String(error && error.message || error)));
  });
})();
