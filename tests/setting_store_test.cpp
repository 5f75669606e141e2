/*
 * Checks where the label printer's name is kept on disk, how it is cleaned when read, and that a
 * save replaces it whole or not at all. The file's place is worked out from environment variables,
 * so the storage tests point LOCALAPPDATA at a temporary folder before they load or save. The
 * burst test runs itself again as a child process and kills it in the middle of saving. The last
 * test covers the name held in memory, which copies share.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "label_agent/setting/printer_setting.h"
#include "support/files.h"
#include "test_support.h"

namespace zelk {
namespace {

TEST(SettingPath, BaseFolderRule) {
  // Both variables are cleared first, so the values of the machine running the test can't leak in;
  // the path then starts at the current folder.
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(label_printer_setting_path(), std::filesystem::path(".") / "Zelk" / "label-printer.txt");
  {
    ScopedEnv h("HOME", "/home/cashier");
    EXPECT_EQ(label_printer_setting_path(), std::filesystem::path("/home/cashier") / "Zelk" / "label-printer.txt");
    // LOCALAPPDATA wins when it exists, even empty: the path is then relative.
    ScopedEnv l("LOCALAPPDATA", "");
    EXPECT_EQ(label_printer_setting_path(), std::filesystem::path("Zelk") / "label-printer.txt");
  }
  ScopedEnv l("LOCALAPPDATA", "base/");
  // The trailing slash of the base must not be doubled, and generic_string gives forward slashes
  // on Windows too.
  EXPECT_EQ(label_printer_setting_path().generic_string(), "base/Zelk/label-printer.txt");
}

TEST(SettingStore, LoadTrimsAndRejectsInvalidUtf8) {
  TempFolder folder("setting-load");
  ScopedEnv local("LOCALAPPDATA", folder.path().string());
  EXPECT_EQ(load_label_printer_setting(), "") << "no file yet";

  const auto file = folder.path() / "Zelk" / "label-printer.txt";
  ASSERT_TRUE(create_folders(file.parent_path()));
  // Trimming follows Unicode: U+0085, U+3000 and U+2028 go from the ends, while the no-break space
  // inside the name stays. One bad byte discards the whole text, not just the tail. C0 A0 is an
  // overlong form of a plain space, so a lenient decoder would trim it and return TSC.
  struct Case { std::string bytes, expected; } cases[] = {
      {"  TSC TE244 \r\n", "TSC TE244"},
      {"\xC2\x85\xE3\x80\x80Label\xC2\xA0Printer\xE2\x80\xA8", "Label\xC2\xA0Printer"},
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {"", ""},
      {" \t\r\n", ""},
      {"TSC\xFF", ""},
      {"\xC0\xA0TSC", ""},  // overlong encoding
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(replace_file_contents(file, c.bytes));
    EXPECT_EQ(load_label_printer_setting(), c.expected) << testing::PrintToString(c.bytes);
  }
}

TEST(SettingStore, SaveCreatesFolderAndWritesExactName) {
  TempFolder folder("setting-save");
  const auto base = folder.path() / "deep" / "er";
  ScopedEnv local("LOCALAPPDATA", base.string());
  // Three folder levels, deep, er and Zelk, have to be made by this one call.
  ASSERT_TRUE(save_label_printer_setting("TSC TE244"));
  EXPECT_EQ(read_whole_file(base / "Zelk" / "label-printer.txt"), "TSC TE244");
  EXPECT_EQ(load_label_printer_setting(), "TSC TE244");
  // Saving an empty name leaves an empty file in place of the old name.
  ASSERT_TRUE(save_label_printer_setting(""));
  EXPECT_EQ(read_whole_file(base / "Zelk" / "label-printer.txt"), "");
  // No temporary files are left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(base / "Zelk")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(SettingStore, SaveFailureGivesSystemText) {
  TempFolder folder("setting-fail");
  // A file where the folder should be: the folder cannot be created.
  ASSERT_TRUE(replace_file_contents(folder.path() / "Zelk", "x"));
  ScopedEnv local("LOCALAPPDATA", folder.path().string());
  const auto saved = save_label_printer_setting("TSC");
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), IsSystemErrorText());
}

// Names of different lengths, so that a torn write would show as a mix or a cut.
const std::string kBurstNames[] = {"A", std::string(3000, 'b'), "Label Printer " + std::string(200, 'c')};

TEST(SettingStore, KilledDuringBurstOfSavesLeavesOneCompleteName) {
  // The parent must pass this check before it sets the variable further down; otherwise it would
  // enter the endless loop itself.
  if (std::getenv("ZELK_SAVE_BURST_CHILD") != nullptr) {
    // Child side: save as fast as possible until killed.
    for (std::size_t i = 0;; ++i) (void)save_label_printer_setting(kBurstNames[i % 3]);
  }
  TempFolder folder("setting-burst");
  ScopedEnv local("LOCALAPPDATA", folder.path().string());
  ScopedEnv child_mode("ZELK_SAVE_BURST_CHILD", "1");
  const auto file = folder.path() / "Zelk" / "label-printer.txt";
  for (int round = 0; round < 5; ++round) {
    // The text is this test's own suite and name, so a rename has to change both. The child needs
    // the variables set above to save into the same folder.
    ChildProcess child("SettingStore.KilledDuringBurstOfSavesLeavesOneCompleteName");
    // Wait until the child is saving: the file changes between two different names.
    std::optional<std::string> first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto now = read_whole_file(file);
      if (now && !first) first = now;
      // From the second round on, the first read may find the name left by the previous child.
      // Only a change to another name proves that the new child is writing.
      if (now && first && *now != *first) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never saved two different names";
      std::this_thread::yield();
    }
    child.kill();
    const auto content = read_whole_file(file);
    ASSERT_TRUE(content);
    // The complete names have 1, 3000 and 214 bytes, so any other size in the message points to a
    // partial write.
    EXPECT_THAT(kBurstNames, testing::Contains(*content)) << "torn file of " << content->size() << " bytes";
  }
}

TEST(SharedPrinterName, CopiesShareOneText) {
  SharedPrinterName a("first");
  SharedPrinterName b = a;
  // The replacement goes through the copy and is read through the original, so a holder of either
  // one sees the new name.
  b.replace("second");
  EXPECT_EQ(a.read(), "second");
}

}  // namespace
}  // namespace zelk
