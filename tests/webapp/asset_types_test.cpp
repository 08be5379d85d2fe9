// The content type each embedded file is served with, decided once when the build embedded it
// (the web's own answer where it needs a specific one, else the desktop's type database),
// against the answers a browser expects for the common web types.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/row_name.hpp"
#include "webapp/core/app_config.hpp"

namespace webapp::type_test {
// Checks the types held in the embedded table itself: no window is opened and no request is made.
// The table is only declared here and comes in at link time, so the linked samples and the rows
// below must agree. Each row is one run of the single parameterized test, which finds the row's
// path in the table and then compares the stored type as a whole string, charset included.
extern const std::span<const EmbeddedAsset> samples;
}

namespace webapp::testing {
namespace {

// GoogleTest finds the friend PrintTo by argument-dependent lookup and prints a row as its name
// instead of dumping its bytes. The path is spelled as the table stores it, with the leading
// slash.
struct TypeCase {
  const char* name;
  friend void PrintTo(const TypeCase& row, std::ostream* out) { *out << row.name; }
  const char* path;
  const char* type;
};

class EmbeddedContentType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(EmbeddedContentType, IsWhatABrowserExpects) {
  const auto& samples = type_test::samples;
  // The match is exact and keeps case, so /UPPER.JS is found only if it was stored with its
  // capitals. GetParam is static, which lets the lambda call it without a capture.
  const auto it = std::find_if(samples.begin(), samples.end(),
                               [](const EmbeddedAsset& a) { return a.path == GetParam().path; });
  // A missing sample has to end the test here, because the next line dereferences the iterator.
  ASSERT_NE(it, samples.end()) << GetParam().path << " was not embedded";
  // The string_view makes this a comparison of characters; two char pointers would compare by
  // address.
  EXPECT_EQ(it->content_type, std::string_view(GetParam().type)) << GetParam().path;
}

// Several extensions may share a type: .ogg, .oga and .opus expect audio/ogg, and .map expects
// what .json does. Text formats, SVG and JSON among them, expect the charset suffix, so a bare
// text/css would fail its row.
INSTANTIATE_TEST_SUITE_P(
    Table, EmbeddedContentType,
    ::testing::Values(
        // Media.
        TypeCase{"Wav", "/sample.wav", "audio/wav"}, TypeCase{"Mp3", "/sample.mp3", "audio/mpeg"},
        TypeCase{"Ogg", "/sample.ogg", "audio/ogg"}, TypeCase{"Oga", "/sample.oga", "audio/ogg"},
        TypeCase{"Opus", "/sample.opus", "audio/ogg"}, TypeCase{"M4a", "/sample.m4a", "audio/mp4"},
        TypeCase{"Flac", "/sample.flac", "audio/flac"}, TypeCase{"Aac", "/sample.aac", "audio/aac"},
        TypeCase{"Mp4", "/sample.mp4", "video/mp4"}, TypeCase{"Webm", "/sample.webm", "video/webm"},
        TypeCase{"Ogv", "/sample.ogv", "video/ogg"},
        TypeCase{"Mov", "/sample.mov", "video/quicktime"},
        TypeCase{"Vtt", "/sample.vtt", "text/vtt; charset=utf-8"},
        // Fonts.
        TypeCase{"Otf", "/sample.otf", "font/otf"}, TypeCase{"Ttf", "/sample.ttf", "font/ttf"},
        TypeCase{"Woff", "/sample.woff", "font/woff"},
        TypeCase{"Woff2", "/sample.woff2", "font/woff2"},
        // Documents and data.
        TypeCase{"Csv", "/sample.csv", "text/csv; charset=utf-8"},
        TypeCase{"Pdf", "/sample.pdf", "application/pdf"},
        TypeCase{"Markdown", "/sample.md", "text/markdown; charset=utf-8"},
        TypeCase{"Zip", "/sample.zip", "application/zip"},
        TypeCase{"Json", "/sample.json", "application/json; charset=utf-8"},
        TypeCase{"SourceMap", "/sample.map", "application/json; charset=utf-8"},
        TypeCase{"Manifest", "/sample.webmanifest", "application/manifest+json; charset=utf-8"},
        TypeCase{"Xml", "/sample.xml", "application/xml; charset=utf-8"},
        TypeCase{"Text", "/sample.txt", "text/plain; charset=utf-8"},
        // What a page is made of.
        TypeCase{"Html", "/sample.html", "text/html; charset=utf-8"},
        TypeCase{"JavaScript", "/sample.js", "text/javascript; charset=utf-8"},
        TypeCase{"Module", "/sample.mjs", "text/javascript; charset=utf-8"},
        TypeCase{"UpperCaseExtension", "/UPPER.JS", "text/javascript; charset=utf-8"},
        TypeCase{"Css", "/sample.css", "text/css; charset=utf-8"},
        TypeCase{"Wasm", "/sample.wasm", "application/wasm"},
        // Images.
        TypeCase{"Svg", "/sample.svg", "image/svg+xml; charset=utf-8"},
        TypeCase{"Png", "/sample.png", "image/png"}, TypeCase{"Jpeg", "/sample.jpg", "image/jpeg"},
        TypeCase{"Gif", "/sample.gif", "image/gif"}, TypeCase{"Webp", "/sample.webp", "image/webp"},
        TypeCase{"Avif", "/sample.avif", "image/avif"},
        TypeCase{"Icon", "/sample.ico", "image/x-icon"},
        // No extension: the database reads the content.
        TypeCase{"TextWithoutExtension", "/LICENSE", "text/plain; charset=utf-8"},
        TypeCase{"BytesWithoutExtension", "/noext", "application/octet-stream"}),
    row_name<TypeCase>);

}  // namespace
}  // namespace webapp::testing
