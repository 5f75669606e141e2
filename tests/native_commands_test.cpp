/*
 * Drives the handler from native_command_handler() in-process, the way a page's call would arrive:
 * a command name and JSON argument text go in, and the answer comes back through one of two
 * callbacks. The helper call() gathers the outcome into an Answer, which the tests compare as
 * exact JSON text, error columns included. Decoding failures come first, then the checks on the
 * decoded job, and last a real send to a loopback listener that stands in for a printer.
 */
#include "desktop/commands/native_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "build_settings.h"
#include "json/writer.h"
#include "desktop/config/pos_url.h"
#include "loopback_listener.h"
#include "printing/spooler.h"
#include "test_support.h"

namespace zelk {
namespace {

// What one command call did. The count covers both callbacks, so a call that answers twice, or
// resolves and also rejects, shows as 2, which the two optionals alone could not tell. A name that
// is not handled must leave it at 0.
struct Answer {
  bool handled = false;
  int answers = 0;
  std::optional<std::string> resolved;  // JSON text
  std::optional<std::string> rejected;  // JSON text
};

// Both callbacks write to the local answer by reference, so they may run only until this function
// returns. The tests read the count straight afterwards, hence a handled command has to answer
// before the handler returns.
Answer call(const std::string& name, const std::string& args_json) {
  Answer answer;
  CommandCall c{name, args_json,
                [&](std::string json) {
                  ++answer.answers;
                  answer.resolved = std::move(json);
                },
                [&](std::string json) {
                  ++answer.answers;
                  answer.rejected = std::move(json);
                }};
  answer.handled = native_command_handler()(c);
  return answer;
}

// Replaces each occurrence of from, which must not be empty, because an empty search text is found
// again at each position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains from is not
  // replaced again.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(NativeCommands, OnlyTheNamedCommandsAreHandled) {
  // Near misses in case, spacing and length. The name with a NUL gets its length, 10, spelled out:
  // built from the bare literal it would stop after nine characters and equal the real print_raw.
  const std::vector<std::string> names = {
      "Desktop_Info", "desktopInfo", "DesktopInfo", "printRaw",     "PRINT_RAW", "Print_raw", "print_raw ",
      " desktop_info", "print",      "",            "desktop_info\xC2\xA0", std::string("print_raw\0", 10),
      "printerStatus", "PRINTER_STATUS", "printer_status ", "status", "listPrinters", "List_printers",
      "list_printers ", "printRawToPrinter", "print_raw_to_Printer", "print_raw_to"};
  for (const std::string& name : names) {
    // The arguments would decode for print_raw, so a refusal here can come only from the name.
    const Answer answer = call(name, R"({"host":"127.0.0.1","port":1,"data":[1]})");
    // PrintToString makes trailing blanks and the NUL visible in a failure message.
    EXPECT_FALSE(answer.handled) << testing::PrintToString(name);
    EXPECT_EQ(answer.answers, 0) << testing::PrintToString(name);
  }
}

TEST(NativeCommands, DesktopInfoGivesFiveMembersInOrder) {
  // The expected JSON below spells out version and build, so a change of either in the build
  // settings has to be made here too.
  EXPECT_EQ(APP_VERSION, "0.1.1");
  EXPECT_EQ(APP_BUILD, "1");
  const auto expected = [](const std::string& pos_url_json) {
    return R"({"kind":"desktop","version":"0.1.1","build":"1","pos_url":)" + pos_url_json +
           R"(,"labelAgentPort":17890})";
  };
  {
    // Unsets the variable for this block only, so that the default address is in force whatever
    // the machine running the tests has set.
    ScopedEnv unset(POS_URL_OVERRIDE_VARIABLE, std::nullopt);
    // desktop_info takes no arguments, so even an empty text or one that is not JSON must not make
    // it fail.
    for (const std::string args : {"{}", "", R"({"pos_url":"x","kind":1})", "[1,2]", "not json"}) {
      const Answer answer = call("desktop_info", args);
      EXPECT_TRUE(answer.handled);
      EXPECT_EQ(answer.answers, 1);
      // An optional without a value is unequal to any string, so this also fails when the command
      // rejected.
      EXPECT_EQ(answer.resolved, expected("\"" + std::string(DEFAULT_POS_URL) + "\"")) << args;
    }
  }
  // Each value is the raw environment text and json its expected encoding: quote, backslash and
  // tab are escaped, é stays as UTF-8, and blanks or a missing scheme pass through unchanged.
  struct Case {
    std::string value, json;
  } overrides[] = {
      {"http://127.0.0.1:3000/pos", R"("http://127.0.0.1:3000/pos")"},
      {"  http://127.0.0.1:3000/pos  ", R"("  http://127.0.0.1:3000/pos  ")"},
      {"", R"("")"},
      {"127.0.0.1:3000/pos", R"("127.0.0.1:3000/pos")"},
      {"https://x.example/\"q\"\\\tcaf\xC3\xA9", R"("https://x.example/\"q\"\\\tcafé")"},
  };
  for (const auto& c : overrides) {
    ScopedEnv env(POS_URL_OVERRIDE_VARIABLE, c.value);
    const Answer answer = call("desktop_info", "{}");
    EXPECT_EQ(answer.resolved, expected(c.json)) << c.value;
    EXPECT_EQ(answer.answers, 1);
  }
}

TEST(NativeCommands, PrintRawRefusesIllFormedArgumentsBeforeSending) {
  // A printer listens on the port the well-formed parts name (##### below), so a call that
  // slipped through decoding would be seen.
  const std::uint16_t port = free_loopback_port();
  // The mark ##### is five characters long, so a five-digit port keeps the columns as they read in
  // the table. For example {"port":#####,"data":[1]} has 25 characters, and the missing host is
  // reported at its closing brace, column 25.
  ASSERT_GE(port, 10000) << "the places in the texts below assume a five-digit port";
  LoopbackListener printer("127.0.0.1", port);
  ASSERT_TRUE(printer.listening());
  // The error leaves out the common start "Command print_raw, ", which the loop adds. Columns
  // count from 1. A wrong scalar is reported at its last character (null after {"host": fills
  // columns 9 to 12, giving 12), a wrong array or object at the character before its bracket (data
  // opens its brace at column 41, giving 40), and a missing field at the closing brace.
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      // host
      {R"({})", "argument `host`: missing field `host` at line 1 column 2"},
      {R"({"port":#####,"data":[1]})", "argument `host`: missing field `host` at line 1 column 25"},
      {R"({"host":null,"port":#####,"data":[1]})",
       "argument `host`: invalid type: null, expected a string at line 1 column 12"},
      {R"({"host":5,"port":#####,"data":[1]})",
       "argument `host`: invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"host":["127.0.0.1"],"port":#####,"data":[1]})",
       "argument `host`: invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"Host":"127.0.0.1","port":#####,"data":[1]})", "argument `host`: missing field `host` at line 1 column 44"},
      {R"({"host":"127.0.0.1","host":"127.0.0.1","port":#####,"data":[1]})",
       "argument `host`: duplicate field `host` at line 1 column 26"},
      // port
      {R"({"host":"127.0.0.1","data":[1]})", "argument `port`: missing field `port` at line 1 column 31"},
      {R"({"host":"127.0.0.1","port":"#####","data":[1]})",
       "argument `port`: invalid type: string \"#####\", expected u16 at line 1 column 34"},
      {R"({"host":"127.0.0.1","port":#####.0,"data":[1]})",
       "argument `port`: invalid type: floating point `#####.0`, expected u16 at line 1 column 34"},
      {R"({"host":"127.0.0.1","port":9.1e3,"data":[1]})",
       "argument `port`: invalid type: floating point `9100.0`, expected u16 at line 1 column 32"},
      {R"({"host":"127.0.0.1","port":1e2,"data":[1]})",
       "argument `port`: invalid type: floating point `100.0`, expected u16 at line 1 column 30"},
      {R"({"host":"127.0.0.1","port":-1,"data":[1]})",
       "argument `port`: invalid value: integer `-1`, expected u16 at line 1 column 29"},
      {R"({"host":"127.0.0.1","port":65536,"data":[1]})",
       "argument `port`: invalid value: integer `65536`, expected u16 at line 1 column 32"},
      {R"({"host":"127.0.0.1","port":null,"data":[1]})",
       "argument `port`: invalid type: null, expected u16 at line 1 column 31"},
      {R"({"host":"127.0.0.1","port":true,"data":[1]})",
       "argument `port`: invalid type: boolean `true`, expected u16 at line 1 column 31"},
      // data
      {R"({"host":"127.0.0.1","port":#####})", "argument `data`: missing field `data` at line 1 column 33"},
      {R"({"host":"127.0.0.1","port":#####,"data":"aGVsbG8="})",
       "argument `data`: invalid type: string \"aGVsbG8=\", expected a sequence at line 1 column 50"},
      {R"({"host":"127.0.0.1","port":#####,"data":"1b40"})",
       "argument `data`: invalid type: string \"1b40\", expected a sequence at line 1 column 46"},
      {R"({"host":"127.0.0.1","port":#####,"data":null})",
       "argument `data`: invalid type: null, expected a sequence at line 1 column 44"},
      {R"({"host":"127.0.0.1","port":#####,"data":{"0":27}})",
       "argument `data`: invalid type: map, expected a sequence at line 1 column 40"},
      {R"({"host":"127.0.0.1","port":#####,"data":[27,256]})",
       "argument `data`: invalid value: integer `256`, expected u8 at line 1 column 47"},
      {R"({"host":"127.0.0.1","port":#####,"data":[-1]})",
       "argument `data`: invalid value: integer `-1`, expected u8 at line 1 column 43"},
      {R"({"host":"127.0.0.1","port":#####,"data":[1.5]})",
       "argument `data`: invalid type: floating point `1.5`, expected u8 at line 1 column 44"},
      {R"({"host":"127.0.0.1","port":#####,"data":[1e1]})",
       "argument `data`: invalid type: floating point `10.0`, expected u8 at line 1 column 44"},
      {R"({"host":"127.0.0.1","port":#####,"data":["1"]})",
       "argument `data`: invalid type: string \"1\", expected u8 at line 1 column 44"},
      {R"({"host":"127.0.0.1","port":#####,"data":[null]})",
       "argument `data`: invalid type: null, expected u8 at line 1 column 45"},
      // Decoding follows host, port, data whatever the order of the members.
      {R"({"data":"x","port":"y"})", "argument `host`: missing field `host` at line 1 column 23"},
      {R"({"data":null,"port":"1","host":"127.0.0.1"})",
       "argument `port`: invalid type: string \"1\", expected u16 at line 1 column 23"},
      // Not an argument object: refused for the first argument.
      {"", "argument `host`: EOF while parsing a value at line 1 column 0"},
      {R"(["127.0.0.1",#####,[1]])", "argument `host`: invalid type: sequence, expected a map of named arguments"},
      {R"("127.0.0.1")",
       "argument `host`: invalid type: string \"127.0.0.1\", expected a map of named arguments at line 1 column 11"},
      {"\x1b@hello", "argument `host`: expected value at line 1 column 1"},
      {R"({"host":"127.0.0.1","port":#####,"data":[1],})", "argument `host`: trailing comma at line 1 column 45"},
      {R"({"host":"127.0.0.1","port":#####,"data":[1]} {})",
       "argument `host`: trailing characters at line 1 column 46"},
  };
  for (const auto& c : cases) {
    // Arguments and error get the same port, since some errors quote it back.
    const std::string args = replaced(c.args, "#####", std::to_string(port));
    const std::string error = replaced(c.error, "#####", std::to_string(port));
    const Answer answer = call("print_raw", args);
    EXPECT_TRUE(answer.handled);
    EXPECT_EQ(answer.answers, 1);
    EXPECT_FALSE(answer.resolved) << args;
    json::JsonWriter text;
    // The rejection is a JSON string, so quotes inside an error, as in string "1", arrive escaped;
    // the writer produces the same form for the comparison.
    text.string("Command print_raw, " + error);
    EXPECT_EQ(answer.rejected, text.finish()) << args;
  }
  // Nobody accepts on this listener, so a connection made by any of the cases would still be
  // waiting here; one check after the loop covers them all.
  EXPECT_FALSE(printer.has_pending_connection());
}

// print_raw_to_printer decodes printer, then data, as strictly as print_raw, and checks the job
// before any spooler call: none of these reaches a spooler.
TEST(NativeCommands, PrintRawToPrinterRefusesIllFormedArgumentsBeforeSpooling) {
  std::string too_long = R"({"printer":"x","data":[)";
  // The loop includes the limit itself and so writes one value too many: 2000001 zeros for a limit
  // of 2000000.
  for (std::uint64_t i = 0; i <= MAX_RAW_PRINTER_JOB_BYTES; ++i) too_long += i == 0 ? "0" : ",0";
  too_long += "]}";
  // Here the error is the whole text, because the last three come from the check of the decoded
  // job and carry no command or argument name. For too_long the column follows from the layout: 23
  // characters precede the first zero, value n stands at column 22 + 2n, so the 2000000th is at
  // 4000022 and the decoder stops at the comma after it, 4000023.
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({"data":[1]})", "Command print_raw_to_printer, argument `printer`: missing field `printer` at line 1 column 12"},
      {R"({"printer":null,"data":[1]})",
       "Command print_raw_to_printer, argument `printer`: invalid type: null, expected a string at line 1 column 15"},
      {R"({"printer":["x"],"data":[1]})",
       "Command print_raw_to_printer, argument `printer`: invalid type: sequence, expected a string at line 1 column 11"},
      {R"({"printer":"x"})", "Command print_raw_to_printer, argument `data`: missing field `data` at line 1 column 15"},
      {R"({"printer":"x","data":"G3AAGfo="})",
       "Command print_raw_to_printer, argument `data`: invalid type: string \"G3AAGfo=\", expected a sequence at line 1 column 32"},
      {R"({"printer":"x","data":[27,112,256]})",
       "Command print_raw_to_printer, argument `data`: invalid value: integer `256`, expected u8 at line 1 column 33"},
      {R"(["x",[1]])", "Command print_raw_to_printer, argument `printer`: invalid type: sequence, expected a map of named arguments"},
      {too_long, "Command print_raw_to_printer, argument `data`: more than 2000000 bytes at line 1 column 4000023"},
      // Decoded, then checked before the spooler is asked.
      {R"({"printer":" \t","data":[1]})", "Printer name missing"},
      {R"({"printer":"x\u0007","data":[1]})", "Printer name holds a control character"},
      {R"({"printer":"x","data":[]})", "No slip bytes"},
  };
  for (const auto& c : cases) {
    const Answer answer = call("print_raw_to_printer", c.args);
    EXPECT_TRUE(answer.handled);
    EXPECT_EQ(answer.answers, 1);
    // Only the first 80 characters are shown, as one of the cases is about four million characters
    // long.
    EXPECT_FALSE(answer.resolved) << c.args.substr(0, 80);
    EXPECT_EQ(answer.rejected, json::quote(c.error)) << c.args.substr(0, 80);
  }
}

TEST(NativeCommands, PrintRawSendsAndPassesTransportTextsThrough) {
  // Nothing listens on this port, so the connection attempt further down is refused.
  const std::uint16_t closed = free_loopback_port();
  // The texts are JSON strings, quotes included, without the command prefix that decoding errors
  // have. The cases also fix the order of the checks: a blank host is reported before port 0 and
  // empty data, and empty data before a host that is not IPv4. The last text needs the raw string
  // delimiter j because it contains a parenthesis followed by a quote, which would end a plain
  // one.
  struct Case {
    std::string args, rejected;
  } failures[] = {
      {R"({"host":"  ","port":0,"data":[]})", R"("Printer IP missing")"},
      {R"({"host":"127.0.0.1","port":0,"data":[1]})", R"("Printer port invalid")"},
      {R"({"host":"whatever it says","port":1,"data":[]})", R"("No slip bytes")"},
      {R"({"host":"printer.local","port":9100,"data":[1]})", R"j("Printer IP must be IPv4 (e.g. 192.168.0.3)")j"},
  };
  for (const auto& c : failures) {
    const Answer answer = call("print_raw", c.args);
    EXPECT_EQ(answer.answers, 1);
    EXPECT_EQ(answer.rejected, c.rejected) << c.args;
  }

  const Answer refused =
      call("print_raw", R"({"host":"127.0.0.1","port":)" + std::to_string(closed) + R"(,"data":[1]})");
  // Has to stop the test on failure, since the lines below dereference the optional.
  ASSERT_TRUE(refused.rejected);
  // Starts with the opening quote of the JSON string; the check below cuts off the closing one
  // with its - 1.
  const std::string prefix = "\"Connect 127.0.0.1:" + std::to_string(closed) + ": ";
  ASSERT_TRUE(refused.rejected->starts_with(prefix)) << *refused.rejected;
  // The wording after the prefix comes from the operating system and differs between platforms, so
  // it is matched by kind and not by text.
  EXPECT_THAT(refused.rejected->substr(prefix.size(), refused.rejected->size() - prefix.size() - 1),
              IsSystemErrorText());

  const std::uint16_t port = free_loopback_port();
  LoopbackListener listener("127.0.0.1", port);
  // Must come before the thread starts: an early return past a joinable std::thread would
  // terminate the whole test program. As the port is already listening, the call can connect even
  // if the thread has not reached accept_one yet.
  ASSERT_TRUE(listener.listening());
  std::string received;
  std::thread printer([&] {
    const auto connection = listener.accept_one();
    // When no connection came in time, received stays empty and the comparison at the end fails
    // instead of the test hanging.
    if (connection == -1) return;
    // Returns once the sender closes, so the thread ends only if print_raw closes its connection
    // after the bytes.
    received = read_all(connection);
    close_socket(connection);
  });
  // Members in any order, extra members ignored, host untrimmed (the transport trims it).
  const Answer sent = call("print_raw", R"({ "data" : [27, 64, 0, 255, 10], "copies": 2, "port": )" +
                                            std::to_string(port) + R"(, "host": " 127.0.0.1\t" })");
  // received is written by the thread without a lock; only after the join may it be read.
  printer.join();
  EXPECT_EQ(sent.answers, 1);
  EXPECT_EQ(sent.resolved, "null") << sent.rejected.value_or("");
  // The length 5 is needed because the third byte is zero: 27, 64, 0, 255, 10 would otherwise be
  // compared as just the first two.
  EXPECT_EQ(received, std::string("\x1b@\0\xff\n", 5));
}

}  // namespace
}  // namespace zelk
