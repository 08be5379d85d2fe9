// The committed artwork and desktop files: real image formats at their real sizes, the
// built-in page in its fixed shape, and desktop metadata that names the window's class.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "webapp/base/gobject_ptr.hpp"

namespace {

constexpr const char* kAppId = "io.kelvo.desktop.wellbeing";

// Paths resolve against the source root compiled in as KELVO_SOURCE_DIR, so the tests don't depend
// on the working directory. An absolute argument would replace that root.
std::filesystem::path source_path(const std::string& relative) {
  return std::filesystem::path(KELVO_SOURCE_DIR) / relative;
}

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up as
// a failed size or content check in the test that reads it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cast to unsigned char comes first because a plain char holding 0x89 may be negative and
// would widen to 0xFFFFFF89. at() throws on an offset past the end, which fails the test instead
// of reading stray memory.
std::uint32_t byte_at(const std::string& data, std::size_t at) {
  return static_cast<unsigned char>(data.at(at));
}
// PNG numbers put the high byte first: 00 00 01 00 reads as 256.
std::uint32_t be32(const std::string& data, std::size_t at) {
  return byte_at(data, at) << 24 | byte_at(data, at + 1) << 16 | byte_at(data, at + 2) << 8 |
         byte_at(data, at + 3);
}
// ICO numbers put the low byte first: 00 01 reads as 256.
std::uint32_t le16(const std::string& data, std::size_t at) {
  return byte_at(data, at) | byte_at(data, at + 1) << 8;
}
std::uint32_t le32(const std::string& data, std::size_t at) {
  return le16(data, at) | le16(data, at + 2) << 16;
}

// A line-ending conversion would alter the CR LF pair or the lone LF, so a PNG committed as text
// fails this comparison.
const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// ASSERT macros need a void function, so a failed load is only recorded here and null is returned;
// callers must assert on the result before using it.
webapp::GObjectPtr<GdkPixbuf> load_pixbuf(const std::filesystem::path& path) {
  GError* raw_error = nullptr;
  auto pixbuf = webapp::adopt(gdk_pixbuf_new_from_file(path.c_str(), &raw_error));
  webapp::GErrorPtr error(raw_error);
  EXPECT_TRUE(pixbuf) << path << ": " << (error ? error->message : "no error text");
  return pixbuf;
}

// Needs 8-bit RGBA pixels. Rows are stepped by the rowstride, which may include padding beyond
// width * 4. With a rowstride of 128, pixel (8, 16) has its alpha at 16 * 128 + 8 * 4 + 3 = 2083.
std::uint8_t alpha_at(GdkPixbuf* pixbuf, int x, int y) {
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const auto offset =
      static_cast<std::size_t>(y) * static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)) +
      static_cast<std::size_t>(x) * 4 + 3;
  return pixels[offset];
}

// Every picture shows a shape on a transparent ground: clear in the corner, solid in the
// middle. A flattened or blank export fails one of the two.
void expect_shape_on_clear_ground(GdkPixbuf* pixbuf) {
  // alpha_at() assumes four channels, so this has to stop the helper before any pixel is read. It
  // ends the helper only; the calling test carries on.
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  EXPECT_EQ(alpha_at(pixbuf, 0, 0), 0);
  EXPECT_EQ(alpha_at(pixbuf, w - 1, h - 1), 0);
  // The solid probe sits a quarter of the way across and halfway down, at (8, 16) in a 32 px
  // image, not at the exact centre.
  EXPECT_EQ(alpha_at(pixbuf, w / 4, h / 2), 255);
}

struct PngCase {
  const char* path;
  int size;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be printed
// as raw bytes.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.path << " (" << c.size << " px)"; }

class PngIconTest : public testing::TestWithParam<PngCase> {};

TEST_P(PngIconTest, IsSquareEightBitRgbaOfItsSize) {
  const auto data = read_file(source_path(GetParam().path));
  // 33 is the signature (8) plus the IHDR chunk: length (4), type (4), data (13) and checksum (4).
  // It covers every offset read below.
  ASSERT_GE(data.size(), 33U) << "too short for a PNG header";
  ASSERT_EQ(data.substr(0, 8), kPngSignature);
  // The first chunk is IHDR: length 13, then width, height, depth, colour type.
  ASSERT_EQ(be32(data, 8), 13U);
  ASSERT_EQ(data.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(data, 16), static_cast<std::uint32_t>(GetParam().size));
  EXPECT_EQ(be32(data, 20), static_cast<std::uint32_t>(GetParam().size));
  EXPECT_EQ(byte_at(data, 24), 8U) << "bit depth";
  EXPECT_EQ(byte_at(data, 25), 6U) << "colour type 6 is RGBA";
  EXPECT_EQ(byte_at(data, 28), 0U) << "interlaced";
}

TEST_P(PngIconTest, DecodesWithTheToolkitsLoader) {
  auto pixbuf = load_pixbuf(source_path(GetParam().path));
  ASSERT_TRUE(pixbuf);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), GetParam().size);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), GetParam().size);
  expect_shape_on_clear_ground(pixbuf.get());
}

std::string case_name(const testing::TestParamInfo<PngCase>& info) {
  std::string name = std::filesystem::path(info.param.path).filename().string();
  const auto not_alnum = [](unsigned char c) { return !std::isalnum(c); };
  std::replace_if(name.begin(), name.end(), not_alnum, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Icons, PngIconTest,
                         testing::Values(PngCase{"icons/32x32.png", 32},
                                         PngCase{"icons/128x128.png", 128},
                                         PngCase{"icons/128x128@2x.png", 256},
                                         PngCase{"icons/icon.png", 512}),
                         case_name);

TEST(IcoIconTest, DirectoryDescribesRealImagesInsideTheFile) {
  const auto data = read_file(source_path("icons/icon.ico"));
  ASSERT_GE(data.size(), 6U);
  EXPECT_EQ(le16(data, 0), 0U) << "reserved";
  EXPECT_EQ(le16(data, 2), 1U) << "type 1 is an icon";
  const std::uint32_t count = le16(data, 4);
  ASSERT_GE(count, 1U);
  // A 6-byte header is followed by 16 bytes per entry, so four entries need 70 bytes. This keeps
  // the directory reads in the loop inside the file.
  ASSERT_GE(data.size(), 6 + 16 * std::size_t{count});

  std::set<std::uint32_t> sizes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (std::uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const std::size_t entry = 6 + 16 * std::size_t{i};
    // One byte cannot hold 256, so the format stores that size as 0.
    const std::uint32_t width = byte_at(data, entry) == 0 ? 256 : byte_at(data, entry);
    const std::uint32_t height = byte_at(data, entry + 1) == 0 ? 256 : byte_at(data, entry + 1);
    const std::uint32_t length = le32(data, entry + 8);
    const std::uint32_t offset = le32(data, entry + 12);
    EXPECT_EQ(width, height);
    // 40 bytes is the size of a bitmap header; together with the next check it keeps the header
    // reads below inside this image.
    ASSERT_GE(length, 40U);
    // The sum is made in 64 bits: in 32 bits, offset 0xFFFFFFF0 plus length 0x20 would wrap to
    // 0x10 and pass.
    ASSERT_LE(std::uint64_t{offset} + length, data.size()) << "image runs past the end";
    spans.emplace_back(offset, offset + length);
    sizes.insert(width);

    if (data.compare(offset, 8, kPngSignature) == 0) {
      EXPECT_EQ(be32(data, offset + 16), width);
      continue;
    }
    // A bitmap entry: BITMAPINFOHEADER whose height counts the colour rows and the mask rows.
    EXPECT_EQ(le32(data, offset), 40U) << "header size";
    EXPECT_EQ(le32(data, offset + 4), width);
    EXPECT_EQ(le32(data, offset + 8), 2 * height);
    EXPECT_EQ(le16(data, offset + 14), 32U) << "bits per pixel";
    // The mask has one bit per pixel, with rows padded to 4 bytes: 48 px takes 79 / 32 * 4 = 8
    // bytes, not 6. The whole 48 px image is then 40 + 9216 + 384 = 9640 bytes.
    const std::uint32_t mask_row = (width + 31) / 32 * 4;
    EXPECT_EQ(length, 40 + width * height * 4 + mask_row * height);
  }
  // Directory order need not follow file order. Once sorted by offset, comparing neighbours is
  // enough; ends are exclusive, so images may touch.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    EXPECT_LE(spans[i - 1].second, spans[i].first) << "images overlap";
  }
  for (std::uint32_t wanted : {16U, 32U, 48U, 256U}) {
    EXPECT_TRUE(sizes.count(wanted)) << "no " << wanted << " px image";
  }
}

TEST(IcoIconTest, DecodesWithTheToolkitsLoader) {
  auto pixbuf = load_pixbuf(source_path("icons/icon.ico"));
  ASSERT_TRUE(pixbuf);
  // The loader picks the largest entry.
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 256);
  expect_shape_on_clear_ground(pixbuf.get());
}

// getline drops the line feed and adds no empty line after a final one, so a missing last line
// feed has to be checked on the text itself.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PlaceholderPageTest, IsDoctypeEightLineCommentAndEmptyDocument) {
  const auto page = read_file(source_path("dist-stub/index.html"));
  // An exact byte count: any edit that changes the page's length must change this number too.
  EXPECT_EQ(page.size(), 472U);
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.back(), '\n') << "the last line ends with a line feed too";
  EXPECT_EQ(page.find('\r'), std::string::npos);

  const auto lines = split_lines(page);
  ASSERT_EQ(lines.size(), 10U);
  EXPECT_EQ(lines[0], "<!doctype html>");
  EXPECT_EQ(lines[1].rfind("<!--", 0), 0U) << lines[1];
  EXPECT_TRUE(lines[8].ends_with("-->")) << lines[8];
  EXPECT_EQ(lines[9], "<html><body></body></html>");

  // The comment must neither close early nor open a second one, or the page would show text.
  std::string comment;
  for (std::size_t i = 1; i <= 8; ++i) comment += lines[i] + "\n";
  // Cuts the four characters of the opening mark, and the three of the closing mark plus the line
  // feed added by the loop.
  const std::string body = comment.substr(4, comment.size() - 4 - 4);
  EXPECT_EQ(body.find("-->"), std::string::npos);
  // HTML parsers also end a comment at this form, and at a '>' directly after the opening mark,
  // which the last check covers.
  EXPECT_EQ(body.find("--!>"), std::string::npos);
  EXPECT_EQ(body.find("<!--"), std::string::npos);
  EXPECT_NE(body.front(), '>');
}

// An absent key or group becomes a visible "(missing)" in the failure message. The string from
// GLib is owned here and copied into the result.
std::string desktop_entry_value(GKeyFile* file, const char* key) {
  webapp::GCharPtr value(g_key_file_get_string(file, "Desktop Entry", key, nullptr));
  return value ? value.get() : "(missing)";
}

TEST(DesktopEntryTest, LaunchesTheShellAndMatchesItsWindow) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
  GError* raw_error = nullptr;
  const auto path = source_path(std::string("packaging/") + kAppId + ".desktop");
  // The message is evaluated only when loading fails, which is when GLib has set raw_error.
  ASSERT_TRUE(g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &raw_error))
      << webapp::GErrorPtr(raw_error)->message;
  EXPECT_EQ(desktop_entry_value(file.get(), "Exec"), "kelvo-wellbeing");
  // The shell names its program after the identifier, so the window's class is that name; the
  // desktop ties the running window to this entry (and its icon) through StartupWMClass.
  EXPECT_EQ(desktop_entry_value(file.get(), "StartupWMClass"), kAppId);
  EXPECT_EQ(desktop_entry_value(file.get(), "Icon"), kAppId);
}

TEST(MetainfoTest, NamesTheComponentAndItsDesktopEntry) {
  const auto xml = read_file(source_path(std::string("packaging/") + kAppId + ".metainfo.xml"));
  EXPECT_NE(xml.find(std::string("<id>") + kAppId + "</id>"), std::string::npos);
  // These are plain text searches, not XML parsing, so spacing, quoting and attribute order must
  // match exactly.
  EXPECT_NE(
      xml.find(std::string("<launchable type=\"desktop-id\">") + kAppId + ".desktop</launchable>"),
      std::string::npos);
  // The pattern stops after the closing quote, so further attributes may follow the version.
  EXPECT_NE(xml.find("<release version=\"1.0.0\""), std::string::npos);
}

}  // namespace
