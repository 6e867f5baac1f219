#include "platform/known_folders.hpp"

#include "win/win32.hpp"  // before the shell headers, which expect <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace platform {
namespace {

class ShellKnownFolders final : public KnownFolders {
 public:
  std::optional<FolderPath> path(KnownFolder folder, FolderCheck check) override {
    const KNOWNFOLDERID& id = folder == KnownFolder::RoamingAppData ? FOLDERID_RoamingAppData
                              : folder == KnownFolder::LocalAppData ? FOLDERID_LocalAppData
                                                                    : FOLDERID_Profile;
    wchar_t* raw = nullptr;
    DWORD flags = check == FolderCheck::DontVerify ? DWORD{KF_FLAG_DONT_VERIFY} : DWORD{0};
    HRESULT hr = ::SHGetKnownFolderPath(id, flags, nullptr, &raw);
    // The buffer is the caller's to free, also when the call fails.
    std::wstring wide = SUCCEEDED(hr) && raw ? std::wstring(raw) : std::wstring();
    ::CoTaskMemFree(raw);
    if (FAILED(hr)) return std::nullopt;
    if (auto text = from_wide(wide)) return FolderPath{std::move(*text), true};
    return FolderPath{utf16_to_utf8_lossy(wide), false};
  }
};

}  // namespace

FacilitySlot<KnownFolders>& known_folders() {
  static auto* const slot = new FacilitySlot<KnownFolders>(*new ShellKnownFolders());
  return *slot;
}

}  // namespace platform
