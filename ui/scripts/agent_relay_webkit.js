// The label agent relay on WebKitGTK, injected at document start into the top frame only; it acts
// on https pages alone.
//
// It lives in an isolated script world, which the page can neither reach nor alter; only there is
// the native message handler ("zelkAgent") registered. It hands each request of
// agent_relay_page.js to the handler with the address of this document and a token for the
// document (so that a withdrawal names the right request), and sends the answer back to the page;
// it says in the console why a request failed, as the engine does. The native side takes the
// origin that the agent is told from the document's address: whatever the page writes into a
// request, it cannot choose that origin.
//
// A request longer than the native side reads (the shell writes the limit and its refusal into
// MAX_REQUEST_TEXT and TOO_LARGE) is refused here, so that it never leaves the page's process.
(() => {
  if (location.protocol !== "https:") return;
  const MAX_REQUEST_TEXT = Number("@MAX_REQUEST_TEXT@");
  const TOO_LARGE = "@REQUEST_TOO_LARGE@";
  const handler = window.webkit.messageHandlers.zelkAgent;
  const token = crypto.randomUUID();
  const failure = (error) => JSON.stringify({ ok: false, error: String(error && error.message || error) });
  const answer = (id, text) => {
    const reply = JSON.parse(text);
    if (!reply.ok) console.error(reply.error);
    reply.id = id;
    document.dispatchEvent(new CustomEvent("zelk:agent-reply", { detail: JSON.stringify(reply) }));
  };
  document.addEventListener("zelk:agent-fetch", (event) => {
    if (typeof event.detail !== "string") return;
    let id;
    try { id = JSON.parse(event.detail).id; } catch (e) { return; }
    if (typeof id !== "number") return;
    if (event.detail.length > MAX_REQUEST_TEXT) {
      answer(id, failure(TOO_LARGE));
      return;
    }
    handler.postMessage({ page: document.URL, opaque: window.origin === "null", token, id, request: event.detail })
      .then((text) => text, failure)
      .then((text) => answer(id, text));
  });
  document.addEventListener("zelk:agent-cancel", (event) => {
    const id = Number(event.detail);
    if (Number.isInteger(id)) handler.postMessage({ cancel: id, token }).catch(() => {});
  });
})();
