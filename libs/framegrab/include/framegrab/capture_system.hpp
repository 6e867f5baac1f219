#pragma once
// The system's capture machinery as the picker thread and the support check use it: COM on the
// calling thread, the picker's hidden owner window and its thread's message queue, the
// Windows.Graphics.Capture picker, its capture items, and the two support queries. On Windows
// the calls are the real Win32 and WinRT ones. Elsewhere it behaves like Windows without the
// capture API: the API contract is absent and activating the picker or an item fails with
// REGDB_E_CLASSNOTREG. Tests install a scripted system.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "framegrab/desktop.hpp"
#include "platform/facility.hpp"

namespace framegrab {

// A COM result code.
using Hresult = int32_t;

inline constexpr Hresult kSOk = 0;
inline constexpr Hresult kSFalse = 1;
inline constexpr Hresult kEPointer = static_cast<Hresult>(0x80004003);
inline constexpr Hresult kEFail = static_cast<Hresult>(0x80004005);
inline constexpr Hresult kEOutOfMemory = static_cast<Hresult>(0x8007000E);
inline constexpr Hresult kRpcEChangedMode = static_cast<Hresult>(0x80010106);
inline constexpr Hresult kCoENotInitialized = static_cast<Hresult>(0x800401F0);
inline constexpr Hresult kRegdbEClassNotReg = static_cast<Hresult>(0x80040154);
inline constexpr uint32_t kErrorClassAlreadyExists = 1410;  // ERROR_CLASS_ALREADY_EXISTS

// HRESULT_FROM_WIN32.
constexpr Hresult hresult_from_win32(uint32_t error) {
  return static_cast<int32_t>(error) <= 0 ? static_cast<Hresult>(error)
                                          : static_cast<Hresult>((error & 0xFFFF) | 0x80070000);
}

template <class T>
using ComResult = tl::expected<T, Hresult>;

// AsyncStatus of an asynchronous WinRT operation; other values may come.
enum class AsyncStatus : int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

struct ItemSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const ItemSize&) const = default;
};

// One GraphicsCaptureItem; released when destroyed.
class CaptureItem {
 public:
  virtual ~CaptureItem() = default;
  [[nodiscard]] virtual ComResult<ItemSize> size() = 0;
  [[nodiscard]] virtual ComResult<std::u16string> display_name() = 0;
};

// The running PickSingleItemAsync.
class PickOperation {
 public:
  virtual ~PickOperation() = default;
  [[nodiscard]] virtual ComResult<AsyncStatus> status() = 0;
  [[nodiscard]] virtual ComResult<Hresult> error_code() = 0;
  // GetResults: the picked item, or nullptr when the picker closed without one.
  [[nodiscard]] virtual ComResult<std::unique_ptr<CaptureItem>> results() = 0;
};

// A GraphicsCapturePicker initialised with its owner window.
class CapturePicker {
 public:
  virtual ~CapturePicker() = default;
  [[nodiscard]] virtual ComResult<std::unique_ptr<PickOperation>> pick_single_item() = 0;
};

// Every call but the support queries and describe() works on the calling thread's apartment and
// message queue, so one thread makes them all.
class CaptureSystem {
 public:
  virtual ~CaptureSystem() = default;

  // CoInitializeEx in the single-threaded apartment, and its CoUninitialize.
  virtual Hresult initialize_sta() = 0;
  virtual void uninitialize() = 0;
  // Puts the process into the multithreaded apartment for good (CoIncrementMTAUsage, made once
  // per process; later calls answer the first one's result).
  virtual Hresult join_process_mta() = 0;

  // RegisterClassExW of the owner window's class, or the Win32 error (1410 when it exists; 0
  // when the system failed without saying why).
  [[nodiscard]] virtual tl::expected<void, uint32_t> register_owner_class() = 0;
  // CreateWindowExW of the owner window: its HWND, or the Win32 error (which may be 0 too).
  [[nodiscard]] virtual tl::expected<NativeHandle, uint32_t> create_owner_window() = 0;
  virtual void destroy_window(NativeHandle window) = 0;  // a failure is ignored
  // Activates the picker and initialises it with the owner window through IInitializeWithWindow
  // (E_POINTER when the picker lacks that interface).
  [[nodiscard]] virtual ComResult<std::unique_ptr<CapturePicker>> create_picker(
      NativeHandle owner) = 0;

  // Removes every queued message of the thread, translating and dispatching each.
  virtual void dispatch_messages() = 0;
  // Waits until input arrives in the thread's queue or the time has passed.
  virtual void wait_for_messages(std::chrono::milliseconds timeout) = 0;
  // Removes every queued message without dispatching it.
  virtual void discard_messages() = 0;

  // A capture item through IGraphicsCaptureItemInterop.
  [[nodiscard]] virtual ComResult<std::unique_ptr<CaptureItem>> item_for_monitor(
      NativeHandle monitor) = 0;
  [[nodiscard]] virtual ComResult<std::unique_ptr<CaptureItem>> item_for_window(
      NativeHandle window) = 0;

  // ApiInformation.IsApiContractPresent(contract, major) and GraphicsCaptureSession.IsSupported.
  [[nodiscard]] virtual ComResult<bool> api_contract_present(std::u16string_view contract,
                                                             uint16_t major) = 0;
  [[nodiscard]] virtual ComResult<bool> capture_supported() = 0;

  // The system's description of a code, without line ends; may be empty.
  virtual std::string describe(Hresult code) = 0;
};

platform::FacilitySlot<CaptureSystem>& capture_system();

// A code for a message: the system's description and the code in hex, "Class not registered
// (0x80040154)", or the code alone when the system has no description.
std::string hresult_text(CaptureSystem& system, Hresult code);

}  // namespace framegrab
