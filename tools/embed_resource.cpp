// Build-time tool: turns files into C++ sources, so the program reads no file of its own at
// run time.
//
//   embed_resource text   <namespace> <name> <out.cpp> <file>       std::string_view <name>
//   embed_resource rgba   <namespace> <name> <out.cpp> <file.png>   webapp::RgbaImage <name>
//   embed_resource asset  <namespace> <name> <out.cpp> <root> <file> <quality>
//       webapp::EmbeddedAsset <name>: the file Brotli-compressed at <quality> (0 to 11), keyed
//       by its path under <root> with a leading "/", with the content type it is served with.
//       embed_assets gathers them.

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "webapp/base/gobject_ptr.hpp"
#include "webapp/core/embedded_assets.hpp"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The bytes as one string literal: the compiler reads a literal far faster than a list of
// numbers, which for megabytes of assets is most of the time a changed file costs to build.
// The literal's own terminating zero keeps empty inputs legal and text inputs NUL-terminated.
void write_bytes(std::ostream& out, const std::string& var, std::string_view bytes) {
  out << "alignas(16) const unsigned char " << var << "[] =";
  if (bytes.empty()) out << " \"\"";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 64 == 0) out << "\n    \"";
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Three octal digits always, so a digit that follows cannot join the escape.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"' && byte != '?') {
      out << static_cast<char>(byte);
    } else {
      out << '\\' << static_cast<char>('0' + (byte >> 6))
          << static_cast<char>('0' + ((byte >> 3) & 7)) << static_cast<char>('0' + (byte & 7));
    }
    if (i % 64 == 63 || i + 1 == bytes.size()) out << '"';
  }
  out << ";\n";
}

// Any bytes as a C++ string literal (a file may be called anything, quotes included).
std::string string_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"' && byte != '?') {
      out += c;
    } else {
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    }
  }
  return out + '"';
}

// The type a file is served with, decided once here: the web's own answer for its extension
// where it needs a specific one, else the desktop's type database (shared-mime-info) by name,
// then by content for a name it does not know, else "application/octet-stream".
std::string asset_content_type(const std::string& name, const std::string& bytes) {
  if (auto type = webapp::web_content_type(name); !type.empty()) return type;
  gboolean uncertain = FALSE;
  webapp::GCharPtr guessed(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  if (guessed && g_content_type_is_unknown(guessed.get())) {
    guessed.reset(g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(bytes.data()),
                                       bytes.size(), &uncertain));
  }
  const webapp::GCharPtr mime(guessed ? g_content_type_get_mime_type(guessed.get()) : nullptr);
  std::string type = mime ? mime.get() : "application/octet-stream";
  // The database's names for a few common types predate the registered ones.
  static constexpr std::pair<std::string_view, std::string_view> kRegistered[] = {
      {"audio/x-wav", "audio/wav"},
      {"audio/x-flac", "audio/flac"},
      {"audio/x-vorbis+ogg", "audio/ogg"},
      {"audio/x-opus+ogg", "audio/ogg"},
      {"audio/x-m4a", "audio/mp4"},
      {"application/x-font-otf", "font/otf"},
      {"application/x-font-ttf", "font/ttf"},
      {"application/javascript", "text/javascript"},
      {"image/vnd.microsoft.icon", "image/x-icon"},
  };
  for (const auto& [old_name, registered] : kRegistered) {
    if (type == old_name) type = registered;
  }
  return webapp::with_text_charset(std::move(type));
}

std::string brotli_compress(const std::string& plain, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = 16;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

void open_namespace(std::ostream& out, const std::string& ns) {
  out << "namespace " << ns << " {\n";
}

int run(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: embed_resource text|rgba|asset <namespace> <name> <out.cpp> <input>...\n";
    return 2;
  }
  const std::string mode = argv[1], ns = argv[2], name = argv[3];
  const std::filesystem::path out_path = argv[4];
  std::ostringstream out;
  out << "// Generated by embed_resource; do not edit.\n#include <cstddef>\n#include <span>\n"
         "#include <string_view>\n\n";
  if (mode != "text") out << "#include \"webapp/core/app_config.hpp\"\n\n";
  open_namespace(out, ns);
  out << "namespace {\n";
  if (mode == "text") {
    const std::string text = read_file(argv[5]);
    write_bytes(out, "k_bytes", text);
    out << "}  // namespace\nextern const std::string_view " << name << ";\nconst std::string_view "
        << name << "(reinterpret_cast<const char*>(k_bytes), " << text.size() << ");\n";
  } else if (mode == "rgba") {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[5], &error);
    if (!pixbuf) throw std::runtime_error(error ? error->message : "cannot decode image");
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
      throw std::runtime_error("the image must be 8-bit RGB(A)");
    }
    // GdkPixbuf keeps straight (not premultiplied) alpha; copy row by row without padding.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf)
                          ? g_object_ref(pixbuf)
                          : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::string bytes;
    for (int y = 0; y < h; ++y) {
      bytes.append(reinterpret_cast<const char*>(pixels) + static_cast<ptrdiff_t>(y) * stride,
                   static_cast<size_t>(w) * 4);
    }
    g_object_unref(rgba);
    g_object_unref(pixbuf);
    write_bytes(out, "k_pixels", bytes);
    out << "}  // namespace\nextern const webapp::RgbaImage " << name
        << ";\nconst webapp::RgbaImage " << name << "{" << w << ", " << h
        << ", std::span<const unsigned char>(k_pixels, " << bytes.size() << ")};\n";
  } else if (mode == "asset") {
    if (argc != 8) throw std::runtime_error("asset mode takes <root> <file> <quality>");
    const std::filesystem::path root = argv[5], file = argv[6];
    const std::string quality_text = argv[7];
    int quality = -1;
    if (quality_text.size() <= 2 && !quality_text.empty() &&
        quality_text.find_first_not_of("0123456789") == std::string::npos) {
      quality = std::stoi(quality_text);
    }
    if (quality < BROTLI_MIN_QUALITY || quality > BROTLI_MAX_QUALITY) {
      throw std::runtime_error("the Brotli quality must be 0 to 11, not " + quality_text);
    }
    const std::string plain = read_file(file);
    const std::string key = "/" + std::filesystem::relative(file, root).generic_string();
    write_bytes(out, "k_bytes", brotli_compress(plain, quality));
    out << "}  // namespace\nextern const webapp::EmbeddedAsset " << name
        << ";\nconst webapp::EmbeddedAsset " << name << "{" << string_literal(key)
        << ", std::span<const unsigned char>(k_bytes, sizeof k_bytes - 1), " << plain.size() << ", "
        << string_literal(asset_content_type(key, plain)) << "};\n";
  } else {
    std::cerr << "unknown mode " << mode << '\n';
    return 2;
  }
  out << "}  // namespace " << ns << '\n';
  // Write only when the text changed, so dependants are not rebuilt for nothing.
  const std::string text = out.str();
  if (std::filesystem::exists(out_path) && read_file(out_path) == text) return 0;
  std::ofstream file(out_path, std::ios::binary);
  file << text;
  return file ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "embed_resource: " << e.what() << '\n';
    return 1;
  }
}
