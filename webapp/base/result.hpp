#pragma once
// A small stand-in for std::expected (g++ 12 has none in C++20). The spelling follows
// std::expected so that moving to it later is a `using`.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace webapp {

// The error every fallible operation of the layer reports: one message, ready to show.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <typename E>
struct Unexpected {
  E error;
};

inline Unexpected<Error> fail(std::string message) { return {Error{std::move(message)}}; }

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  // Holds a value-initialised T; deleted where T has no default constructor.
  Result() = default;
  Result(T value)
      : m_value(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <typename G>
  Result(Unexpected<G> error)  // NOLINT: implicit by design
      : m_value(std::in_place_index<1>, E(std::move(error.error))) {}

  bool has_value() const noexcept { return m_value.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(m_value); }
  const T& value() const& { return std::get<0>(m_value); }
  T&& value() && { return std::get<0>(std::move(m_value)); }
  const E& error() const& { return std::get<1>(m_value); }
  E&& error() && { return std::get<1>(std::move(m_value)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> m_value;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename G>
  Result(Unexpected<G> error) : m_error(E(std::move(error.error))), m_failed(true) {}  // NOLINT

  bool has_value() const noexcept { return !m_failed; }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const noexcept {}
  const E& error() const& { return m_error; }
  E&& error() && { return std::move(m_error); }

 private:
  E m_error{};
  bool m_failed = false;
};

}  // namespace webapp
