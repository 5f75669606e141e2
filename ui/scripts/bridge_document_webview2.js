if (window === window.top) {
  // The one document-creation script of the WebView2 shell. WebView2 runs such scripts in every
  // frame and in the page's own world, so the bridge acts in the top frame only: first its relay
  // (bridge_relay_webview2.js), then, with the global script API, the pages' API
  // (bridge_page_api.js). The shell puts them in place of the two markers below.
  /*@BRIDGE_RELAY@*/
  /*@PAGE_API@*/
}
