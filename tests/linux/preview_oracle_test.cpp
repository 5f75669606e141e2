// The label preview against outside references (Linux): libzint's Code 128 modules, and the zbar
// barcode reader reading the pictures. The worked example's picture is kept for people to look at.
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "label_agent/labels/label_job.h"
#include "label_agent/preview/code128.h"
#include "label_agent/preview/png_writer.h"
#include "label_agent/preview/tspl_preview.h"
#include "label_agent/labels/tspl.h"
#include "support/environment.h"
#include "support/files.h"
#include "test_support.h"

namespace zelk {
namespace {

// Inputs that exercise the code set choice: digits only (set C), an odd run of digits, mixed case,
// punctuation, runs of digits inside text, and the worked example's code.
const std::string TABLE[] = {"P-77",
                             "12345678",
                             "1234567",
                             "0123456789012345",
                             "Hello World",
                             "aBcDeFgH",
                             "!#$%&'()*+,-./:;<=>?@[]^_`{|}~",
                             "A1234567B",
                             "x12345",
                             "ab1234cd56789ef",
                             "Tea-500g/Box.7",
                             "8901234567890"};

// libzint's modules for the data: '1' for a bar module, '0' for a space module.
std::string zint_modules(const std::string& data) {
  zint_symbol* symbol = ZBarcode_Create();
  symbol->symbology = BARCODE_CODE128;
  const int error = ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(data.data()),
                                    static_cast<int>(data.size()));
  std::string modules;
  if (error < ZINT_ERROR)
    for (int i = 0; i < symbol->width; ++i) modules += (symbol->encoded_data[0][i >> 3] >> (i & 7)) & 1 ? '1' : '0';
  ZBarcode_Delete(symbol);
  return modules;
}

std::string our_modules(const std::string& data) {
  const auto symbols = code128_symbols(data);
  if (!symbols) return {};
  std::string modules;
  bool bar = true;
  for (const auto width : code128_widths(*symbols)) {
    modules.append(width, bar ? '1' : '0');
    bar = !bar;
  }
  return modules;
}

std::filesystem::path picture_folder() {
  const auto base = read_env_path("ZELK_TEST_TMP").value_or(std::filesystem::temp_directory_path());
  const auto folder = base / "preview";
  std::filesystem::create_directories(folder);
  return folder;
}

void write_png(const std::filesystem::path& path, const PreviewImage& image) {
  const auto png = encode_preview_png(image);
  ASSERT_TRUE(png) << png.error();
  ASSERT_TRUE(replace_file_contents(path, *png)) << path;
}

// What zbarimg reads from the picture: one line per symbol, the data only.
std::string zbar_read(const std::filesystem::path& png) {
  const auto out = png.string() + ".zbar";
  const std::string command = "zbarimg --quiet --raw --nodbus '" + png.string() + "' > '" + out + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  EXPECT_NE(status, -1);
  return read_whole_file(out).value_or("(no output)");
}

PreviewImage crop(const PreviewImage& image, int x0, int x1) {
  PreviewImage part;
  part.width = x1 - x0;
  part.height = image.height;
  for (int y = 0; y < image.height; ++y)
    for (int x = x0; x < x1; ++x) part.pixels.push_back(image.at(x, y));
  return part;
}

TEST(PreviewOracle, Code128ModulesMatchLibzint) {
  for (const auto& data : TABLE) {
    const std::string ours = our_modules(data);
    ASSERT_FALSE(ours.empty()) << data;
    EXPECT_EQ(ours, zint_modules(data)) << data;
  }
}

TEST(PreviewOracle, BarcodeReaderReadsEveryDrawnBarcode) {
  const auto folder = picture_folder();
  int n = 0;
  for (const auto& data : TABLE) {
    // The page's own TSPL: one barcode a strip, its module 2 dots, turned a quarter for every
    // third input so that the reader also reads upright bars.
    std::string content;
    for (const char c : data) content += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const int rotation = n % 3 == 2 ? 90 : 0;
    const std::string tspl = rotation == 0
        ? "SIZE 100 mm,20 mm\r\nCLS\r\nBARCODE 40,20,\"128\",100,2,0,2,2,\"" + content + "\"\r\nPRINT 1\r\n"
        : "SIZE 30 mm,100 mm\r\nCLS\r\nBARCODE 160,40,\"128\",100,0,90,2,2,\"" + content + "\"\r\nPRINT 1\r\n";
    const auto preview = render_tspl_preview(tspl);
    ASSERT_TRUE(preview.skipped.empty()) << data;
    const auto path = folder / ("code128-" + std::to_string(n++) + ".png");
    write_png(path, preview.image);
    EXPECT_EQ(zbar_read(path), data + "\n") << data << " in " << path;
  }
}

TEST(PreviewOracle, WorkedExampleReadsP77OnBothLabels) {
  const auto body = decode_print_body(R"({"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]})");
  ASSERT_TRUE(body);
  const auto preview = render_tspl_preview(*label_job_text(*body));
  ASSERT_EQ(preview.image.width, 944);
  ASSERT_EQ(preview.image.height, 200);
  const auto folder = picture_folder();
  const auto picture = folder / "worked-example.png";
  write_png(picture, preview.image);
  std::cout << "worked example preview: " << picture.string() << std::endl;
  // The reader reports identical symbols of one picture once; each label on its own shows both.
  EXPECT_EQ(zbar_read(picture), "P-77\n");
  for (const int label : {0, 1}) {
    const auto part = folder / ("worked-example-label-" + std::to_string(label + 1) + ".png");
    write_png(part, crop(preview.image, label * 320, label * 320 + 320));
    EXPECT_EQ(zbar_read(part), "P-77\n") << "label " << label + 1;
  }
}

}  // namespace
}  // namespace zelk
