/*
 * Passes Windows wide text to the UTF-8 and UTF-16 conversions and closes handles when their owner
 * goes away. The text helpers view wchar_t data as char16_t, so unpaired surrogates are refused or
 * replaced by the shared conversions. UniqueHandle takes its empty value and closing call from a
 * traits type, which lets kernel handles, modules and file searches share one set of move and
 * reset rules.
 */
#pragma once
// The one include of <windows.h> for the platform layer: wide-text helpers and the owner of
// OS handles.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/utf.hpp"

namespace platform {

// On Windows wchar_t is a UTF-16 unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The result borrows the characters of w and must not outlive them.
inline std::u16string_view as_u16(std::wstring_view w) {
  return {reinterpret_cast<const char16_t*>(w.data()), w.size()};
}
inline std::optional<std::wstring> to_wide(std::string_view utf8) {
  auto u16 = utf8_to_utf16(utf8);
  if (!u16) return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(u16->data()), u16->size());
}
inline std::optional<std::string> from_wide(std::wstring_view w) {
  return utf16_to_utf8(as_u16(w));
}
inline std::string utf16_to_utf8_lossy(std::wstring_view w) {
  return platform::utf16_to_utf8_lossy(as_u16(w));
}

namespace win {

struct CloseHandleTraits {
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { ::CloseHandle(h); }
};

// Owns one OS handle; move-only.
template <class Traits = CloseHandleTraits>
class UniqueHandle {
 public:
  using Handle = decltype(Traits::invalid());
  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Traits::invalid())) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    // o is emptied before the handle held here is closed, so the moved handle has one owner
    // throughout.
    if (this != &o) reset(std::exchange(o.h_, Traits::invalid()));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle get() const { return h_; }
  // Null counts as empty beside the traits' own value, because Windows calls differ in how they
  // signal failure: CreateFileW returns INVALID_HANDLE_VALUE, CreateEventW returns null.
  explicit operator bool() const { return h_ != Traits::invalid() && h_ != Handle{}; }
  // The caller takes over closing the returned handle.
  Handle release() { return std::exchange(h_, Traits::invalid()); }
  // h must not be the handle already held, since that one is closed before h is stored.
  void reset(Handle h = Traits::invalid()) {
    if (*this) Traits::close(h_);
    h_ = h;
  }

 private:
  Handle h_ = Traits::invalid();
};

struct LibraryTraits {
  static HMODULE invalid() { return nullptr; }
  static void close(HMODULE h) { ::FreeLibrary(h); }
};
using UniqueLibrary = UniqueHandle<LibraryTraits>;

// A search of FindFirstFileW, ended with FindClose rather than CloseHandle.
struct FindTraits {
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { ::FindClose(h); }
};
using UniqueFind = UniqueHandle<FindTraits>;

}  // namespace win
}  // namespace platform
