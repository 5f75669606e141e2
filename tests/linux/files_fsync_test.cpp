// Saving a file when the disk refuses to flush it: the save fails with the system's text, the
// former content stays, and nothing is left open or behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "support/files.h"
#include "test_support.h"

namespace {

// While set, fsync fails with EIO as a failing disk makes it. This definition takes the place of
// the C library's for the whole test program, and passes every other call on to it.
std::atomic<bool> fsync_fails{false};

}  // namespace

extern "C" int fsync(int fd) {
  if (fsync_fails) {
    errno = EIO;
    return -1;
  }
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace zelk {
namespace {

TEST(ReplaceFileContents, FailedFlushClosesTheFileAndKeepsTheFormerContent) {
  TempFolder folder("fsync-fails");
  const auto file = folder.path() / "label-printer.txt";
  ASSERT_TRUE(replace_file_contents(file, "Old One"));
  const int before = open_descriptors();
  fsync_fails = true;
  for (int i = 0; i < 50; ++i) {
    const auto saved = replace_file_contents(file, "New One");
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error(), IsSystemErrorText());
    EXPECT_TRUE(saved.error().ends_with("(os error 5)")) << saved.error();
  }
  fsync_fails = false;
  EXPECT_EQ(open_descriptors(), before) << "a failed save left its file open";
  EXPECT_EQ(read_whole_file(file), "Old One");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
  EXPECT_TRUE(replace_file_contents(file, "New One"));
  EXPECT_EQ(read_whole_file(file), "New One");
}

}  // namespace
}  // namespace zelk
