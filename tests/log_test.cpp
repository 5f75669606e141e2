#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/crash_report.h"
#include "support/files.h"
#include "support/log.h"
#include "support/log_file.h"
#include "support/zip_writer.h"
#include "test_support.h"

namespace zelk {
namespace {

TEST(LogAddress, QueryAndFragmentNeverReachTheLog) {
  const struct {
    const char* address;
    const char* logged;
  } cases[] = {
      {"https://pos.zelk.app/pos?token=abc#x", "https://pos.zelk.app/pos"},
      {"/health?secret=1", "/health"},
      {"/jobs/7#frag?x", "/jobs/7"},
      {"https://pos.zelk.app/", "https://pos.zelk.app/"},
      {"?only", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_for_log(c.address), c.logged) << c.address;
}

TEST(LogPath, StateFolderRule) {
#ifdef _WIN32
  ScopedEnv local("LOCALAPPDATA", "C:\\Users\\cashier\\AppData\\Local");
  EXPECT_EQ(log_file_path(), std::filesystem::path("C:\\Users\\cashier\\AppData\\Local\\Zelk\\logs\\zelk.log"));
#else
  ScopedEnv home("HOME", "/home/cashier");
  {
    ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(log_file_path(), "/home/cashier/.local/state/zelk/zelk.log");
  }
  {
    ScopedEnv state("XDG_STATE_HOME", "relative/state");  // ignored, as the XDG rules say
    EXPECT_EQ(log_file_path(), "/home/cashier/.local/state/zelk/zelk.log");
  }
  ScopedEnv state("XDG_STATE_HOME", "/var/state");
  EXPECT_EQ(log_file_path(), "/var/state/zelk/zelk.log");
#endif
  EXPECT_EQ(rotated_log_path("logs/zelk.log", 0), std::filesystem::path("logs/zelk.log"));
  EXPECT_EQ(rotated_log_path("logs/zelk.log", 4), std::filesystem::path("logs/zelk.4.log"));
}

TEST(LogTime, UtcTimeWithoutTheLibrary) {
  char out[32];
  const struct {
    long long seconds;
    int ms;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00.000Z"},
      {951782400, 7, "2000-02-29T00:00:00.007Z"},  // a leap day of a century leap year
      {1797527439, 123, "2026-12-17T17:10:39.123Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(out, format_utc_time(c.seconds, c.ms, out)), c.text);
}

// Two writers at once (threads here; two programs behave alike, as each line takes the file lock
// and reads the size from the file): no file grows past its bound, no more files are kept than
// the bound, and the newest lines are all there, whole.
TEST(LogRotation, TwoWritersKeepTheBounds) {
  TempFolder folder("log-rotation");
  const auto current = folder.path() / "zelk.log";
  const LogFileBounds bounds{4096, 3};
  constexpr int LINES = 600;
  const auto writer = [&](char who) {
    for (int i = 0; i < LINES; ++i)
      append_to_log_file(current, std::string(1, who) + " line " + std::to_string(i) + std::string(40, '.') + "\n",
                         bounds);
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    if (entry.path().filename() == "zelk.log.lock") continue;
    ++files;
    EXPECT_LE(entry.file_size(), bounds.max_bytes) << entry.path();
    const auto text = read_whole_file(entry.path()).value();
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "a line cut in two in " << entry.path();
  }
  EXPECT_EQ(files, bounds.file_count);
  // What is kept is the newest of what was written: each writer's lines, read from the oldest
  // file to the newest, run on one by one to its last line (a writer that finished early may have
  // had all its lines rotated away), and the newest file ends with one of the two last lines.
  std::string kept;
  for (std::size_t i = bounds.file_count - 1; i > 0; --i) kept += read_whole_file(rotated_log_path(current, i)).value();
  const std::string newest = read_whole_file(current).value();
  kept += newest;
  const std::string final_a = "a line " + std::to_string(LINES - 1) + ".", final_b = "b line " + std::to_string(LINES - 1) + ".";
  const std::string last_line = newest.substr(newest.rfind('\n', newest.size() - 2) + 1);
  EXPECT_TRUE(last_line.starts_with(final_a) || last_line.starts_with(final_b)) << last_line;
  for (const char who : {'a', 'b'}) {
    std::vector<int> numbers;
    std::size_t at = 0;
    while ((at = kept.find(std::string(1, who) + " line ", at)) != std::string::npos) {
      if (at == 0 || kept[at - 1] == '\n') numbers.push_back(std::stoi(kept.substr(at + 7)));
      at += 7;
    }
    if (numbers.empty()) continue;
    EXPECT_EQ(numbers.back(), LINES - 1) << who;
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << who << " at " << i;
  }
}

TEST(Zip, StoredArchiveReadsBack) {
  EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);  // the CRC-32 check value
  TempFolder folder("zip");
  const std::string log(70000, 'x');
  const auto zip = make_zip({{"diagnosis.txt", "report\n"}, {"logs/zelk.log", log}}, 2026, 12, 17, 17, 10, 38);
  ASSERT_TRUE(replace_file_contents(folder.path() / "d.zip", zip));
#ifdef _WIN32
  GTEST_SKIP() << "read back with unzip on Linux";
#else
  const std::string unzip = "unzip -p " + (folder.path() / "d.zip").string() + " ";
  ASSERT_EQ(std::system(("unzip -tq " + (folder.path() / "d.zip").string() + " > /dev/null").c_str()), 0);
  ASSERT_EQ(std::system((unzip + "diagnosis.txt > " + (folder.path() / "r").string()).c_str()), 0);
  ASSERT_EQ(std::system((unzip + "logs/zelk.log > " + (folder.path() / "l").string()).c_str()), 0);
  EXPECT_EQ(read_whole_file(folder.path() / "r"), "report\n");
  EXPECT_EQ(read_whole_file(folder.path() / "l"), log);
#endif
}

#ifndef _WIN32
// The crash reports run in a process of their own, forked from this one (a death test in the
// "fast" style), so that it shares this test's log folder.
class LogCrash : public ::testing::Test {
 protected:
  TempFolder folder{"log-crash"};
  ScopedEnv state{"XDG_STATE_HOME", folder.path().string()};
  std::string log() { return read_whole_file(log_file_path()).value_or(""); }
};

TEST_F(LogCrash, UncaughtExceptionLeavesItsReason) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        start_log("crash-test");
        log_info("before the crash");
        // Thrown out of a thread's function: nothing catches it (the test's body would).
        std::thread([] { throw std::runtime_error("printer queue exploded"); }).join();
      },
      "");
  const auto text = log();
  EXPECT_NE(text.find("[info] before the crash"), std::string::npos) << text;
  EXPECT_NE(text.find("[critical] crash: uncaught exception: printer queue exploded"), std::string::npos) << text;
  EXPECT_LT(text.find("before the crash"), text.find("printer queue exploded")) << "lines out of order";
}

// Lines gather for a moment before they are written together: a program that ends normally
// right after logging still leaves its last lines.
TEST_F(LogCrash, ANormalEndWritesTheLastLines) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        start_log("exit-test");
        log_info("the last words");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(log().find("[info] the last words\n"), std::string::npos) << log();
}

// A message is one line in the file however it was written: control bytes (a peer's header could
// carry a line break and forge a line) are written as \xNN, and a long message is cut at the bound.
class LogLines : public LogCrash {};

TEST_F(LogLines, EachMessageStaysOneLineWithinItsBound) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string plain = "GET /health origin=- status=200 in=0 out=57 time=0.1ms";
  const std::string forged = "origin=https://pos.zelk.app\r\n2026-01-01T00:00:00.000Z [agent 1] [info] forged\x7f";
  const std::string long_plain(LOG_MESSAGE_MAX_BYTES + 100, 'a');
  const std::string long_escaped = std::string(LOG_MESSAGE_MAX_BYTES - 2, 'b') + "\x01\x02";
  EXPECT_EXIT(
      {
        start_log("line-test");
        for (const auto* message : {&plain, &forged, &long_plain, &long_escaped}) log_info(*message);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = log();
  EXPECT_NE(text.find("[info] " + plain + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[info] origin=https://pos.zelk.app\\x0d\\x0a2026-01-01T00:00:00.000Z [agent 1] [info] forged\\x7f\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[info] " + std::string(LOG_MESSAGE_MAX_BYTES, 'a') + " [cut]\n"), std::string::npos) << text;
  // An escape is written whole even where it passes the bound; the cut comes after it.
  EXPECT_NE(text.find("[info] " + std::string(LOG_MESSAGE_MAX_BYTES - 2, 'b') + "\\x01 [cut]\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;  // the start line and the four
}

// Each line: its UTC time to the millisecond, the program and its process, the level, and the
// message as given (braces in it are text, not a format).
TEST_F(LogLines, EveryLineHasItsTimeWriterAndLevel) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        start_log("layout-test");
        log_info("plain");
        log_warning("braces {} {0} {:>9} stay");
        log_error("last");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = log();
  const std::regex line(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{3}Z \[layout-test (\d+)\] \[(\w+)\] (.*))");
  std::vector<std::pair<std::string, std::string>> seen;
  std::string pid;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::smatch m;
    const std::string one = text.substr(at, end - at);
    ASSERT_TRUE(std::regex_match(one, m, line)) << one;
    EXPECT_GE(std::stoi(m[1]), 2026) << one;
    EXPECT_TRUE(std::stoi(m[2]) >= 1 && std::stoi(m[2]) <= 12 && std::stoi(m[4]) < 24 && std::stoi(m[6]) < 61) << one;
    if (pid.empty()) pid = m[7];
    EXPECT_EQ(m[7], pid) << one;
    EXPECT_NE(pid, "0");
    seen.emplace_back(m[8], m[9]);
  }
  EXPECT_EQ(at, text.size()) << "the last line is whole";
  ASSERT_EQ(seen.size(), 4u) << text;
  EXPECT_EQ(seen[0].first, "info");
  EXPECT_TRUE(seen[0].second.starts_with("start layout-test ")) << seen[0].second;
  const std::vector<std::pair<std::string, std::string>> rest{
      {"info", "plain"}, {"warning", "braces {} {0} {:>9} stay"}, {"error", "last"}};
  EXPECT_EQ(std::vector(seen.begin() + 1, seen.end()), rest);
}

TEST_F(LogCrash, FatalSignalLeavesItsReason) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        start_log("crash-test");
        std::raise(SIGBUS);
      },
      "");
  EXPECT_NE(log().find("[crash-test "), std::string::npos) << log();
  EXPECT_NE(log().find("] [critical] crash: fatal signal SIGBUS (bus error)\n"), std::string::npos) << log();
}
#endif

}  // namespace
}  // namespace zelk
