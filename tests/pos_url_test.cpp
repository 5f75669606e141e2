/*
 * Checks how resolve_pos_url picks the POS address: the text of the environment variable if it is
 * set, otherwise the built-in default. The variable belongs to the whole process, so each test
 * changes it through ScopedEnv.
 */
#include "desktop/config/pos_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "build_settings.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace zelk {
namespace {

TEST(PosUrl, OverrideIsTakenExactlyAsSet) {
  // No value means the variable is unset and gives the default; an empty one is set and comes back
  // empty. Blanks, case and a missing scheme are kept too.
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::string(DEFAULT_POS_URL)},
      {"http://127.0.0.1:3000/pos", "http://127.0.0.1:3000/pos"},
      {"  http://127.0.0.1:3000/pos  ", "  http://127.0.0.1:3000/pos  "},
      {"", ""},
      {"   ", "   "},
      {"127.0.0.1:3000/pos", "127.0.0.1:3000/pos"},
      {"HTTPS://POS.Example/Pos?x=1#y", "HTTPS://POS.Example/Pos?x=1#y"},
      {"https://caf\xC3\xA9.example/\xF0\x9F\x98\x80", "https://caf\xC3\xA9.example/\xF0\x9F\x98\x80"},
      {std::string(DEFAULT_POS_URL), std::string(DEFAULT_POS_URL)},
  };
  for (const auto& c : cases) {
    ScopedEnv env(POS_URL_OVERRIDE_VARIABLE, c.value);
    EXPECT_EQ(resolve_pos_url(), c.expected) << testing::PrintToString(c.value);
  }
}

TEST(PosUrl, ReadAfreshOnEveryCall) {
  ScopedEnv env(POS_URL_OVERRIDE_VARIABLE, "http://first.example/");
  EXPECT_EQ(resolve_pos_url(), "http://first.example/");
  // Changes the variable inside the same scope, so a result remembered from the first call would
  // show here.
  set_env(POS_URL_OVERRIDE_VARIABLE, "http://second.example/");
  EXPECT_EQ(resolve_pos_url(), "http://second.example/");
  set_env(POS_URL_OVERRIDE_VARIABLE, std::nullopt);
  EXPECT_EQ(resolve_pos_url(), DEFAULT_POS_URL);
}

TEST(PosUrl, ValueThatIsNotUnicodeGivesTheDefault) {
  ScopedEnv env(POS_URL_OVERRIDE_VARIABLE, std::nullopt);  // restores the variable afterwards
#ifdef _WIN32
  // An unpaired surrogate, set through the wide API as a Windows user could.
  const wchar_t value[] = {L'h', L't', 0xD800, L'x', 0};
  // The name is repeated as a wide literal and must stay equal to POS_URL_OVERRIDE_VARIABLE.
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZELK_DESKTOP_URL", value));
#else
  // In UTF-8 the byte E9 opens a three-byte character, and the dot cannot continue it.
  ASSERT_EQ(::setenv(POS_URL_OVERRIDE_VARIABLE, "https://caf\xE9.example/pos", 1), 0);  // Latin-1, not UTF-8
#endif
  EXPECT_EQ(resolve_pos_url(), DEFAULT_POS_URL);
}

}  // namespace
}  // namespace zelk
