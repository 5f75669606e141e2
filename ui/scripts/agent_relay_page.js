// The page side of the label agent relay, injected at document start into the top frame only, in
// the page's own world, by both window shells. It acts on https pages alone: from any other page
// the engine reaches the agent itself.
//
// fetch and XMLHttpRequest send requests for the agent's two origins (http://127.0.0.1:<port>,
// http://localhost:<port>; the shell writes the port into AGENT_HOSTS) to the relay, and
// build the page's Response, or the XMLHttpRequest's state and events, from the answer; every
// other request goes to the engine untouched. A request travels as a JSON text in a DOM
// CustomEvent ("zelk:agent-fetch"), its answer comes back in another ("zelk:agent-reply"), and
// "zelk:agent-cancel" withdraws it. The relay's side is agent_relay_webkit.js on WebKitGTK and
// agent_relay_webview2.js on WebView2.
//
// Takes its own references to what it uses when it is injected, before any page script runs. A
// request that the engine would answer with a network error (the relay's failure, a CORS
// refusal) rejects with the engine's own TypeError text, which the shell writes into
// NETWORK_ERROR ("Load failed" in WebKit, "Failed to fetch" in Chromium).
(() => {
  if (location.protocol !== "https:") return;
  const AGENT_HOSTS = ["127.0.0.1:@AGENT_PORT@", "localhost:@AGENT_PORT@"];
  const NETWORK_ERROR = "@NETWORK_ERROR@";
  const win = window;
  const doc = document;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const PromiseType = Promise;
  const resolved = (value) => PromiseType.resolve(value);
  const URLType = URL;
  const RequestType = Request;
  const ResponseType = Response;
  const TypeErrorType = TypeError;
  const DOMExceptionType = DOMException;
  const EventType = Event;
  const ProgressEventType = ProgressEvent;
  const CustomEventType = CustomEvent;
  const BlobType = Blob;
  const Uint8ArrayType = Uint8Array;
  const TextDecoderType = TextDecoder;
  const relayed = new WeakMap();
  const mapGet = WeakMap.prototype.get;
  const mapSet = WeakMap.prototype.set;
  const mapDelete = WeakMap.prototype.delete;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const fromCharCode = String.fromCharCode;
  const charCodeAt = String.prototype.charCodeAt;
  const toLowerCase = String.prototype.toLowerCase;
  const btoa = win.btoa;
  const atob = win.atob;
  const setTimer = win.setTimeout;
  const clearTimer = win.clearTimeout;
  const realFetch = win.fetch;
  const lower = (text) => apply(toLowerCase, text, []);

  // The agent address that input names, serialized, or null when it names another one.
  const agentAddress = (input) => {
    let url;
    try { url = new URLType(input, doc.baseURI); } catch (e) { return null; }
    const agent = url.protocol === "http:" && (url.host === AGENT_HOSTS[0] || url.host === AGENT_HOSTS[1]);
    return agent && url.username === "" && url.password === "" ? url.href : null;
  };

  const toBase64 = (buffer) => {
    const bytes = new Uint8ArrayType(buffer);
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += apply(fromCharCode, null, bytes.subarray(i, i + 0x8000));
    return apply(btoa, win, [text]);
  };
  const fromBase64 = (text) => {
    const binary = apply(atob, win, [text]);
    const bytes = new Uint8ArrayType(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = apply(charCodeAt, binary, [i]);
    return bytes;
  };

  // The channel to the relay. onReply gets the relay's answer: { ok: true, status, statusText,
  // url, headers, body } or { ok: false, error }.
  const pending = Object.create(null);
  let lastId = 0;
  apply(listen, doc, ["zelk:agent-reply", (event) => {
    if (typeof event.detail !== "string") return;
    let reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    const onReply = pending[reply.id];
    if (onReply === undefined) return;
    delete pending[reply.id];
    onReply(reply);
  }]);
  const toRelay = (request, onReply) => {
    const id = ++lastId;
    pending[id] = onReply;
    request.id = id;
    apply(dispatch, doc, [new CustomEventType("zelk:agent-fetch", { detail: stringify(request) })]);
    return id;
  };
  const cancel = (id) => {
    if (pending[id] === undefined) return;
    delete pending[id];
    apply(dispatch, doc, [new CustomEventType("zelk:agent-cancel", { detail: String(id) })]);
  };

  // fetch.
  const nullBodyStatus = (status) => status === 101 || status === 103 || status === 204 || status === 205 || status === 304;
  const makeResponse = (reply, method) => {
    const body = nullBodyStatus(reply.status) || method === "HEAD" ? null : fromBase64(reply.body);
    const response = new ResponseType(body, { status: reply.status, statusText: reply.statusText, headers: reply.headers });
    defineProperty(response, "url", { value: reply.url });
    defineProperty(response, "type", { value: "cors" });
    return response;
  };
  const agentFetch = function fetch(input, init) {
    let address = null;
    try { address = agentAddress(input instanceof RequestType ? input.url : String(input)); } catch (e) { address = null; }
    if (address === null) return apply(realFetch, this, arguments);
    let request;
    try { request = new RequestType(input, init); } catch (e) { return PromiseType.reject(e); }
    if (request.mode !== "cors") return apply(realFetch, this, [request]);
    const signal = request.signal;
    if (signal.aborted) return PromiseType.reject(signal.reason);
    return new PromiseType((resolve, reject) => {
      let id = null;
      let settled = false;
      // As the engine: an abort once the fetch is under way rejects with its own AbortError.
      const onAbort = () => {
        if (settled) return;
        settled = true;
        if (id !== null) cancel(id);
        reject(new DOMExceptionType("Fetch is aborted", "AbortError"));
      };
      apply(listen, signal, ["abort", onAbort]);
      const withBody = request.method !== "GET" && request.method !== "HEAD";
      (withBody ? request.arrayBuffer() : resolved(null)).then((body) => {
        if (settled) return;
        const headers = [];
        request.headers.forEach((value, name) => { headers.push([name, value]); });
        const message = { method: request.method, url: address, headers, body: body === null ? null : toBase64(body),
                          credentials: request.credentials === "include" };
        id = toRelay(message, (reply) => {
          if (settled) return;
          settled = true;
          apply(unlisten, signal, ["abort", onAbort]);
          let response = null;
          try { if (reply.ok) response = makeResponse(reply, request.method); } catch (e) { response = null; }
          if (response === null) reject(new TypeErrorType(NETWORK_ERROR)); else resolve(response);
        });
      }, (error) => {
        if (settled) return;
        settled = true;
        reject(error);
      });
    });
  };
  defineProperty(agentFetch, "length", { value: 1 });
  win.fetch = agentFetch;

  // XMLHttpRequest: an asynchronous request opened on an agent address keeps its state here; the
  // object's own machinery stays opened and never sends.
  const proto = win.XMLHttpRequest.prototype;
  const native = {
    open: proto.open, send: proto.send, abort: proto.abort, setRequestHeader: proto.setRequestHeader,
    getResponseHeader: proto.getResponseHeader, getAllResponseHeaders: proto.getAllResponseHeaders,
    overrideMimeType: proto.overrideMimeType,
    responseType: describe(proto, "responseType").get, timeout: describe(proto, "timeout").get,
    withCredentials: describe(proto, "withCredentials").get,
  };
  const stateOf = (xhr) => apply(mapGet, relayed, [xhr]);
  const current = (xhr, state) => stateOf(xhr) === state && !state.ended;
  const invalidState = (message) => new DOMExceptionType(message, "InvalidStateError");
  const fireProgress = (xhr, type, loaded, total) =>
    apply(dispatch, xhr, [new ProgressEventType(type, { lengthComputable: total !== 0, loaded, total })]);
  const changeState = (xhr, state, readyState) => {
    state.readyState = readyState;
    apply(dispatch, xhr, [new EventType("readystatechange")]);
  };
  const stop = (state) => {
    state.ended = true;
    if (state.timer !== null) apply(clearTimer, win, [state.timer]);
    state.timer = null;
    if (state.id !== null) cancel(state.id);
    state.id = null;
  };
  // A request that failed, timed out or was aborted ends as the standard's request error steps say.
  const fail = (xhr, state, type) => {
    stop(state);
    state.response = null;
    state.sent = false;
    changeState(xhr, state, 4);
    fireProgress(xhr, type, 0, 0);
    fireProgress(xhr, "loadend", 0, 0);
  };
  const succeed = (xhr, state, reply) => {
    if (state.timer !== null) apply(clearTimer, win, [state.timer]);
    state.timer = null;
    const body = state.method === "HEAD" ? new Uint8ArrayType(0) : fromBase64(reply.body);
    state.response = { status: reply.status, statusText: reply.statusText, url: reply.url, headers: reply.headers, body,
                       text: null, value: undefined };
    let length = 0;
    for (const header of reply.headers) if (lower(header[0]) === "content-length") length = +header[1] || 0;
    changeState(xhr, state, 2);
    if (!current(xhr, state)) return;
    if (body.length > 0) {
      changeState(xhr, state, 3);
      if (!current(xhr, state)) return;
    }
    fireProgress(xhr, "progress", body.length, length);
    if (!current(xhr, state)) return;
    state.ended = true;
    state.sent = false;
    changeState(xhr, state, 4);
    fireProgress(xhr, "load", body.length, length);
    fireProgress(xhr, "loadend", body.length, length);
  };
  const mimeOf = (state) => {
    if (state.mime !== null) return state.mime;
    for (const header of state.response.headers) if (lower(header[0]) === "content-type") return header[1];
    return "";
  };
  const textOf = (state) => {
    const response = state.response;
    if (response === null || state.readyState < 3) return "";
    if (response.text === null) {
      const charset = /;\s*charset\s*=\s*"?([^";\s]+)/i.exec(mimeOf(state));
      let decoder;
      try { decoder = new TextDecoderType(charset ? charset[1] : "utf-8"); } catch (e) { decoder = new TextDecoderType("utf-8"); }
      response.text = decoder.decode(response.body);
    }
    return response.text;
  };
  const responseOf = (xhr, state) => {
    const type = apply(native.responseType, xhr, []);
    if (type === "" || type === "text") return textOf(state);
    const response = state.response;
    if (response === null || state.readyState !== 4) return null;
    if (response.value === undefined) {
      if (type === "json") {
        try { response.value = parse(new TextDecoderType("utf-8").decode(response.body)); } catch (e) { response.value = null; }
      } else if (type === "arraybuffer") {
        response.value = response.body.slice().buffer;
      } else if (type === "blob") {
        response.value = new BlobType([response.body], { type: mimeOf(state) });
      } else {
        response.value = null;
      }
    }
    return response.value;
  };
  const headerLines = (state) => {
    if (state.response === null) return "";
    const combined = Object.create(null);
    const names = [];
    for (const header of state.response.headers) {
      const name = lower(header[0]);
      if (combined[name] === undefined) { combined[name] = header[1]; names.push(name); } else combined[name] += ", " + header[1];
    }
    names.sort();
    let lines = "";
    for (const name of names) lines += name + ": " + combined[name] + "\r\n";
    return lines;
  };

  proto.open = function open(method, url) {
    const previous = stateOf(this);
    if (previous !== undefined) {
      stop(previous);
      apply(mapDelete, relayed, [this]);
    }
    let address = null;
    const async = arguments.length < 3 || !!arguments[2];
    const withUser = arguments.length > 3 && (arguments[3] != null || (arguments.length > 4 && arguments[4] != null));
    if (async && !withUser) {
      try { address = agentAddress(String(url)); } catch (e) { address = null; }
    }
    if (address === null) return apply(native.open, this, arguments);
    const state = { method: "", url: address, headers: [], sent: false, ended: false, readyState: 1, id: null,
                    timer: null, response: null, mime: null };
    apply(mapSet, relayed, [this, state]);
    try {
      apply(native.open, this, arguments);
    } catch (e) {
      apply(mapDelete, relayed, [this]);
      throw e;
    }
    const name = String(method);
    const upper = name.toUpperCase();
    state.method = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"].includes(upper) ? upper : name;
    // The object itself stayed opened under the relayed request and so announced nothing.
    if (previous !== undefined && previous.readyState !== 1) apply(dispatch, this, [new EventType("readystatechange")]);
  };
  proto.setRequestHeader = function setRequestHeader(name, value) {
    const state = stateOf(this);
    if (state !== undefined && (state.readyState !== 1 || state.sent)) {
      throw invalidState("Failed to execute 'setRequestHeader' on 'XMLHttpRequest': The object's state must be OPENED.");
    }
    apply(native.setRequestHeader, this, arguments);
    if (state === undefined) return;
    const key = lower(String(name));
    const text = String(value).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, "");
    for (const header of state.headers) {
      if (lower(header[0]) === key) { header[1] += ", " + text; return; }
    }
    state.headers.push([String(name), text]);
  };
  proto.send = function send(body) {
    const state = stateOf(this);
    if (state === undefined) return apply(native.send, this, arguments);
    if (state.readyState !== 1 || state.sent) {
      throw invalidState("Failed to execute 'send' on 'XMLHttpRequest': The object's state must be OPENED.");
    }
    const xhr = this;
    state.sent = true;
    let extracted = null;
    if (state.method !== "GET" && state.method !== "HEAD" && body !== undefined && body !== null) {
      extracted = new RequestType(state.url, { method: "POST", body });
    }
    const timeout = apply(native.timeout, xhr, []);
    const credentials = !!apply(native.withCredentials, xhr, []);
    fireProgress(xhr, "loadstart", 0, 0);
    if (!current(xhr, state)) return;
    if (timeout > 0) state.timer = apply(setTimer, win, [() => { if (current(xhr, state)) fail(xhr, state, "timeout"); }, timeout]);
    (extracted === null ? resolved(null) : extracted.arrayBuffer()).then((buffer) => {
      if (!current(xhr, state)) return;
      const headers = state.headers.slice();
      if (extracted !== null && !headers.some((header) => lower(header[0]) === "content-type")) {
        const type = extracted.headers.get("content-type");
        if (type !== null) headers.push(["Content-Type", type]);
      }
      const message = { method: state.method, url: state.url, headers, body: buffer === null ? null : toBase64(buffer),
                        credentials };
      state.id = toRelay(message, (reply) => {
        state.id = null;
        if (!current(xhr, state)) return;
        if (reply.ok) succeed(xhr, state, reply); else fail(xhr, state, "error");
      });
    });
  };
  proto.abort = function abort() {
    const state = stateOf(this);
    if (state === undefined) return apply(native.abort, this, arguments);
    if (state.sent && !state.ended) fail(this, state, "abort");
    if (state.readyState === 4) {
      state.readyState = 0;
      state.response = null;
    }
  };
  proto.getResponseHeader = function getResponseHeader(name) {
    const state = stateOf(this);
    if (state === undefined) return apply(native.getResponseHeader, this, arguments);
    if (state.response === null) return null;
    const key = lower(String(name));
    let value = null;
    for (const header of state.response.headers) {
      if (lower(header[0]) === key) value = value === null ? header[1] : value + ", " + header[1];
    }
    return value;
  };
  proto.getAllResponseHeaders = function getAllResponseHeaders() {
    const state = stateOf(this);
    return state === undefined ? apply(native.getAllResponseHeaders, this, arguments) : headerLines(state);
  };
  proto.overrideMimeType = function overrideMimeType(mime) {
    const state = stateOf(this);
    if (state !== undefined && state.readyState >= 3) {
      throw invalidState("Failed to execute 'overrideMimeType' on 'XMLHttpRequest': The object's state must not be LOADING or DONE.");
    }
    apply(native.overrideMimeType, this, arguments);
    if (state !== undefined) state.mime = String(mime);
  };
  const override = (name, relayedValue) => {
    const property = describe(proto, name);
    defineProperty(proto, name, {
      get: function () {
        const state = stateOf(this);
        return state === undefined ? apply(property.get, this, []) : relayedValue(this, state);
      },
      set: property.set, enumerable: property.enumerable, configurable: property.configurable,
    });
  };
  override("readyState", (xhr, state) => state.readyState);
  override("status", (xhr, state) => (state.response === null ? 0 : state.response.status));
  override("statusText", (xhr, state) => (state.response === null ? "" : state.response.statusText));
  override("responseURL", (xhr, state) => (state.response === null ? "" : state.response.url));
  override("response", responseOf);
  override("responseText", (xhr, state) => {
    const type = apply(native.responseType, xhr, []);
    if (type !== "" && type !== "text") throw invalidState("responseText is only available if responseType is '' or 'text'.");
    return textOf(state);
  });
  override("responseXML", (xhr, state) => {
    const type = apply(native.responseType, xhr, []);
    if (type !== "" && type !== "document") throw invalidState("responseXML is only available if responseType is '' or 'document'.");
    return null;
  });
})();
