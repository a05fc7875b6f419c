// Owning pointers for COM objects and for the strings COM hands out: each releases what it
// holds exactly once, when its owner goes.
#pragma once

#include <objbase.h>
#include <unknwn.h>

#include <string>
#include <utility>

namespace velmora::webview2 {

// Holds one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already owns.
  static ComPtr adopt(T* object) {
    ComPtr owned;
    owned.object_ = object;
    return owned;
  }
  // Adds a reference of its own to a borrowed object.
  static ComPtr share(T* object) {
    if (object != nullptr)
      object->AddRef();
    return adopt(object);
  }
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr)
      object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (T* object = std::exchange(object_, nullptr))
      object->Release();
  }
  // For the out-parameters COM fills with a new reference; whatever was held is released.
  T** put() {
    reset();
    return &object_;
  }

 private:
  T* object_ = nullptr;
};

// `object`'s interface `iid` as T, or none where the object does not have it (a runtime older
// than the interface).
template <class T>
ComPtr<T> query_interface(IUnknown& object, REFIID iid) {
  void* found = nullptr;
  if (FAILED(object.QueryInterface(iid, &found)) || found == nullptr)
    return {};
  return ComPtr<T>::adopt(static_cast<T*>(found));
}

// A string the callee allocated with CoTaskMemAlloc.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }

  LPWSTR* put() {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  std::wstring_view view() const { return text_ != nullptr ? std::wstring_view(text_) : L""; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace velmora::webview2
