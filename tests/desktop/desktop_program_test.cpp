// The built zelk-desktop.exe as a user starts it: with the real WebView2 loader and no runtime,
// with the test double beside a copy of it (a runtime that fails late, and one that works), and a
// check of the file itself (GUI subsystem, version block, icon group, manifest).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "support/files.h"
#include "support/text.h"
#include "test_support.h"

namespace zelk {
namespace {

// The build passes these paths in as macros; make_preferred turns forward slashes into the
// backslashes Windows uses.
const std::filesystem::path DESKTOP_EXE = std::filesystem::path(ZELK_DESKTOP_EXE).make_preferred();
const std::filesystem::path DOUBLE_DLL = std::filesystem::path(ZELK_WEBVIEW2_DOUBLE).make_preferred();

// Shared by two cases below: the real loader finding no runtime, and the double reporting its
// failure late, must end in the same words.
const std::string MISSING_RUNTIME =
    "Zelk desktop failed to start: The Microsoft Edge WebView2 Runtime is not installed. Install it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/ and start Zelk Counter again.";

// Check ended before status: a program that never started keeps status 0, which would otherwise
// read as success.
struct ProgramRun {
  bool ended = false;
  DWORD status = 0;
  std::string error_output;  // standard error, a file here
};

// Starts the program with standard error in a file and waits at most limit_ms for it to end (a
// program stuck in a message box would not).
ProgramRun run_program(const std::filesystem::path& exe, const std::filesystem::path& folder, DWORD limit_ms = 60000) {
  ProgramRun run;
  const std::filesystem::path error_file = folder / "stderr.txt";
  // TRUE marks both handles below as inheritable. CreateProcessW must also be told to pass handles
  // on (its fifth argument), or the program could not write to the file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE error = CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(error, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag Windows ignores the three handles set next.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = nothing;
  startup.hStdError = error;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it needs a buffer of its own rather than a
  // constant. The quotes keep a path with spaces together as one argument.
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      folder.c_str(), &startup, &info);
  // The program holds inherited copies by now, so this side's handles can go, whether or not the
  // start worked.
  CloseHandle(error);
  CloseHandle(nothing);
  EXPECT_TRUE(started) << "cannot start " << exe.string() << " (os error " << GetLastError() << ")";
  if (!started) return run;
  CloseHandle(info.hThread);
  // A time-out and a failed wait both count as not ended, and the program is then killed so that
  // it does not outlive the test.
  run.ended = WaitForSingleObject(info.hProcess, limit_ms) == WAIT_OBJECT_0;
  if (!run.ended) TerminateProcess(info.hProcess, 99);
  GetExitCodeProcess(info.hProcess, &run.status);
  CloseHandle(info.hProcess);
  // Read after the process is over, so the file holds what it wrote; a file that cannot be read
  // counts as empty output.
  run.error_output = read_whole_file(error_file).value_or("");
  return run;
}

// The lines of a text, without line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A line end at the very end adds no empty line: "a\r\nb\n" gives "a" and "b", and an empty text
  // gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// The lines of standard error other than the label agent's own (it may write at any moment while
// the program starts).
std::vector<std::string> program_lines(const std::string& error_output) {
  std::vector<std::string> out;
  for (auto& line : lines_of(error_output)) {
    // rfind with position 0 looks at the start of the line alone, so a line that merely mentions
    // the agent further on is kept.
    if (line.rfind("Zelk label agent", 0) != 0) out.push_back(line);
  }
  return out;
}

// A copy of zelk-desktop.exe with the test double as its WebView2 loader.
std::filesystem::path copy_with_double(const std::filesystem::path& folder) {
  // copy_file throws when the target exists, so a folder can take one such copy.
  std::filesystem::copy_file(DESKTOP_EXE, folder / "zelk-desktop.exe");
  std::filesystem::copy_file(DOUBLE_DLL, folder / "WebView2Loader.dll");
  return folder / "zelk-desktop.exe";
}

// The program is started with this process's environment, so variables set here reach it. local
// must stay declared before local_app_data, whose initialiser reads its path.
struct ProgramTest : ::testing::Test {
  TempFolder folder{"desktop-program"};
  TempFolder local{"desktop-program-local"};
  ScopedEnv local_app_data{"LOCALAPPDATA", local.path().string()};
  ScopedEnv no_override{"ZELK_DESKTOP_URL", std::nullopt};
};

// Each way the program cannot show its window: status 1 and one line on standard error, with no
// message box to wait on.
struct FatalCase {
  // Also becomes the end of the test's name, so it may hold letters, digits and underscores but no
  // spaces.
  const char* name;
  enum { REAL_LOADER, NO_LOADER, DOUBLE } loader;  // beside the program
  // Null for the cases that run without the double.
  const char* double_mode;                         // the double's ZELK_WEBVIEW2_DOUBLE
  std::string line;
};

// MISSING_RUNTIME is copied into this table while the program's globals are set up, so it has to
// stay defined above it in this file.
const FatalCase FATAL_CASES[] = {
    {"RealLoaderWithoutRuntime", FatalCase::REAL_LOADER, nullptr, MISSING_RUNTIME},
    {"MissingLoader", FatalCase::NO_LOADER, nullptr,
     "Zelk desktop failed to start: WebView2Loader.dll beside the program is missing or damaged, so the "
     "Microsoft Edge WebView2 Runtime cannot be loaded. Reinstall Zelk Counter."},
    {"RuntimeFailureReportedLater", FatalCase::DOUBLE, "environment-fails-later", MISSING_RUNTIME},
    {"WebViewThatCannotBeCreated", FatalCase::DOUBLE, "controller-fails",
     "Zelk desktop failed to start: The Microsoft Edge WebView2 Runtime did not start (0x80004005). Install it "
     "again from https://developer.microsoft.com/microsoft-edge/webview2/ and start Zelk Counter again."},
};

// GoogleTest finds this by argument type and prints the case name; otherwise a failure would show
// the raw bytes of the struct.
void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }

struct FatalLineTest : ProgramTest, ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalLineTest, EndsWithTheFatalLine) {
  const FatalCase& c = GetParam();
  std::filesystem::path exe = DESKTOP_EXE;
  if (c.loader == FatalCase::REAL_LOADER) {
    // If the build had left the loader out, this case would silently turn into MissingLoader, so
    // its presence is checked first.
    ASSERT_TRUE(std::filesystem::exists(DESKTOP_EXE.parent_path() / "WebView2Loader.dll"));
  } else if (c.loader == FatalCase::NO_LOADER) {
    // Copied alone into the empty folder, so that no loader lies beside it.
    exe = folder.path() / "zelk-desktop.exe";
    std::filesystem::copy_file(DESKTOP_EXE, exe);
  } else {
    exe = copy_with_double(folder.path());
  }
  ScopedEnv mode("ZELK_WEBVIEW2_DOUBLE", c.double_mode ? std::optional<std::string>(c.double_mode) : std::nullopt);
  const auto run = run_program(exe, folder.path());
  // Stops here because the status and output of a killed program say nothing about the fatal line.
  ASSERT_TRUE(run.ended) << "still running: a message box, or a wait for a runtime that is not there";
  EXPECT_EQ(run.status, 1u);
  // Compares the whole list, so a second line fails the test just as a missing one does.
  EXPECT_EQ(program_lines(run.error_output), std::vector<std::string>{c.line}) << run.error_output;
}

// The name function gives readable test names such as
// ProgramTest/FatalLineTest.EndsWithTheFatalLine/MissingLoader in place of an index.
INSTANTIATE_TEST_SUITE_P(ProgramTest, FatalLineTest, ::testing::ValuesIn(FATAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks a full run from two records: the double's log of the calls made to it, and the program's
// own log file under the redirected LOCALAPPDATA.
TEST_F(ProgramTest, StartsOnThePosAddressAndEndsWhenTheWindowCloses) {
  const auto exe = copy_with_double(folder.path());
  const auto log = folder.path() / "webview2.log";
  ScopedEnv mode("ZELK_WEBVIEW2_DOUBLE", "close-after-start");
  ScopedEnv log_file("ZELK_WEBVIEW2_DOUBLE_LOG", log.string());
  const auto run = run_program(exe, folder.path());
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0u) << run.error_output;
  const auto calls = lines_of(read_whole_file(log).value_or(""));
  ASSERT_FALSE(calls.empty());
  // The user data folder has to lie below the test's private LOCALAPPDATA, which shows that the
  // program follows the variable.
  EXPECT_EQ(calls.front(), "CreateCoreWebView2EnvironmentWithOptions browser= user-data=" +
                               (local.path() / "Zelk" / "WebView2").string() + " options=0");
  std::vector<std::string> navigations;
  for (const auto& call : calls) {
    if (call.rfind("Navigate ", 0) == 0) navigations.push_back(call);
  }
  const std::string pos = "Navigate " + std::string(DEFAULT_POS_URL);
  // Exactly two navigations, both to the POS address; a third, or one to another address, fails.
  EXPECT_EQ(navigations, (std::vector<std::string>{pos, pos}));
  EXPECT_EQ(calls.back(), "Close");
  // The log file, at its place, holds the start-up lines.
  const auto logged = read_whole_file(local.path() / "Zelk" / "logs" / "zelk.log").value_or("");
  EXPECT_THAT(logged, ::testing::ContainsRegex(R"(\[zelk-desktop \d+\] \[info\] start zelk-desktop )" +
                                                std::string(APP_VERSION) + R"( build 1 on Windows \d)"));
  EXPECT_THAT(logged, ::testing::HasSubstr("[info] POS address " + std::string(DEFAULT_POS_URL) + ", label printer ''"));
  EXPECT_THAT(logged, ::testing::HasSubstr("[info] WebView2 runtime unknown (the loader cannot tell)"));
  EXPECT_THAT(logged, ::testing::HasSubstr("[info] label agent listening on http://127.0.0.1:17890"));
  // Every line: its UTC time to the millisecond, the writer, the level and the message, ended
  // with CR LF as text files are here.
  const std::regex layout(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[zelk-desktop \d+\] \[(info|warning|error)\] .+)");
  // An empty or missing log stops here; the loop below would otherwise pass with no lines to
  // check. The equal counts and the layout work together: lines_of drops one CR per line and the
  // pattern's dot matches none, so a stray CR cannot make up for a missing one.
  ASSERT_TRUE(logged.ends_with("\r\n"));
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\r'), std::count(logged.begin(), logged.end(), '\n'));
  for (const auto& line : lines_of(logged)) EXPECT_TRUE(std::regex_match(line, layout)) << line;
}

// ---- the file itself

std::string version_string(const std::vector<char>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  // 0409 is US English and 04B0 is the Unicode code page (1200); strings stored under another pair
  // are not found.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return "<none>";
  std::string out;
  // The length counts the closing null, so "Zelk" comes back as 5 and 4 characters are converted.
  to_utf8(std::wstring(static_cast<const wchar_t*>(value), length - 1), out);
  return out;
}

TEST(DesktopExecutable, IsAGuiProgramWithVersionIconAndManifest) {
  const std::string bytes = read_whole_file(DESKTOP_EXE).value_or("");
  ASSERT_GT(bytes.size(), 1024u);
  IMAGE_DOS_HEADER dos{};
  // Copied out rather than cast, because a byte string promises no alignment for these structures.
  // e_lfanew then gives the offset of the NT headers from the start of the file.
  std::memcpy(&dos, bytes.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt{};
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(DESKTOP_EXE.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(DESKTOP_EXE.c_str(), 0, size, block.data()));
  EXPECT_EQ(version_string(block, L"ProductName"), "Zelk");
  EXPECT_EQ(version_string(block, L"FileDescription"), "Zelk");
  EXPECT_EQ(version_string(block, L"CompanyName"), "zelk");
  EXPECT_EQ(version_string(block, L"FileVersion"), std::string(APP_VERSION));
  EXPECT_EQ(version_string(block, L"ProductVersion"), std::string(APP_VERSION));
  // Will point into block, so block must outlive it and there is nothing to free.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_length));
  // Each half packs two 16-bit numbers, high one first: 0x00000001 is 0 and 1, 0x00010000 is 1 and
  // 0, together 0.1.1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u) << "0.1";
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u) << "1.0";
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);

  // Mapped as data: none of the program's code runs and its DLLs are not loaded, yet its resources
  // can be read.
  HMODULE image = LoadLibraryExW(DESKTOP_EXE.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(image, group)));
  ASSERT_NE(directory, nullptr);
  WORD count = 0;
  // The icon directory starts with three 16-bit fields (reserved, type, count), so the count sits
  // at offset 4.
  std::memcpy(&count, directory + 4, sizeof count);
  EXPECT_EQ(count, 6) << "six icon sizes";
  std::vector<int> widths;
  // Entries of 14 bytes follow the 6-byte header, each with its width in the first byte; the third
  // is at 6 + 28 = 34. One byte cannot hold 256, so 0 stands for it.
  for (WORD i = 0; i < count; ++i) widths.push_back(directory[6 + 14 * i] == 0 ? 256 : directory[6 + 14 * i]);
  EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  // Resource type 24 is RT_MANIFEST, and id 1 is the one Windows reads when it starts a program.
  HRSRC manifest_resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest_resource, nullptr);
  // Resource data has no closing null, so the length must come from SizeofResource.
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, manifest_resource))),
                             SizeofResource(image, manifest_resource));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
  // The older DPI setting, for Windows versions that do not know PerMonitorV2.
  EXPECT_NE(manifest.find(">true/pm<"), std::string::npos);
  FreeLibrary(image);
}

}  // namespace
}  // namespace zelk
