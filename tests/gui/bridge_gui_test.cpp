// The script bridge in the real window: calls from admitted pages, refusals for pages and frames
// the capability does not admit, and commands that take long while the window stays responsive.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gui/gui_harness.h"
#include "gui/page_server.h"
#include "lib/shell/linux/main_thread.h"
#include "test_support.h"

namespace zelk {
namespace {

// The test's program commands: "echo" answers its arguments, "fail" fails with a transport-like
// text, "slow" waits until the test lets it go; any other name is not handled.
struct TestCommands {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::string> calls;  // "name args", in the order the handler ran them
  std::atomic<bool> ran_on_main_thread{false};
  std::thread::id main_thread = std::this_thread::get_id();

  CommandHandler handler() {
    return [this](CommandCall& call) {
      if (std::this_thread::get_id() == main_thread) ran_on_main_thread = true;
      {
        std::lock_guard lock(mutex);
        calls.push_back(call.name + " " + call.args_json);
      }
      if (call.name == "echo") {
        call.resolve(call.args_json);
      } else if (call.name == "fail") {
        call.reject("\"No slip bytes\"");
      } else if (call.name == "slow") {
        std::unique_lock lock(mutex);
        // Bounded, so that a window frozen by this call still fails the test instead of hanging.
        released.wait_for(lock, std::chrono::seconds(30), [this] { return release; });
        call.resolve("\"done\"");
      } else {
        return false;
      }
      return true;
    };
  }
  void let_go() {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

const JsonValue& member(const JsonValue& object, const char* name) {
  static const JsonValue missing;
  const JsonValue* found = object.find(name);
  EXPECT_NE(found, nullptr) << "no member " << name;
  return found != nullptr ? *found : missing;
}

// Checks one settled call: {ok, value} or {ok, error}, the value or error given as JSON text.
void expect_settled(const JsonValue& results, const char* name, bool ok, const std::string& json) {
  const JsonValue& result = member(results, name);
  EXPECT_EQ(member(result, "ok").boolean, ok) << name;
  const JsonValue& payload = member(result, ok ? "value" : "error");
  const auto expected = parse_json_text(json);
  ASSERT_TRUE(expected.has_value());
  const auto text = [](const JsonValue& v) -> std::string {
    switch (v.kind) {
      case JsonValue::Kind::string: return quote_json_string(v.string);
      case JsonValue::Kind::number: return v.number_text;
      case JsonValue::Kind::boolean: return v.boolean ? "true" : "false";
      case JsonValue::Kind::null: return "null";
      default: return "<" + std::to_string(v.items.size() + v.members.size()) + " items>";
    }
  };
  EXPECT_EQ(text(payload), text(*expected)) << name;
}

TEST(ShellBridge, AdmittedPageCallsShellAndProgramCommands) {
  PageServer server;
  TempFolder data("gui-bridge");
  TestCommands commands;
  server.page("/pos", test_page(R"js(
    const z = window.__ZELK__;
    const r = {};
    r.echo = await settle(z.invoke('echo', { host: '127.0.0.1', port: 9100, data: [27, 64, 255] }));
    r.noArgs = await settle(z.invoke('echo'));
    r.fail = await settle(z.invoke('fail', {}));
    r.notFound = await settle(z.invoke('no_such_command', {}));
    r.notAllowed = await settle(z.invoke('other_command', {}));
    r.version = await settle(z.invoke('app.version'));
    r.name = await settle(z.invoke('app.name'));
    r.identifier = await settle(z.invoke('app.identifier'));
    r.title = await settle(z.invoke('window.title'));
    r.visible = await settle(z.invoke('window.is_visible'));
    r.size = await settle(z.invoke('window.inner_size'));
    r.closeWindow = await settle(z.invoke('window.close'));
    r.popupOpened = window.open('/popup') !== null;
    r.order = await Promise.all([1, 2, 3, 4, 5].map((i) => z.invoke('echo', i)));
    await report('results', r);
  )js"));
  int toplevels = -1;
  ShellApp* app = nullptr;
  server.on_report([&](const std::string&, const std::string&) {
    on_main_thread([&] {
      toplevels = visible_windows();
      app->exit(0);
    });
  });
  const AppConfig config = test_config(server.url("/pos"), {server.url("/*")}, {"echo", "fail", "no_such_command"},
                                       data.path());
  EXPECT_EQ(run_shell(config, commands.handler(), [&](ShellApp& a) { app = &a; }), 0);

  const JsonValue r = parse_report(server.report("results").value_or(""));
  const JsonValue& echo = member(member(r, "echo"), "value");
  EXPECT_EQ(member(echo, "host").string, "127.0.0.1");
  EXPECT_EQ(member(echo, "port").number, 9100);
  ASSERT_EQ(member(echo, "data").items.size(), 3u);
  EXPECT_EQ(member(echo, "data").items[2].number, 255) << "bytes travel as a plain array";
  EXPECT_TRUE(member(member(r, "noArgs"), "value").members.empty()) << "no arguments arrive as {}";
  expect_settled(r, "fail", false, "\"No slip bytes\"");
  expect_settled(r, "notFound", false, "\"Command no_such_command not found\"");
  expect_settled(r, "notAllowed", false, "\"Command other_command not allowed on this page\"");
  expect_settled(r, "version", true, "\"0.1.1\"");
  expect_settled(r, "name", true, "\"Zelk\"");
  expect_settled(r, "identifier", true, "\"app.zelk.desktop\"");
  expect_settled(r, "title", true, "\"Zelk Counter\"");
  expect_settled(r, "visible", true, "true");
  const JsonValue& size = member(member(r, "size"), "value");
  EXPECT_EQ(member(size, "width").number, 1280);
  EXPECT_EQ(member(size, "height").number, 800);
  expect_settled(r, "closeWindow", false, "\"Command window.close not allowed on this page\"");
  EXPECT_FALSE(member(r, "popupOpened").boolean) << "window.open opened a window";
  EXPECT_EQ(toplevels, 1) << "a second window exists";
  std::vector<double> order;
  for (const auto& item : member(r, "order").items) order.push_back(item.number);
  EXPECT_EQ(order, (std::vector<double>{1, 2, 3, 4, 5}));

  const auto calls = commands.log();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()),
            (std::vector<std::string>{"echo 1", "echo 2", "echo 3", "echo 4", "echo 5"}))
      << "program commands run one at a time in the order they were called";
  EXPECT_FALSE(commands.ran_on_main_thread) << "a program command ran on the window's thread";
  for (const auto& target : server.requests()) EXPECT_NE(target, "/popup");
}

}  // namespace
}  // namespace zelk
