#pragma once
// What the benchmarks that drive a real page share: waiting on the main loop, loading a page
// at a chosen origin, running page script for a number, and medians.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvo::bench {

// Iterates the default main context until `done` holds.
void iterate_until(const std::function<bool()>& done);

// Shows `html` as if served from `url` and waits until it has loaded.
void load_html(WebKitWebView* view, const std::string& html, const char* url);

// Runs `body` as an async function in the page's main world and answers the number it
// resolved with. A failure ends the run: a benchmark that timed a failure timed nothing.
double run_js_number(WebKitWebView* view, const std::string& body);

double median(std::vector<double> values);

}  // namespace kelvo::bench
