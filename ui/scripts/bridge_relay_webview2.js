// The WebView2 relay of the script bridge; bridge_document_webview2.js wraps it so that it runs
// in the top frame only.
//
// Takes its references to chrome.webview, JSON and the DOM functions before any page script runs.
// Posts {id, command, args, document} (args as JSON text) for each call and hands each answer
// ({id, ok, value|error}, posted by the shell as JSON) back to the page as a "zelk:reply" event.
// document is a random name of this document, which it first announces alone ({document}): the
// shell answers a call only while the document that sent it is the one it shows, since WebView2
// may deliver a message after the next document has started.
// A form posted to a new window is announced first (see below).
// A call whose message would be longer than the shell reads (MAX_PAGE_MESSAGE_CHARS) is refused
// here, with an answer, instead of being posted and dropped unanswered.
// Only the top-level document's messages reach the web view's WebMessageReceived event (frames
// have an event of their own, which the shell never subscribes to), and the shell takes the
// sender's address from that event, never from the message.
(() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const doc = document;
  const CustomEventType = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const formGetters = Object.fromEntries(["action", "method", "target"].map(
    (name) => [name, Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get]));
  const MAX_MESSAGE_CHARS = /*@MAX_MESSAGE_CHARS@*/0;
  const documentName = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("-");
  post({ document: documentName });
  webview.addEventListener("message", (event) => {
    const reply = event.data;
    if (reply === null || typeof reply !== "object" || typeof reply.id !== "number") return;
    dispatch.call(doc, new CustomEventType("zelk:reply", { detail: stringify(reply) }));
  });
  // A form sent with POST to a new window is announced ({postedForm: address}) before it goes:
  // WebView2's new-window request names the address alone, and the shell must not hand a posted
  // form to the system browser, which would load the address as a GET without the form's fields.
  listen.call(doc, "submit", (event) => {
    const form = event.target;
    const by = event.submitter;
    // The form's own getters: a field named "action" or "method" hides the form's property.
    const value = (attribute, property, formProperty) =>
      String(by && by.hasAttribute(attribute) ? by[property] : formGetters[formProperty].call(form));
    const method = value("formmethod", "formMethod", "method").toLowerCase();
    const target = value("formtarget", "formTarget", "target").toLowerCase();
    if (method !== "post" || target === "" || target === "_self" || target === "_parent" || target === "_top") return;
    post({ postedForm: value("formaction", "formAction", "action") });
  }, true);
  listen.call(doc, "zelk:invoke", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = parse(event.detail); } catch (e) { return; }
    if (call === null || typeof call !== "object" || typeof call.command !== "string") return;
    const args = stringify(call.args);
    const message = { id: call.id, command: call.command, args: args === undefined ? "{}" : args, document: documentName };
    if (stringify(message).length > MAX_MESSAGE_CHARS) {
      const error = "Command " + call.command + " refused: its arguments are too long";
      dispatch.call(doc, new CustomEventType("zelk:reply", { detail: stringify({ id: call.id, ok: false, error }) }));
      return;
    }
    post(message);
  });
})();
