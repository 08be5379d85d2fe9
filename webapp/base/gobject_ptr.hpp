#pragma once
// Owning holders for GLib and GObject references. A GObjectPtr is made only by adopt()
// (the caller hands over a reference it owns: "transfer full") or ref() (takes a new
// reference: "transfer none"). There is no raw-pointer constructor on purpose: the two
// conventions are easy to mix up, so each call site spells out which one it means.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace webapp {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() noexcept = default;
  GObjectPtr(const GObjectPtr& other) noexcept : m_ptr(other.m_ptr) {
    if (m_ptr) g_object_ref(m_ptr);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~GObjectPtr() {
    if (m_ptr) g_object_unref(m_ptr);
  }

  static GObjectPtr adopt(T* ptr) noexcept {
    GObjectPtr p;
    p.m_ptr = ptr;
    return p;
  }
  static GObjectPtr ref(T* ptr) noexcept {
    GObjectPtr p;
    if (ptr) p.m_ptr = static_cast<T*>(g_object_ref_sink(ptr));
    return p;
  }

  T* get() const noexcept { return m_ptr; }
  T* operator->() const noexcept { return m_ptr; }
  explicit operator bool() const noexcept { return m_ptr != nullptr; }
  T* release() noexcept { return std::exchange(m_ptr, nullptr); }
  void reset() noexcept { GObjectPtr().swap(*this); }
  void swap(GObjectPtr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

 private:
  T* m_ptr = nullptr;
};

template <typename T>
GObjectPtr<T> adopt(T* ptr) noexcept {
  return GObjectPtr<T>::adopt(ptr);
}
template <typename T>
GObjectPtr<T> ref(T* ptr) noexcept {
  return GObjectPtr<T>::ref(ptr);
}

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct GBytesDeleter {
  void operator()(GBytes* b) const noexcept { g_bytes_unref(b); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// Holder for boxed, ref-counted types that are not GObjects (WebKitUserScript and friends).
template <typename T, T* (*Ref)(T*), void (*Unref)(T*)>
class BoxedPtr {
 public:
  BoxedPtr() noexcept = default;
  static BoxedPtr adopt(T* p) noexcept {
    BoxedPtr b;
    b.m_ptr = p;
    return b;
  }
  BoxedPtr(const BoxedPtr& o) noexcept : m_ptr(o.m_ptr ? Ref(o.m_ptr) : nullptr) {}
  BoxedPtr(BoxedPtr&& o) noexcept : m_ptr(std::exchange(o.m_ptr, nullptr)) {}
  BoxedPtr& operator=(BoxedPtr o) noexcept {
    std::swap(m_ptr, o.m_ptr);
    return *this;
  }
  ~BoxedPtr() {
    if (m_ptr) Unref(m_ptr);
  }
  T* get() const noexcept { return m_ptr; }
  explicit operator bool() const noexcept { return m_ptr != nullptr; }

 private:
  T* m_ptr = nullptr;
};

}  // namespace webapp
