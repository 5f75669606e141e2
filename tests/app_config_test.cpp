#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "desktop/config/app_config.h"
#include "resources/embedded_files.h"
#include "support/text.h"

namespace zelk {
namespace {

const std::string POS_URL(DEFAULT_POS_URL);

AppConfig embedded_config() {
  auto config = parse_app_config(embedded_app_config_json());
  EXPECT_TRUE(config.has_value()) << config.error();
  return config.value_or(AppConfig{});
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(AppConfig, IdentityAndPackage) {
  const AppConfig config = embedded_config();
  EXPECT_EQ(config.product_name, "Zelk");
  EXPECT_EQ(config.version, "0.1.1");
  EXPECT_EQ(config.version, APP_VERSION) << "the shell's version and desktop_info's must agree";
  EXPECT_EQ(config.identifier, "app.zelk.desktop");
  EXPECT_EQ(config.package.name, "Zelk");
  EXPECT_EQ(config.package.authors, std::vector<std::string>{"Zelk"});
  EXPECT_EQ(config.package.description,
            "Zelk Counter desktop \xE2\x80\x94 prints to Epson printers on the shop's LAN");
  EXPECT_EQ(config.package.program_name, "zelk-desktop");
  EXPECT_EQ(config.pages_folder, "../ui");
  EXPECT_EQ(config.dev_url, "http://127.0.0.1:3000/pos");
  EXPECT_TRUE(config.global_script_api);
  EXPECT_FALSE(config.csp.has_value());
  EXPECT_FALSE(config.dev_csp.has_value());
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns",
                                                           "icons/icon.ico"}));
  EXPECT_EQ(config.resources.product_name, "Zelk");
  EXPECT_EQ(config.resources.file_description, "Zelk");
  EXPECT_EQ(config.resources.company_name, "zelk");
  EXPECT_EQ(config.resources.file_version, "0.1.1.0");
  EXPECT_TRUE(config.resources.common_controls_v6);
}

TEST(AppConfig, TheOneMainWindow) {
  const AppConfig config = embedded_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& w = config.windows[0];
  EXPECT_EQ(w.label, MAIN_WINDOW_LABEL);
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, POS_URL);
  EXPECT_EQ(w.title, "Zelk Counter");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.maximized || w.fullscreen);
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations && w.shadow);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.skip_taskbar || w.transparent || w.content_protected);
  EXPECT_FALSE(w.theme || w.user_agent || w.proxy_url || w.additional_browser_args || w.data_directory ||
               w.devtools || w.background_color);
  EXPECT_FALSE(w.incognito) << "cookies and storage persist";
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.javascript_disabled);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_TRUE(w.allow_link_preview && w.general_autofill_enabled);
}

TEST(AppConfig, TheMainWindowCapability) {
  const AppConfig config = embedded_config();
  ASSERT_EQ(config.capabilities.size(), 1u);
  const Capability& c = config.capabilities[0];
  EXPECT_EQ(c.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(c.local);
  std::vector<std::string> remote;
  for (const auto& p : c.remote) remote.push_back(p.text());
  const std::string pos_pattern = "https://" + std::string(POS_HOST) + "/*";
  EXPECT_EQ(remote, (std::vector<std::string>{pos_pattern, "https://*" + std::string(SHARED_HOST_SUFFIX) + "/*",
                                              "http://127.0.0.1:3000/*", "http://localhost:3000/*",
                                              "http://127.0.0.1:3010/*"}));
  EXPECT_EQ(c.permission_sets,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  ASSERT_EQ(c.command_permissions.size(), 5u);
  EXPECT_EQ(c.command_permissions[0].commands, std::vector<std::string>{"desktop_info"});
  EXPECT_FALSE(c.command_permissions[0].remote.has_value()) << "every admitted page";
  EXPECT_EQ(c.command_permissions[1].commands, std::vector<std::string>{"print_raw"});
  ASSERT_TRUE(c.command_permissions[1].remote.has_value());
  std::vector<std::string> print_remote;
  for (const auto& p : *c.command_permissions[1].remote) print_remote.push_back(p.text());
  EXPECT_EQ(print_remote, (std::vector<std::string>{pos_pattern, "http://127.0.0.1:3000/*",
                                                    "http://localhost:3000/*", "http://127.0.0.1:3010/*"}))
      << "not the shared hosting domain";
  // The receipt printer's status goes to exactly the pages that may print receipts.
  EXPECT_EQ(c.command_permissions[2].commands, std::vector<std::string>{"printer_status"});
  ASSERT_TRUE(c.command_permissions[2].remote.has_value());
  std::vector<std::string> status_remote;
  for (const auto& p : *c.command_permissions[2].remote) status_remote.push_back(p.text());
  EXPECT_EQ(status_remote, print_remote);
  // Documents print silently from the same pages as receipts.
  EXPECT_EQ(c.command_permissions[3].commands, std::vector<std::string>{"print_document"});
  ASSERT_TRUE(c.command_permissions[3].remote.has_value());
  std::vector<std::string> document_remote;
  for (const auto& p : *c.command_permissions[3].remote) document_remote.push_back(p.text());
  EXPECT_EQ(document_remote, print_remote);
  // So do the spooler's printers: the list and raw jobs to one of them.
  EXPECT_EQ(c.command_permissions[4].commands, (std::vector<std::string>{"list_printers", "print_raw_to_printer"}));
  ASSERT_TRUE(c.command_permissions[4].remote.has_value());
  std::vector<std::string> spooler_remote;
  for (const auto& p : *c.command_permissions[4].remote) spooler_remote.push_back(p.text());
  EXPECT_EQ(spooler_remote, print_remote);
}

TEST(AppConfig, BadValuesAreRefusedWithTheirPlace) {
  const std::string good(embedded_app_config_json());
  const std::string window_url = "\"url\": \"" + POS_URL + "\"";
  const std::string shared_pattern = "\"https://*" + std::string(SHARED_HOST_SUFFIX) + "/*\"";
  struct Case { std::string text; std::string error; } cases[] = {
      {replaced(good, window_url, "\"url\": \"https://pos host/pos\""),
       "app.windows[0].url: \"https://pos host/pos\" is not an absolute URL (invalid character in host)"},
      {replaced(good, window_url, "\"url\": \"/pos\""), "app.windows[0].url: \"/pos\" is not an absolute URL (missing scheme)"},
      {replaced(good, shared_pattern, "\"https://*.zelk apps/*\""),
       "app.security.capabilities[0].remote[1]: address pattern \"https://*.zelk apps/*\": invalid host or port"},
      {replaced(good, "\"devUrl\": \"http://127.0.0.1:3000/pos\"", "\"devUrl\": \"http://127.0.0.1:300000/pos\""),
       "build.devUrl: \"http://127.0.0.1:300000/pos\" is not an absolute URL (invalid port)"},
      {replaced(good, "\"version\": \"0.1.1\"", "\"version\": \"0.1\""),
       "config.version: expected a semantic version such as 1.2.3"},
      {replaced(good, "\"alwaysOnTop\"", "\"alwaysOnTopp\""), "app.windows[0].alwaysOnTopp: unknown setting"},
      {replaced(good, "\"core:tray:default\"", "\"core:fs:default\""),
       "app.security.capabilities[0].permissions[8]: unknown permission set \"core:fs:default\""},
      {replaced(good, "\"width\": 1280", "\"width\": \"1280\""), "app.windows[0].width: expected a positive number of pixels"},
      {replaced(good, "\"productName\": \"Zelk\",\n  \"version\"", "\"version\""), "config.productName: expected a string"},
      {good.substr(0, good.size() / 2), ""},  // cut short: the JSON reader's own error
  };
  for (const auto& c : cases) {
    const auto config = parse_app_config(c.text);
    ASSERT_FALSE(config.has_value()) << c.error;
    if (c.error.empty()) {
      EXPECT_NE(config.error().find(" at line "), std::string::npos) << config.error();
    } else {
      EXPECT_EQ(config.error(), c.error);
    }
  }
}

TEST(EmbeddedFiles, StartPage) {
  const std::string page(embedded_start_page());
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\">"));
  for (const std::string part : {
           "<meta charset=\"utf-8\" />",
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />",
           "<title>Zelk Counter</title>",
           "html,\n      body {\n        margin: 0;\n        height: 100%;\n"
           "        font-family: \"Georgia\", \"Times New Roman\", serif;\n        background: #0f3d2e;\n"
           "        color: #f7f4ef;\n        display: grid;\n        place-items: center;\n      }",
           "p {\n        max-width: 28rem;\n        text-align: center;\n        line-height: 1.45;\n"
           "        opacity: 0.9;\n      }",
           "<body>\n    <p>Opening Zelk Counter\xE2\x80\xA6</p>",
       }) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_NE(page.find("<script>\n      location.replace(\"" + POS_URL + "\");\n    </script>"), std::string::npos)
      << "forwards to the built-in POS address with a history replacement";
  EXPECT_EQ(page.find("<script", page.find("<script") + 1), std::string::npos) << "one inline script";
  EXPECT_TRUE(is_valid_utf8(page));
}

TEST(EmbeddedFiles, OwnPagesByPath) {
  struct Case { std::string path; std::string_view bytes; } cases[] = {
      {"/", embedded_start_page()},
      {"/index.html", embedded_start_page()},
      {"/offline.html", embedded_offline_page()},
  };
  for (const auto& c : cases) {
    const auto page = embedded_page(c.path);
    ASSERT_TRUE(page) << c.path;
    EXPECT_EQ(page->bytes.data(), c.bytes.data()) << c.path;
    EXPECT_EQ(page->content_type, "text/html") << c.path;
  }
  for (const std::string path : {"", "/Index.html", "/offline.html/", "/app.config.json", "/../ui/index.html"})
    EXPECT_FALSE(embedded_page(path)) << path;

  // The offline page looks like the start page and puts what it is given in as text only.
  const std::string offline(embedded_offline_page());
  EXPECT_TRUE(is_valid_utf8(offline));
  EXPECT_NE(offline.find("background: #0f3d2e;"), std::string::npos);
  EXPECT_NE(offline.find("id=\"zelk-offline\""), std::string::npos);
  EXPECT_EQ(offline.find("innerHTML"), std::string::npos);
  EXPECT_EQ(offline.find("src="), std::string::npos) << "no outside resources";
}

TEST(EmbeddedFiles, WindowIconIs32By32Rgba) {
  const std::string png(embedded_window_icon_png());
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  const auto be32 = [&](std::size_t at) {
    return (unsigned(static_cast<unsigned char>(png[at])) << 24) | (unsigned(static_cast<unsigned char>(png[at + 1])) << 16) |
           (unsigned(static_cast<unsigned char>(png[at + 2])) << 8) | unsigned(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(png[24], 8) << "8 bits per channel";
  EXPECT_EQ(png[25], 6) << "RGBA: 32 x 32 x 4 = 4,096 bytes of pixels";
}

}  // namespace
}  // namespace zelk
