#pragma once

#include <optional>
#include <string>

namespace webapp {

struct DataDirectories {
  std::string data;   // cookies, local storage and the rest of the website data
  std::string cache;  // WebKit's caches
};

// The persistent folders for `identifier` under the user's data and cache homes (`data_home`,
// `cache_home`), created when missing. When the data folder cannot be created or written, one line
// naming it and the system error goes to standard error and the answer is empty: the application
// then runs without persistence rather than not at all.
std::optional<DataDirectories> prepare_data_directories(const std::string& identifier,
                                                        const std::string& data_home,
                                                        const std::string& cache_home);

}  // namespace webapp
