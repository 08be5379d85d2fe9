// Build-time tool of a dev-server build: checks KELVO_DEV_SERVER_URL with our URL parser and
// writes its parsed form into a header, or fails the build with the reason.
//
//   dev_server_header <url> <out.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/dev_server_url.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: dev_server_header <url> <out.hpp>\n";
    return 2;
  }
  const std::filesystem::path out_path = argv[2];
  auto checked = kelvo::tools::check_dev_server_url(argv[1]);
  if (!checked) {
    // No header from an earlier value may stay behind for the compiler to find.
    std::error_code ignored;
    std::filesystem::remove(out_path, ignored);
    std::cerr << "invalid KELVO_DEV_SERVER_URL: " << checked.error().message << '\n';
    return 1;
  }
  const std::string text = kelvo::tools::dev_server_header(*checked);
  // Write only when the text changed, so dependants are not rebuilt for nothing.
  {
    std::ifstream in(out_path, std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) return 0;
  }
  std::filesystem::create_directories(out_path.parent_path());
  std::ofstream file(out_path, std::ios::binary);
  file << text;
  return file ? 0 : 1;
}
