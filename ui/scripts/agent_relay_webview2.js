if (window === window.top && location.protocol === "https:" && window.chrome && window.chrome.webview) {
  // The label agent relay on WebView2: a document-creation script of its own. WebView2 runs such
  // scripts in every frame and in the page's own world, so the relay acts in the top frame of
  // https pages only: first the transport below, then the page side (agent_relay_page.js), which
  // the shell puts in place of the marker at the end.
  //
  // The transport takes its references to chrome.webview, JSON and the DOM functions before any
  // page script runs. For each request of agent_relay_page.js it posts {agent: id, request: text,
  // document, opaque} to the shell, and {agentCancel: id, document} to withdraw it; the shell answers with
  // {agentReply: id, document, reply}, which goes back to the page. document is a random name of
  // this document: an answer meant for an earlier document of the web view is not taken for one
  // of this document's requests, whose ids start again at 1. Only the top-level document's
  // messages reach the web view's WebMessageReceived event, and the shell takes the origin that
  // the agent is told from that event's source, never from anything the page wrote. It says in the
  // console why a request failed, as the engine does.
  //
  // A request longer than the shell reads (the shell writes the limit and its refusal into
  // MAX_REQUEST_TEXT and TOO_LARGE) is refused here, so that it never leaves the page's process.
  (() => {
    const MAX_REQUEST_TEXT = Number("@MAX_REQUEST_TEXT@");
    const TOO_LARGE = "@REQUEST_TOO_LARGE@";
    const webview = window.chrome.webview;
    const post = webview.postMessage.bind(webview);
    const listenWebview = webview.addEventListener.bind(webview);
    const doc = document;
    const CustomEventType = CustomEvent;
    const dispatch = EventTarget.prototype.dispatchEvent;
    const listen = EventTarget.prototype.addEventListener;
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const logError = console.error;
    // A sandboxed document has an opaque origin, which the agent is told as "null".
    const opaque = window.origin === "null";
    const documentName = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("-");
    const answer = (id, reply) => {
      if (!reply.ok) logError.call(console, reply.error);
      reply.id = id;
      dispatch.call(doc, new CustomEventType("zelk:agent-reply", { detail: stringify(reply) }));
    };
    listenWebview("message", (event) => {
      const message = event.data;
      if (message === null || typeof message !== "object" || typeof message.agentReply !== "number" ||
          message.document !== documentName || message.reply === null || typeof message.reply !== "object") {
        return;
      }
      answer(message.agentReply, message.reply);
    });
    listen.call(doc, "zelk:agent-fetch", (event) => {
      if (typeof event.detail !== "string") return;
      let id;
      try { id = parse(event.detail).id; } catch (e) { return; }
      if (typeof id !== "number") return;
      if (event.detail.length > MAX_REQUEST_TEXT) {
        answer(id, { ok: false, error: TOO_LARGE });
        return;
      }
      post({ agent: id, request: event.detail, document: documentName, opaque });
    });
    listen.call(doc, "zelk:agent-cancel", (event) => {
      const id = Number(event.detail);
      if (Number.isInteger(id)) post({ agentCancel: id, document: documentName });
    });
  })();
  /*@AGENT_RELAY_PAGE@*/
}
