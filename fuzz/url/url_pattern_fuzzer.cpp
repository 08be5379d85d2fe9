// URL patterns, their regular-expression engine and label globs on arbitrary bytes. Besides
// the sanitizers it checks that test() and exec() agree.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "webapp/url/glob.hpp"
#include "webapp/url/regex.hpp"
#include "webapp/url/url_pattern.hpp"

namespace {

using webapp::url::UrlPattern;
using webapp::url::UrlPatternInit;

void expect_agreement(const UrlPattern& pattern, std::string_view input) {
  if (pattern.test(input) != pattern.exec(input).has_value()) std::abort();
  (void)pattern.test(input, std::string_view("https://base.example/dir/file?q#h"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const url_fuzz::Input in = url_fuzz::split(data, size);
  const std::string_view first = url_fuzz::field(in, 0);
  const std::string_view second = url_fuzz::field(in, 1);
  const webapp::url::UrlPatternOptions options{.ignore_case = (in.selector & 8) != 0};
  switch (in.selector % 4) {
    case 0: {
      // A constructor string, then an input URL.
      if (auto p = UrlPattern::create(first, {}, options)) expect_agreement(*p, second);
      if (auto p =
              UrlPattern::create(first, std::string_view("https://example.com/a/b"), options)) {
        expect_agreement(*p, second);
      }
      break;
    }
    case 1: {
      // An init dictionary, one field per line, matched against itself and a URL.
      UrlPatternInit init;
      std::optional<std::string>* members[] = {&init.protocol, &init.username, &init.password,
                                               &init.hostname, &init.port,     &init.pathname,
                                               &init.search,   &init.hash,     &init.base_url};
      for (size_t i = 0; i < in.fields.size() && i < 9; ++i) {
        // An empty line leaves the member out.
        if (!in.fields[i].empty()) *members[i] = std::string(in.fields[i]);
      }
      if (auto p = UrlPattern::create(init, options)) {
        if (p->test(init) != p->exec(init).has_value()) std::abort();
        expect_agreement(*p, "https://user:pw@host.example:8080/p/a/t/h?query=1#frag");
      }
      break;
    }
    case 2: {
      // A regular expression and a subject.
      if (auto r = webapp::url::Regex::compile(first, options.ignore_case)) {
        if (r->test(second) != r->exec(second).has_value()) std::abort();
      }
      break;
    }
    default: {
      if (auto g = webapp::url::Glob::compile(first)) (void)g->matches(second);
      if (auto p = webapp::url::compile_scope_pattern(first)) expect_agreement(*p, second);
      break;
    }
  }
  return 0;
}
