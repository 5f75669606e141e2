// The script bridge in the real window: calls from admitted pages, refusals for pages and frames
// the capability does not admit, built-in window commands only for the view a call came from, and
// commands that take long while the window stays responsive.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gui/gui_harness.h"
#include "gui/page_server.h"
#include "json/writer.h"
#include "desktop/shell/linux/bridge_scripts.h"
#include "desktop/shell/linux/main_thread.h"
#include "test_support.h"

namespace zelk {
namespace {

// The test's program commands: "echo" answers its arguments, "fail" fails with a transport-like
// text, "slow" waits until the test lets it go; any other name is not handled.
struct TestCommands {
  // Guards release and calls, which the handler touches on its own thread while the test reads or
  // sets them from others.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::string> calls;  // "name args", in the order the handler ran them
  std::atomic<bool> ran_on_main_thread{false};
  // Taken when the struct is built, in the test body, which is the same thread that then runs the
  // window's loop through run_shell.
  std::thread::id main_thread = std::this_thread::get_id();

  // The returned closure keeps a pointer to this object, so the object must outlive the run_shell
  // call that uses it. Each call is logged before its name is looked at, so names that end up not
  // handled are in the log as well.
  CommandHandler handler() {
    return [this](CommandCall& call) {
      if (std::this_thread::get_id() == main_thread) ran_on_main_thread = true;
      {
        // Held only for this block: "slow" locks the same mutex again further down, and a
        // std::mutex locked twice by one thread would deadlock.
        std::lock_guard lock(mutex);
        calls.push_back(call.name + " " + call.args_json);
      }
      if (call.name == "echo") {
        call.resolve(call.args_json);
      } else if (call.name == "fail") {
        // An answer is given as JSON text, so a plain string carries its own inner quotes.
        call.reject("\"No slip bytes\"");
      } else if (call.name == "slow") {
        // The wait gives the mutex up while it sleeps, which lets let_go() and log() in. The
        // predicate looks at release first, so a let_go() that came before the wait is not lost.
        std::unique_lock lock(mutex);
        // Bounded, so that a window frozen by this call still fails the test instead of hanging.
        released.wait_for(lock, std::chrono::seconds(30), [this] { return release; });
        call.resolve("\"done\"");
      } else {
        // False tells the shell that the program does not have the command. The page then gets
        // "Command no_such_command not found" even for a name that a permission lists.
        return false;
      }
      return true;
    };
  }
  void let_go() {
    {
      // The flag is set under the lock, so it cannot change between the waiter's look at the
      // predicate and its falling asleep, where the notification would be missed.
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
  }
  std::vector<std::string> log() {
    // Gives a copy made under the lock, because the handler may append a call while the test is
    // still reading.
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Gives a reference into object, so object must outlive it. A missing member fails the test but
// does not stop it: the caller gets an empty static value, which lets nested lookups such as
// member(member(r, "echo"), "value") go on without a null check.
const json::JsonValue& member(const json::JsonValue& object, const char* name) {
  static const json::JsonValue missing;
  const json::JsonValue* found = object.find(name);
  EXPECT_NE(found, nullptr) << "no member " << name;
  return found != nullptr ? *found : missing;
}

// Checks one settled call: {ok, value} or {ok, error}, the value or error given as JSON text.
void expect_result(const json::JsonValue& result, const char* name, bool ok, const std::string& json) {
  EXPECT_EQ(member(result, "ok").boolean, ok) << name;
  // The key follows the expected outcome, not the actual one. A call that settled the other way
  // therefore fails twice: once on ok and once on the missing member.
  const json::JsonValue& payload = member(result, ok ? "value" : "error");
  const auto expected = json::read_tree(json);
  ASSERT_TRUE(expected.has_value());
  // Brings both sides to one text form, so that a difference is printed readably. Numbers keep
  // their written form, so 1 and 1.0 would differ. Arrays and objects give only a count, [1,2] for
  // example "<2 items>", and the tests check their contents member by member.
  const auto text = [](const json::JsonValue& v) -> std::string {
    switch (v.kind) {
      case json::JsonValue::Kind::string: return json::quote(v.string);
      case json::JsonValue::Kind::number: return v.number_text;
      case json::JsonValue::Kind::boolean: return v.boolean ? "true" : "false";
      case json::JsonValue::Kind::null: return "null";
      default: return "<" + std::to_string(v.items.size() + v.members.size()) + " items>";
    }
  };
  EXPECT_EQ(text(payload), text(*expected)) << name;
}

void expect_settled(const json::JsonValue& results, const char* name, bool ok, const std::string& json) {
  expect_result(member(results, name), name, ok, json);
}

// One page makes all the calls and sends their outcomes in a single report. The report ends the
// run, and the checks follow once the loop has returned.
TEST(ShellBridge, AdmittedPageCallsShellAndProgramCommands) {
  PageServer server;
  TempFolder data("gui-bridge");
  TestCommands commands;
  // settle() turns a rejection into a value, so a refused call does not end the script before the
  // report is sent.
  server.page("/pos", test_page(R"js(
    const z = window.__ZELK__;
    const r = {};
    r.echo = await settle(z.invoke('echo', { host: '127.0.0.1', port: 9100, data: [27, 64, 255] }));
    r.noArgs = await settle(z.invoke('echo'));
    r.fail = await settle(z.invoke('fail', {}));
    r.notFound = await settle(z.invoke('no_such_command', {}));
    r.unnamed = await settle(z.invoke('other_command', {}));
    r.eventListen = await settle(z.invoke('event.listen', {}));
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
  // Stays -1 when no report arrives, so the later comparison with 1 fails instead of passing on an
  // unset count.
  int toplevels = -1;
  ShellApp* app = nullptr;
  server.on_report([&](const std::string&, const std::string&) {
    // The windows are counted on the window's thread, as GTK requires, and before exit, while the
    // window is still up.
    on_main_thread([&] {
      toplevels = visible_windows();
      app->exit(0);
    });
  });
  // "no_such_command" is permitted on purpose: its refusal then comes from the handler returning
  // false. "other_command" is left out, and the page must see the same kind of message for it.
  const AppConfig config = test_config(server.url("/pos"), {server.url("/*")}, {"echo", "fail", "no_such_command"},
                                       data.path());
  // The start hook stores the app, which the report callback needs to end the run. A status of 0
  // shows that the report ended it; the time limit would give 124.
  EXPECT_EQ(run_shell(config, commands.handler(), [&](ShellApp& a) { app = &a; }), 0);

  // A report that never came turns into empty text, which parse_report counts as a failure, so the
  // optional is never read while empty.
  const json::JsonValue r = parse_report(server.report("results").value_or(""));
  const json::JsonValue& echo = member(member(r, "echo"), "value");
  EXPECT_EQ(member(echo, "host").string, "127.0.0.1");
  EXPECT_EQ(member(echo, "port").number, 9100);
  // Stops the test here on a wrong length, because the next line indexes the third element.
  ASSERT_EQ(member(echo, "data").items.size(), 3u);
  EXPECT_EQ(member(echo, "data").items[2].number, 255) << "bytes travel as a plain array";
  EXPECT_TRUE(member(member(r, "noArgs"), "value").members.empty()) << "no arguments arrive as {}";
  expect_settled(r, "fail", false, "\"No slip bytes\"");
  expect_settled(r, "notFound", false, "\"Command no_such_command not found\"");
  // Names that no permission names and that the shell does not build: the program does not have
  // them, on a remote page as on its own pages.
  expect_settled(r, "unnamed", false, "\"Command other_command not found\"");
  expect_settled(r, "eventListen", false, "\"Command event.listen not found\"");
  expect_settled(r, "version", true, "\"0.1.1\"");
  expect_settled(r, "name", true, "\"Zelk\"");
  expect_settled(r, "identifier", true, "\"app.zelk.desktop\"");
  expect_settled(r, "title", true, "\"Zelk Counter\"");
  expect_settled(r, "visible", true, "true");
  const json::JsonValue& size = member(member(r, "size"), "value");
  EXPECT_EQ(member(size, "width").number, 1280);
  EXPECT_EQ(member(size, "height").number, 800);
  expect_settled(r, "closeWindow", false, "\"Command window.close not found\"");
  EXPECT_FALSE(member(r, "popupOpened").boolean) << "window.open opened a window";
  EXPECT_EQ(toplevels, 1) << "a second window exists";
  // Promise.all keeps the order of its input whatever order the calls settle in, so this shows
  // that each call got its own answer. The order of running is checked on the handler's log below.
  std::vector<double> order;
  for (const auto& item : member(r, "order").items) order.push_back(item.number);
  EXPECT_EQ(order, (std::vector<double>{1, 2, 3, 4, 5}));

  const auto calls = commands.log();
  // The log also holds the script's earlier calls, such as the first echo, so only its last five
  // entries are compared.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()),
            (std::vector<std::string>{"echo 1", "echo 2", "echo 3", "echo 4", "echo 5"}))
      << "program commands run one at a time in the order they were called";
  EXPECT_FALSE(commands.ran_on_main_thread) << "a program command ran on the window's thread";
  // The popup's address was not even requested, which a null result from window.open alone would
  // not show.
  for (const auto& target : server.requests()) EXPECT_NE(target, "/popup");
}

// The echo command is permitted and the server is the admitted one, so the host name in the page's
// address is the only ground for refusal. It must hold for program commands and for the shell's
// own ones alike.
TEST(ShellBridge, PageOutsideTheCapabilityIsRefused) {
  PageServer server;
  TempFolder data("gui-refused");
  TestCommands commands;
  // The same server under another host name: a different origin that no pattern admits.
  const std::string outside = "http://localhost:" + std::to_string(server.port()) + "/pos";
  server.page("/pos", test_page(R"js(
    const z = window.__ZELK__;
    await report('results', {
      echo: await settle(z.invoke('echo', { x: 1 })),
      version: await settle(z.invoke('app.version')),
      title: await settle(z.invoke('window.title')),
    });
  )js"));
  ShellApp* app = nullptr;
  server.on_report([&](const std::string&, const std::string&) { app->exit(0); });
  // The window starts on the localhost address, while the capability admits only the address that
  // server.url() gives.
  const AppConfig config = test_config(outside, {server.url("/*")}, {"echo"}, data.path());
  EXPECT_EQ(run_shell(config, commands.handler(), [&](ShellApp& a) { app = &a; }), 0);

  const json::JsonValue r = parse_report(server.report("results").value_or(""));
  expect_settled(r, "echo", false, "\"Command echo not allowed on this page\"");
  expect_settled(r, "version", false, "\"Command app.version not allowed on this page\"");
  expect_settled(r, "title", false, "\"Command window.title not allowed on this page\"");
  EXPECT_TRUE(commands.log().empty()) << "a refused call reached the command handler";
}

// What a frame tries: its own script API, the native handler, the top page's API and document.
constexpr const char* FRAME_SCRIPT = R"js(
  const r = { origin: location.origin };
  r.api = typeof window.__ZELK__;
  r.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelk);
  try { r.topApi = typeof top.__ZELK__; } catch (e) { r.topApi = 'blocked'; }
  try { top.__ZELK__.invoke('echo', 'frame-through-top'); r.topInvoke = 'called'; } catch (e) { r.topInvoke = 'blocked'; }
  const call = JSON.stringify({ id: 1, command: 'echo', args: 'frame-event' });
  document.dispatchEvent(new CustomEvent('zelk:invoke', { detail: call }));
  try {
    top.document.dispatchEvent(new CustomEvent('zelk:invoke', { detail: call }));
    r.topEvent = 'dispatched';
  } catch (e) { r.topEvent = 'blocked'; }
  parent.postMessage(JSON.stringify(r), '*');
)js";

// Two frames run the same attempts: one from an origin that is not admitted, one from an origin
// that would be admitted as a top-level page. Both must fail alike, so admission of an address
// must not carry over to a frame.
TEST(ShellBridge, CrossOriginFramesNeverReachTheBridge) {
  PageServer server;
  PageServer other;  // a second origin that the capability does admit as a top-level page
  TempFolder data("gui-frames");
  TestCommands commands;
  const std::string outside_frame = "http://localhost:" + std::to_string(server.port()) + "/frame";
  server.page("/frame", test_page(FRAME_SCRIPT));
  other.page("/frame", test_page(FRAME_SCRIPT));
  // The page waits for the messages of both frames before it makes its own call. Its answer also
  // shows that the bridge still works for the top page after the attempts.
  server.page("/pos", test_page(R"js(
    const frames = [];
    await new Promise((resolve) => window.addEventListener('message', (event) => {
      frames.push(JSON.parse(event.data));
      if (frames.length === 2) resolve();
    }));
    const own = await settle(window.__ZELK__.invoke('echo', 'top-after-frames'));
    await report('results', { frames, own });
  )js", "<iframe src=\"" + outside_frame + "\"></iframe><iframe src=\"" + other.url("/frame") + "\"></iframe>"));
  ShellApp* app = nullptr;
  server.on_report([&](const std::string&, const std::string&) { app->exit(0); });
  const AppConfig config =
      test_config(server.url("/pos"), {server.url("/*"), other.url("/*")}, {"echo"}, data.path());
  EXPECT_EQ(run_shell(config, commands.handler(), [&](ShellApp& a) { app = &a; }), 0);

  const json::JsonValue r = parse_report(server.report("results").value_or(""));
  const json::JsonValue& frames = member(r, "frames");
  // With fewer than two frames the loop below would check less than intended and could still pass.
  ASSERT_EQ(frames.items.size(), 2u);
  for (const auto& frame : frames.items) {
    // Names the frame's origin in each failure, since the same checks run for both frames.
    SCOPED_TRACE(member(frame, "origin").string);
    EXPECT_EQ(member(frame, "api").string, "undefined");
    EXPECT_EQ(member(frame, "handler").string, "undefined");
    EXPECT_EQ(member(frame, "topApi").string, "blocked");
    EXPECT_EQ(member(frame, "topInvoke").string, "blocked");
    EXPECT_EQ(member(frame, "topEvent").string, "blocked");
  }
  expect_settled(r, "own", true, "\"top-after-frames\"");
  // The frames tried before the top page's own call; none of their attempts ran a command.
  EXPECT_EQ(commands.log(), std::vector<std::string>{"echo \"top-after-frames\""});
}

// Posted straight to the handler from the bridge's own world, as only the relay can: the
// built-in window commands answer for the view that holds the call's token, and for no other.
TEST(ShellBridge, WindowCommandsNeedTheCallingViewsToken) {
  PageServer server;
  TempFolder data("gui-tokens");
  TestCommands commands;
  // The page only signals that it has loaded. The calls under test are then started from the
  // native side, in the bridge's script world.
  server.page("/pos", test_page("await report('ready', true);"));
  ShellApp* app = nullptr;
  // Filled by the script's completion callback instead of a page report.
  std::string answers;
  server.on_report([&](const std::string&, const std::string&) {
    on_main_thread([&] {
      // The body of an async function. Each reply of the handler is JSON text, hence the
      // JSON.parse, and args is JSON text too, so '"made-up"' stands for the string made-up. The
      // body returns one string, which the callback below can read without walking a script
      // object.
      constexpr const char* BODY = R"js(
        const call = (view, command) => window.webkit.messageHandlers.zelk
          .postMessage({ url: document.URL, view, command, args: '"made-up"' }).then(JSON.parse);
        return JSON.stringify({
          own: await call(__zelkViewToken, 'window.title'),
          madeUp: await call('0123456789abcdef0123456789abcdef', 'window.title'),
          none: await call(undefined, 'window.is_visible'),
          echo: await call('0123456789abcdef0123456789abcdef', 'echo'),
        });
      )js";
      // WORLD_NAME selects the script world in which __zelkViewToken can be read. The length of -1
      // means that the body ends at its null character.
      webkit_web_view_call_async_javascript_function(
          only_web_view(), BODY, -1, nullptr, bridge::WORLD_NAME, nullptr, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer done_pointer) {
            // The C callback can capture nothing, so the C++ function travels as a heap pointer.
            // The unique_ptr takes it over here and frees it on leaving.
            std::unique_ptr<std::function<void(std::string)>> done(
                static_cast<std::function<void(std::string)>*>(done_pointer));
            // Gives null when the script failed. The text then stays empty and the run still ends;
            // parse_report fails the test afterwards.
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            std::string text;
            if (value != nullptr && jsc_value_is_string(value)) {
              // The string is a fresh allocation that belongs to the caller, so it is copied and
              // then released with g_free.
              gchar* chars = jsc_value_to_string(value);
              text = chars;
              g_free(chars);
            }
            // The finish call handed over a reference to the value, which must be given back.
            if (value != nullptr) g_object_unref(value);
            (*done)(std::move(text));
          },
          new std::function<void(std::string)>([&](std::string text) {
            answers = std::move(text);
            app->exit(0);
          }));
    });
  });
  const AppConfig config = test_config(server.url("/pos"), {server.url("/*")}, {"echo"}, data.path());
  EXPECT_EQ(run_shell(config, commands.handler(), [&](ShellApp& a) { app = &a; }), 0);

  const json::JsonValue r = parse_report(answers);
  expect_settled(r, "own", true, "\"Zelk Counter\"");
  expect_settled(r, "madeUp", false, "\"The calling window is not known\"");
  expect_settled(r, "none", false, "\"The calling window is not known\"");
  // Program commands do not depend on the view: echo answers even with a made-up token, while
  // window.title with the same token is refused.
  expect_settled(r, "echo", true, "\"made-up\"");
}

TEST(ShellBridge, SlowCommandLeavesTheWindowResponsive) {
  PageServer server;
  TempFolder data("gui-slow");
  TestCommands commands;
  // The first two calls are started without waiting, so the slow one holds the program's commands
  // and the echo queues behind it. Only the shell's own app.version is awaited before the first
  // report.
  server.page("/pos", test_page(R"js(
    const z = window.__ZELK__;
    const slow = z.invoke('slow', {});
    const after = z.invoke('echo', 'queued-after-slow');
    await report('during', await settle(z.invoke('app.version')));
    await report('results', { slow: await settle(slow), after: await settle(after) });
  )js"));
  ShellApp* app = nullptr;
  std::atomic<bool> answered_while_slow{false};
  // The page reports twice. "during" arrives while the slow call is still held, and "results" can
  // be sent only after let_go() has released it.
  server.on_report([&](const std::string& name, const std::string&) {
    if (name == "during") {
      // The window answered a shell command while the slow program command was held (it is let go
      // only here), and the command queued behind it has not run. The command thread may not have
      // taken the slow call up yet, so an empty log counts too.
      const auto log = commands.log();
      // An empty log or just "slow {}" passes. An echo entry at this point would mean that the
      // second command had overtaken the first.
      answered_while_slow = log.empty() || log == std::vector<std::string>{"slow {}"};
      // Must come after the log was read: once released, the queued echo could enter the log and
      // spoil the check.
      commands.let_go();
    } else {
      app->exit(0);
    }
  });
  const AppConfig config = test_config(server.url("/pos"), {server.url("/*")}, {"slow", "echo"}, data.path());
  EXPECT_EQ(run_shell(config, commands.handler(), [&](ShellApp& a) { app = &a; }), 0);

  expect_result(parse_report(server.report("during").value_or("")), "during", true, "\"0.1.1\"");
  EXPECT_TRUE(answered_while_slow);
  const json::JsonValue r = parse_report(server.report("results").value_or(""));
  expect_settled(r, "slow", true, "\"done\"");
  expect_settled(r, "after", true, "\"queued-after-slow\"");
  // The final log shows that the queued echo ran once, after the slow call, and was not dropped.
  EXPECT_EQ(commands.log(), (std::vector<std::string>{"slow {}", "echo \"queued-after-slow\""}));
}

}  // namespace
}  // namespace zelk
