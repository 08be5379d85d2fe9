#pragma once
// An application with no window: records what commands emit and whether they ask to exit,
// so command bodies can be tested without a display.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webapp/core/app_services.hpp"
#include "webapp/core/json_text.hpp"

namespace webapp::testing {

class FakeApp final : public AppServices {
 public:
  struct Emitted {
    std::string event;
    std::string payload;  // compact JSON text as a page would receive it
  };

  explicit FakeApp(AppConfig config = {}) : m_config(std::move(config)) {}

  StateRegistry& state() override { return m_state; }
  const AppConfig& config() const override { return m_config; }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(m_mutex);
    m_emitted.push_back({std::string(event), dump_json(payload)});
  }
  void request_exit(int status) noexcept override {
    int expected = -1;
    m_exit_status.compare_exchange_strong(expected, status);
    ++m_exit_requests;
  }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(m_mutex);
    return m_emitted;
  }
  int exit_requests() const { return m_exit_requests; }
  int exit_status() const { return m_exit_status; }  // -1 until the first request

  static std::shared_ptr<FakeApp> create(AppConfig config = {}) {
    return std::make_shared<FakeApp>(std::move(config));
  }

 private:
  StateRegistry m_state;
  AppConfig m_config;
  mutable std::mutex m_mutex;
  std::vector<Emitted> m_emitted;
  std::atomic<int> m_exit_requests{0};
  std::atomic<int> m_exit_status{-1};
};

}  // namespace webapp::testing
