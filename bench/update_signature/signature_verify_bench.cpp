// Verifying a 100 MiB installer signed in minisign's default "ED" form (Ed25519 over the
// file's BLAKE2b-512), as install does, beside `minisign -V` on the same file and signature,
// in one run. The file is read once first so both find it in the page cache; each side runs
// five times, alternating, and the medians are compared. Ours must take at most 1.2 times
// minisign's time.
//
//   signature_verify_bench [MiB]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "commands/installer_signature.hpp"
#include "tests/support/quiet_run.hpp"
#include "webapp/base/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using webapp::testing::ErrorOutput;
using webapp::testing::run_quietly;

// Reads the whole file into one string, byte for byte. A file that cannot be opened gives an empty
// string, not an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorts its own copy, so the caller's order is kept. Five values give index 2, the third smallest;
// an even count gives the upper of the two middle ones. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  // mkdtemp writes the folder's name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/kelvo-signature-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path file = dir / "Kelvo.AppImage";
  const fs::path pub = dir / "release.pub";
  const fs::path key = dir / "release.key";
  const fs::path sig = dir / "Kelvo.AppImage.minisig";

  {
    // The fixed seed makes the same installer on each run. One 1 MiB block (131072 words of 8
    // bytes) is refilled per MiB, so memory use doesn't grow with the size, and the closing brace
    // flushes and closes the file before minisign signs it.
    std::mt19937_64 random(100);
    std::vector<std::uint64_t> block((std::size_t{1} << 20) / sizeof(std::uint64_t));
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
  }
  // -W makes a key without a password, so nothing waits for input. Signing needs that key, and ||
  // skips it when making the key failed.
  if (run_quietly({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.string()},
                  ErrorOutput::keep) != 0 ||
      run_quietly({"minisign", "-S", "-s", key.string(), "-m", file.string(), "-x", sig.string()},
                  ErrorOutput::keep) != 0) {
    std::fprintf(stderr, "minisign could not make the key or the signature\n");
    return 1;
  }
  std::istringstream pub_lines(read_all(pub));
  std::string key_line;
  // The first line of the public key file is a comment; the second read replaces it with the key
  // itself.
  std::getline(pub_lines, key_line);
  std::getline(pub_lines, key_line);
  const auto installer_key = kelvo::commands::parse_installer_key(key_line);
  const std::string signature = read_all(sig);
  if (!installer_key) return 1;

  // Times opening and verifying only: the key and the signature are already in memory.
  auto ours = [&] {
    const auto start = Clock::now();
    webapp::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const auto verified = kelvo::commands::verify_installer(fd.get(), signature, *installer_key);
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    if (!verified) {
      std::fprintf(stderr, "ours refused: %s\n", verified.error().message.c_str());
      std::exit(1);
    }
    return took.count();
  };
  const std::vector<std::string> minisign_words{
      "minisign", "-V", "-q", "-p", pub.string(), "-m", file.string(), "-x", sig.string()};
  // Here the time also covers starting the process and its reading of the key and signature files.
  auto theirs = [&] {
    const auto start = Clock::now();
    const int status = run_quietly(minisign_words, ErrorOutput::keep);
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    if (status != 0) {
      std::fprintf(stderr, "minisign -V refused\n");
      std::exit(1);
    }
    return took.count();
  };

  read_all(file);  // into the page cache
  // One run of each side whose time is dropped.
  ours();
  theirs();
  std::vector<double> our_times;
  std::vector<double> their_times;
  for (int i = 0; i < 5; ++i) {
    our_times.push_back(ours());
    their_times.push_back(theirs());
  }
  const double our_median = median(our_times);
  const double their_median = median(their_times);
  // Above 1 means ours is slower: 130 ms against 100 ms gives 1.30, prints OVER and exits with 2.
  const double ratio = our_median / their_median;
  std::printf("verify a %zu MiB installer (ED form, warm page cache, median of 5)\n", mib);
  std::printf("  ours          %8.1f ms\n", our_median);
  std::printf("  minisign -V   %8.1f ms\n", their_median);
  std::printf("  ratio         %8.2f  (budget 1.20): %s\n", ratio,
              ratio <= 1.2 ? "within" : "OVER");
  // With an error_code, a failed removal doesn't throw, so the exit status still tells the result.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return ratio <= 1.2 ? 0 : 2;
}
