#pragma once
// The application's store of shared records, one per type. The first registration of a type
// wins; later ones are dropped. Safe to use from any thread.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace webapp {

class StateRegistry {
 public:
  // Registers `value` under its type. Returns false (and drops `value`) when that type
  // already has a record.
  template <typename T>
  bool manage(T value) {
    auto record = std::make_shared<T>(std::move(value));
    std::lock_guard lock(m_mutex);
    return m_records.try_emplace(std::type_index(typeid(T)), std::move(record)).second;
  }

  // The record of type T, or null when none was registered. The pointer keeps it alive.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_records.find(std::type_index(typeid(T)));
    if (it == m_records.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_records;
};

}  // namespace webapp
