#include "desktop/shell/linux/calling_views.h"

#include <utility>

#include "desktop/shell/linux/bridge_scripts.h"

namespace zelk {
namespace {

// Run in the bridge's isolated world: the token of the view's document, "" when it has none (a
// page still loading, or one without the relay).
constexpr const char* TOKEN_QUERY = "typeof __zelkViewToken === 'string' ? __zelkViewToken : ''";

// One view asked for its token, for the lookup of token.
struct Asked {
  CallingViews* views;
  GCancellable* cancellable;  // a reference of its own: the views may be gone when the answer comes
  std::string token;
};

}  // namespace

CallingViews::~CallingViews() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  for (const auto& window : views_) g_signal_handlers_disconnect_by_data(window.view(), this);
}

void CallingViews::add(GtkWindow* window, WebKitWebView* view) {
  views_.emplace_back(window, view);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), this);
}

void CallingViews::find(const std::string& token, Found found) {
  if (const auto known = tokens_.find(token); known != tokens_.end()) {
    found(known->second);
    return;
  }
  if (token.empty() || views_.empty()) {
    found(nullptr);
    return;
  }
  auto [lookup, fresh] = lookups_.try_emplace(token);
  lookup->second.waiting.push_back(std::move(found));
  if (!fresh) return;  // already asked; the answers settle every call waiting for this token
  lookup->second.unanswered = views_.size();
  for (const auto& window : views_) {
    webkit_web_view_evaluate_javascript(window.view(), TOKEN_QUERY, -1, bridge::WORLD_NAME, nullptr, cancellable_,
                                        on_token, new Asked{this, G_CANCELLABLE(g_object_ref(cancellable_)), token});
  }
}

void CallingViews::on_token(GObject* source, GAsyncResult* result, gpointer asked_pointer) {
  auto* asked = static_cast<Asked*>(asked_pointer);
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  if (!g_cancellable_is_cancelled(asked->cancellable)) {
    CallingViews* views = asked->views;
    GtkBuiltinWindow* window = views->window_of(view);
    if (value != nullptr && window != nullptr && jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      // A view holds one document at a time: its earlier documents' tokens are gone with them.
      if (*text != '\0') {
        std::erase_if(views->tokens_, [window](const auto& entry) { return entry.second == window; });
        views->tokens_[text] = window;
      }
      g_free(text);
    }
    views->answered(asked->token);
  }
  if (value != nullptr) g_object_unref(value);
  g_object_unref(asked->cancellable);
  delete asked;
}

GtkBuiltinWindow* CallingViews::window_of(WebKitWebView* view) {
  for (auto& window : views_) {
    if (window.view() == view) return &window;
  }
  return nullptr;
}

void CallingViews::answered(const std::string& token) {
  const auto lookup = lookups_.find(token);
  if (lookup == lookups_.end() || --lookup->second.unanswered > 0) return;
  const auto waiting = std::move(lookup->second.waiting);
  lookups_.erase(lookup);
  const auto known = tokens_.find(token);
  GtkBuiltinWindow* window = known != tokens_.end() ? known->second : nullptr;
  for (const auto& found : waiting) found(window);
}

void CallingViews::on_view_destroyed(GtkWidget* widget, gpointer self) {
  auto* views = static_cast<CallingViews*>(self);
  auto* view = WEBKIT_WEB_VIEW(widget);
  g_signal_handlers_disconnect_by_data(view, views);
  GtkBuiltinWindow* window = views->window_of(view);
  std::erase_if(views->tokens_, [window](const auto& entry) { return entry.second == window; });
  views->views_.remove_if([view](const GtkBuiltinWindow& w) { return w.view() == view; });
}

}  // namespace zelk
