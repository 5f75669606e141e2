/*
 * Turns the configuration JSON into an AppConfig, or into one error text that names the offending
 * setting. The JSON tree is walked section by section through Members readers, which share a
 * single Errors collector, so reading goes on with defaults after a mistake and the verdict falls
 * once at the end. Small checkers decide whether versions, identifiers, colours and addresses have
 * the right form. Each reader has to finish after its last read, because that is when unread
 * settings are reported. build_app_config applies this to the embedded record and ends the process
 * on failure.
 */
#include "desktop/config/app_config.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "json/tree.h"
#include "resources/embedded_files.h"
#include "desktop/web/url.h"
#include "support/process.h"

namespace zelk {
namespace {

using json::JsonValue;

// The shell's built-in permission sets that a capability may name.
constexpr std::string_view PERMISSION_SETS[] = {
    "core:app:default",  "core:event:default",     "core:image:default", "core:menu:default",    "core:path:default",
    "core:resources:default", "core:tray:default", "core:webview:default", "core:window:default",
};

// Keeps the first error; readers go on with default values after it, and the caller checks once.
class Errors {
 public:
  // An empty first_ means no error so far. A recorded text always holds at least ": ", so it can
  // never be mistaken for that state. Later errors are dropped, which lets callers add follow-on
  // complaints without hiding the root cause.
  void add(const std::string& where, const std::string& what) {
    if (first_.empty()) first_ = where + ": " + what;
  }
  bool any() const { return !first_.empty(); }
  const std::string& first() const { return first_; }

 private:
  std::string first_;
};

// Reads the members of one JSON object by name and reports, at finish(), every member that no
// reader asked for (a misspelt setting must not pass unnoticed).
class Members {
 public:
  // A missing or non-object value is reported once here and object_ stays null. From then on the
  // readers give defaults and add no errors of their own, so an absent section yields one message
  // instead of one for each of its settings. The value is only pointed to, so the JSON tree must
  // outlive this reader.
  Members(Errors& errors, const JsonValue* value, std::string where) : errors_(errors), where_(std::move(where)) {
    if (value == nullptr) {
      errors_.add(where_, "missing");
      return;
    }
    if (value->kind != JsonValue::Kind::object) {
      errors_.add(where_, "expected an object");
      return;
    }
    object_ = value;
  }

  // Marks the name as known even when the object lacks it; finish() relies on this. Every setting
  // must therefore be read through here, including nested objects and arrays, or it would be
  // reported as unknown.
  const JsonValue* take(std::string_view name) {
    if (object_ == nullptr) return nullptr;
    used_.insert(std::string(name));
    return object_->find(name);
  }
  std::string at(std::string_view name) const { return where_ + "." + std::string(name); }

  // A required string: absence, null and a wrong type are all errors. The result is then empty, so
  // a caller that also refuses empty text adds a second error, which Errors drops.
  std::string text(std::string_view name) {
    const JsonValue* v = take(name);
    if (v == nullptr || v->kind != JsonValue::Kind::string) {
      if (object_ != nullptr) errors_.add(at(name), "expected a string");
      return {};
    }
    return v->string;
  }
  // Absent and null mean the same, unset, and are no error. Only a value of another type is
  // reported.
  std::optional<std::string> optional_text(std::string_view name) {
    const JsonValue* v = take(name);
    if (v == nullptr || v->kind == JsonValue::Kind::null) return std::nullopt;
    if (v->kind != JsonValue::Kind::string) {
      errors_.add(at(name), "expected a string or null");
      return std::nullopt;
    }
    return v->string;
  }
  bool flag(std::string_view name, bool fallback) {
    const auto v = optional_flag(name);
    return v ? *v : fallback;
  }
  std::optional<bool> optional_flag(std::string_view name) {
    const JsonValue* v = take(name);
    if (v == nullptr || v->kind == JsonValue::Kind::null) return std::nullopt;
    if (v->kind != JsonValue::Kind::boolean) {
      errors_.add(at(name), "expected true or false");
      return std::nullopt;
    }
    return v->boolean;
  }
  std::optional<double> optional_size(std::string_view name) {
    const JsonValue* v = take(name);
    if (v == nullptr || v->kind == JsonValue::Kind::null) return std::nullopt;
    // Written as !(number > 0) so that NaN is refused along with zero and negatives. 100000 itself
    // is still accepted.
    if (v->kind != JsonValue::Kind::number || !(v->number > 0) || v->number > 100000) {
      errors_.add(at(name), "expected a positive number of pixels");
      return std::nullopt;
    }
    return v->number;
  }
  std::optional<double> optional_position(std::string_view name) {
    const JsonValue* v = take(name);
    if (v == nullptr || v->kind == JsonValue::Kind::null) return std::nullopt;
    // Unlike a size, a position may be zero or negative, from -100000 to 100000 inclusive.
    if (v->kind != JsonValue::Kind::number || v->number < -100000 || v->number > 100000) {
      errors_.add(at(name), "expected a number of pixels");
      return std::nullopt;
    }
    return v->number;
  }
  // A required array, all or nothing: one item of another type discards the strings already read.
  // An empty array is valid here, so callers that need an entry check for that themselves.
  std::vector<std::string> texts(std::string_view name) {
    std::vector<std::string> out;
    const JsonValue* v = take(name);
    if (v == nullptr || v->kind != JsonValue::Kind::array) {
      if (object_ != nullptr) errors_.add(at(name), "expected an array of strings");
      return out;
    }
    for (const auto& item : v->items) {
      if (item.kind != JsonValue::Kind::string) {
        errors_.add(at(name), "expected an array of strings");
        return {};
      }
      out.push_back(item.string);
    }
    return out;
  }

  // Compares the members present with the names taken so far, so a read placed after this call
  // would come too late and its setting would be refused.
  void finish() {
    if (object_ == nullptr) return;
    for (const auto& [name, value] : object_->members) {
      if (!used_.contains(name)) errors_.add(at(name), "unknown setting");
    }
  }

 private:
  Errors& errors_;
  std::string where_;
  const JsonValue* object_ = nullptr;
  std::set<std::string> used_;
};

bool is_semantic_version(std::string_view v) {
  // major.minor.patch, no leading zeros, then an optional "-pre" and "+build" of [0-9A-Za-z.-].
  const std::size_t extra = v.find_first_of("-+");
  // For "1.2.3-beta.1" the split falls at index 5, leaving core "1.2.3" and tail "beta.1". With no
  // "-" or "+", extra is npos and the core is the whole text.
  const std::string_view core = v.substr(0, extra);
  if (extra != std::string_view::npos) {
    const std::string_view tail = v.substr(extra + 1);
    if (tail.empty() || tail.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.-+") !=
                            std::string_view::npos) {
      return false;
    }
  }
  int numbers = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = core.find('.', start);
    const std::string_view part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part catches "1..3" and a trailing dot. A lone "0" passes, so "0.1.1" is valid
    // while "01.2.3" is not.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos ||
        (part.size() > 1 && part[0] == '0')) {
      return false;
    }
    ++numbers;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return numbers == 3;
}

// Accepts dot-separated labels of letters, digits and hyphens, at least two of them:
// "app.zelk.desktop" has three, while "zelk" alone is refused. An empty label, as in
// "app..desktop" or after a final dot, fails at once.
bool is_identifier(std::string_view id) {
  int labels = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = id.find('.', start);
    const std::string_view label = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                             std::string_view::npos) {
      return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

// The length is tested first, so c[0] is never read from an empty string. The digit search starts
// at index 1 to step over the "#": "#1a2b3c" has 7 characters, "#1a2b3cff" has 9.
bool is_colour(std::string_view c) {
  return (c.size() == 7 || c.size() == 9) && c[0] == '#' &&
         c.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string_view::npos;
}

bool is_file_version(std::string_view v) {
  int numbers = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = v.find('.', start);
    const std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The order matters: at most five characters, all digits, are established before std::stoul
    // runs, so it can neither throw nor overflow. 65535 passes and 65536 does not, since each part
    // of a Windows file version is a 16-bit number.
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(part)) > 65535) {
      return false;
    }
    ++numbers;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return numbers == 4;
}

// An absolute URL in its serialized form, or an error at `where`.
std::string absolute_url(Errors& errors, const std::string& where, const std::string& text) {
  const auto url = parse_url(text);
  if (!url) {
    errors.add(where, "\"" + text + "\" is not an absolute URL (" + url.error() + ")");
    return {};
  }
  return url->href();
}

// Errors carry the index in the input list, such as "[2]". A pattern that fails is left out, so
// the result can be shorter than the input, but the recorded error makes the whole parse fail.
std::vector<UrlPattern> patterns(Errors& errors, const std::string& where, const std::vector<std::string>& texts) {
  std::vector<UrlPattern> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto pattern = UrlPattern::parse(texts[i]);
    if (!pattern) {
      errors.add(where + "[" + std::to_string(i) + "]", pattern.error());
      continue;
    }
    out.push_back(std::move(*pattern));
  }
  return out;
}

// Fills a WindowConfig from one entry of app.windows. The struct's own initialisers are the
// defaults: each reader is handed the field's current value as its fallback, so a default is
// changed in the header and not here.
WindowConfig read_window(Errors& errors, const JsonValue& value, const std::string& where) {
  Members m(errors, &value, where);
  WindowConfig w;
  w.label = m.text("label");
  if (w.label.empty()) errors.add(m.at("label"), "must not be empty");
  w.create = m.flag("create", w.create);
  w.url = absolute_url(errors, m.at("url"), m.text("url"));
  w.title = m.text("title");
  w.width = m.optional_size("width").value_or(w.width);
  w.height = m.optional_size("height").value_or(w.height);
  w.x = m.optional_position("x");
  w.y = m.optional_position("y");
  // One coordinate alone is refused: x = 100 without y is an error, while leaving out both is
  // allowed.
  if (w.x.has_value() != w.y.has_value()) errors.add(m.at("x"), "x and y go together");
  w.center = m.flag("center", w.center);
  w.min_width = m.optional_size("minWidth");
  w.min_height = m.optional_size("minHeight");
  w.max_width = m.optional_size("maxWidth");
  w.max_height = m.optional_size("maxHeight");
  w.resizable = m.flag("resizable", w.resizable);
  w.maximizable = m.flag("maximizable", w.maximizable);
  w.minimizable = m.flag("minimizable", w.minimizable);
  w.closable = m.flag("closable", w.closable);
  w.maximized = m.flag("maximized", w.maximized);
  w.fullscreen = m.flag("fullscreen", w.fullscreen);
  w.visible = m.flag("visible", w.visible);
  w.focus = m.flag("focus", w.focus);
  w.focusable = m.flag("focusable", w.focusable);
  w.decorations = m.flag("decorations", w.decorations);
  w.shadow = m.flag("shadow", w.shadow);
  w.always_on_top = m.flag("alwaysOnTop", w.always_on_top);
  w.always_on_bottom = m.flag("alwaysOnBottom", w.always_on_bottom);
  w.skip_taskbar = m.flag("skipTaskbar", w.skip_taskbar);
  w.transparent = m.flag("transparent", w.transparent);
  w.content_protected = m.flag("contentProtected", w.content_protected);
  w.theme = m.optional_text("theme");
  if (w.theme && *w.theme != "light" && *w.theme != "dark") errors.add(m.at("theme"), "expected \"light\" or \"dark\"");
  w.user_agent = m.optional_text("userAgent");
  w.proxy_url = m.optional_text("proxyUrl");
  // The stored proxy address is replaced by the parser's serialized form, as with url, or by an
  // empty string next to a recorded error.
  if (w.proxy_url) w.proxy_url = absolute_url(errors, m.at("proxyUrl"), *w.proxy_url);
  w.additional_browser_args = m.optional_text("additionalBrowserArgs");
  w.incognito = m.flag("incognito", w.incognito);
  w.data_directory = m.optional_text("dataDirectory");
  w.devtools = m.optional_flag("devtools");
  w.zoom_hotkeys_enabled = m.flag("zoomHotkeysEnabled", w.zoom_hotkeys_enabled);
  w.javascript_disabled = m.flag("javascriptDisabled", w.javascript_disabled);
  w.drag_drop_enabled = m.flag("dragDropEnabled", w.drag_drop_enabled);
  w.background_color = m.optional_text("backgroundColor");
  if (w.background_color && !is_colour(*w.background_color)) {
    errors.add(m.at("backgroundColor"), "expected \"#rrggbb\" or \"#rrggbbaa\"");
  }
  w.use_https_scheme = m.flag("useHttpsScheme", w.use_https_scheme);
  w.allow_link_preview = m.flag("allowLinkPreview", w.allow_link_preview);
  w.general_autofill_enabled = m.flag("generalAutofillEnabled", w.general_autofill_enabled);
  m.finish();
  return w;
}

Capability read_capability(Errors& errors, const JsonValue& value, const std::string& where) {
  Members m(errors, &value, where);
  Capability c;
  c.identifier = m.text("identifier");
  c.description = m.optional_text("description").value_or("");
  c.windows = m.texts("windows");
  if (c.windows.empty()) errors.add(m.at("windows"), "must name at least one window");
  // Local pages are admitted only when the record says so; leaving the setting out keeps them shut
  // out of this capability.
  c.local = m.flag("local", false);
  // take() is asked first because texts() reports a missing array as an error, while here a
  // missing list just means that no remote page is admitted.
  c.remote = patterns(errors, m.at("remote"), m.take("remote") ? m.texts("remote") : std::vector<std::string>{});

  // The array mixes two forms: a string names a built-in permission set, an object describes a
  // command permission. Anything else reaches the Members constructor below and is reported as not
  // an object.
  const JsonValue* permissions = m.take("permissions");
  if (permissions == nullptr || permissions->kind != JsonValue::Kind::array) {
    errors.add(m.at("permissions"), "expected an array");
  } else {
    for (std::size_t i = 0; i < permissions->items.size(); ++i) {
      const JsonValue& item = permissions->items[i];
      const std::string at = m.at("permissions") + "[" + std::to_string(i) + "]";
      if (item.kind == JsonValue::Kind::string) {
        // A set name must match the table exactly, so a misspelt one stops start-up instead of
        // quietly granting nothing.
        if (std::find(std::begin(PERMISSION_SETS), std::end(PERMISSION_SETS), item.string) == std::end(PERMISSION_SETS)) {
          errors.add(at, "unknown permission set \"" + item.string + "\"");
        }
        c.permission_sets.push_back(item.string);
        continue;
      }
      Members p(errors, &item, at);
      CommandPermission permission;
      permission.identifier = p.text("identifier");
      permission.commands = p.texts("commands");
      if (permission.commands.empty()) errors.add(p.at("commands"), "must name at least one command");
      // Absent and empty differ. Without the setting, permission.remote stays unset and the
      // commands are allowed on every remote page the capability admits; an empty array gives a
      // list that matches no remote page.
      if (p.take("remote") != nullptr) permission.remote = patterns(errors, p.at("remote"), p.texts("remote"));
      p.finish();
      c.command_permissions.push_back(std::move(permission));
    }
  }
  m.finish();
  return c;
}

}  // namespace

// Malformed JSON returns at once with the reader's own error. Otherwise all sections are read in a
// fixed order, which also decides which of several mistakes is reported. The document stays alive
// to the end because the Members readers point into it.
std::expected<AppConfig, std::string> parse_app_config(std::string_view json) {
  const auto document = json::read_tree(json);
  if (!document) return std::unexpected(document.error());

  Errors errors;
  AppConfig config;
  Members top(errors, &*document, "config");
  config.product_name = top.text("productName");
  config.version = top.text("version");
  if (!is_semantic_version(config.version)) errors.add(top.at("version"), "expected a semantic version such as 1.2.3");
  config.identifier = top.text("identifier");
  if (!is_identifier(config.identifier)) errors.add(top.at("identifier"), "expected a reverse-domain identifier");

  // take() gives null when the section is absent, and the constructor turns that into "package:
  // missing". The later sections are opened the same way.
  Members package(errors, top.take("package"), "package");
  config.package.name = package.text("name");
  config.package.authors = package.texts("authors");
  config.package.description = package.text("description");
  config.package.program_name = package.text("programName");
  package.finish();

  Members build(errors, top.take("build"), "build");
  config.pages_folder = build.text("pagesFolder");
  config.dev_url = absolute_url(errors, build.at("devUrl"), build.text("devUrl"));
  build.finish();

  Members app(errors, top.take("app"), "app");
  config.global_script_api = app.flag("globalScriptApi", config.global_script_api);
  const JsonValue* windows = app.take("windows");
  if (windows == nullptr || windows->kind != JsonValue::Kind::array) {
    errors.add(app.at("windows"), "expected an array");
  } else {
    // Labels must be unique because capabilities select windows by label; two windows sharing one
    // could not be told apart.
    std::set<std::string> labels;
    for (std::size_t i = 0; i < windows->items.size(); ++i) {
      const std::string where = app.at("windows") + "[" + std::to_string(i) + "]";
      config.windows.push_back(read_window(errors, windows->items[i], where));
      // insert() gives false in second when the label is already there, so the error points at the
      // later of the two windows.
      if (!labels.insert(config.windows.back().label).second) errors.add(where + ".label", "used twice");
    }
  }
  // Security sits inside app, so it is taken from that reader, and its full path is given by hand
  // because a Members object knows only its own prefix.
  Members security(errors, app.take("security"), "app.security");
  config.csp = security.optional_text("csp");
  config.dev_csp = security.optional_text("devCsp");
  config.freeze_prototype = security.flag("freezePrototype", false);
  const JsonValue* capabilities = security.take("capabilities");
  if (capabilities == nullptr || capabilities->kind != JsonValue::Kind::array) {
    errors.add(security.at("capabilities"), "expected an array");
  } else {
    for (std::size_t i = 0; i < capabilities->items.size(); ++i) {
      config.capabilities.push_back(read_capability(
          errors, capabilities->items[i], security.at("capabilities") + "[" + std::to_string(i) + "]"));
    }
  }
  security.finish();
  app.finish();

  Members bundle(errors, top.take("bundle"), "bundle");
  config.bundle_icons = bundle.texts("icon");
  Members resources(errors, bundle.take("windowsResources"), "bundle.windowsResources");
  config.resources.product_name = resources.text("productName");
  config.resources.file_description = resources.text("fileDescription");
  config.resources.company_name = resources.text("companyName");
  config.resources.file_version = resources.text("fileVersion");
  if (!is_file_version(config.resources.file_version)) {
    errors.add(resources.at("fileVersion"), "expected four numbers such as 1.2.3.0");
  }
  config.resources.common_controls_v6 = resources.flag("commonControlsV6", false);
  resources.finish();
  bundle.finish();
  top.finish();

  // The only exit for setting errors. A config holding stand-by defaults from failed reads is
  // dropped here, so a returned record has passed every check above.
  if (errors.any()) return std::unexpected(errors.first());
  return config;
}

// A broken embedded record is fatal: the error text is printed and the process ends, so the
// dereference below is reached only with a parsed record.
AppConfig build_app_config() {
  auto config = parse_app_config(embedded_app_config_json());
  if (!config) {
    exit_with_fatal_message("app.config.json: " + config.error());
  }
  return std::move(*config);
}

}  // namespace zelk
