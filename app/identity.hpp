#pragma once
// Who the application is, as pages, the desktop and packages see it.

#include <string_view>

namespace kelvo::app {

inline constexpr std::string_view product_name = "Kelvo-wellbeing";
inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view identifier = "io.kelvo.desktop.wellbeing";
inline constexpr std::string_view package_name = "kelvo_wellbeing";
inline constexpr std::string_view package_description = "Kelvo desktop standalone \u2014 wellbeing";
inline constexpr std::string_view package_authors = "Kelvo";

// The page global of the page-side API, and the scheme of the embedded assets.
inline constexpr std::string_view page_api_global = "__KELVO__";
inline constexpr std::string_view asset_scheme = "kelvo";

// The window title, in Persian: "تعادلِ رقومی" (ends with the Persian yeh, U+06CC).
inline constexpr std::string_view window_title =
    "\u062A\u0639\u0627\u062F\u0644\u0650 \u0631\u0642\u0648\u0645\u06CC";

inline constexpr std::string_view main_window_label = "main";

}  // namespace kelvo::app
