#include "framegrab/capture_system.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "platform/os_error.hpp"
#include "win/win32.hpp"
#include "win/winrt_capture.hpp"

namespace framegrab {
namespace {

// ---- the Windows Runtime's C entry points, from combase.dll at run time ----

// Loaded once, from the system folder only, and never unloaded. A missing function leaves its
// pointer null: every call through it then fails as "not implemented".
struct Combase {
  HRESULT(WINAPI* get_activation_factory)(HSTRING, REFIID, void**) = nullptr;
  HRESULT(WINAPI* activate_instance)(HSTRING, IInspectable**) = nullptr;
  HRESULT(WINAPI* create_string)(const wchar_t*, UINT32, HSTRING*) = nullptr;
  HRESULT(WINAPI* delete_string)(HSTRING) = nullptr;
  const wchar_t*(WINAPI* string_raw_buffer)(HSTRING, UINT32*) = nullptr;
  HRESULT(WINAPI* increment_mta_usage)(void** cookie) = nullptr;
};

// Fn is deduced from the field, so the address found takes the field's signature. Nothing checks
// that signature against the export: the name and the field's type must be kept in step by hand.
// With a null module the field stays null.
template <class Fn>
void bind(HMODULE module, const char* name, Fn& fn) {
  if (module)
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

const Combase& combase() {
  // Initialising a local static runs once even when threads arrive together; the others wait until
  // every pointer has been looked up.
  static const Combase* const loaded = [] {
    auto* c = new Combase();  // outlives exit(): threads never join
    HMODULE module = ::LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    bind(module, "RoGetActivationFactory", c->get_activation_factory);
    bind(module, "RoActivateInstance", c->activate_instance);
    bind(module, "WindowsCreateString", c->create_string);
    bind(module, "WindowsDeleteString", c->delete_string);
    bind(module, "WindowsGetStringRawBuffer", c->string_raw_buffer);
    bind(module, "CoIncrementMTAUsage", c->increment_mta_usage);
    return c;
  }();
  return *loaded;
}

// Owns one HSTRING.
class HString {
 public:
  HString() = default;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  // A null HSTRING is the runtime's empty string and needs no delete.
  ~HString() {
    if (value_ && combase().delete_string) combase().delete_string(value_);
  }

  static ComResult<HString> make(std::u16string_view text) {
    HString s;
    if (!combase().create_string) return tl::unexpected(Hresult{E_NOTIMPL});
    // The length is passed along, so the view need not end in a zero. The cast holds because
    // wchar_t is 16 bits wide on Windows.
    HRESULT hr = combase().create_string(reinterpret_cast<const wchar_t*>(text.data()),
                                         static_cast<UINT32>(text.size()), &s.value_);
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    return s;
  }
  // Nulls the source so that one destructor alone deletes the string; make() depends on this when
  // it returns its local.
  HString(HString&& o) noexcept : value_(std::exchange(o.value_, nullptr)) {}

  HSTRING get() const { return value_; }
  // For a call that hands over a new string. Unlike ComPtr::put() it frees nothing first, so the
  // HString must still be empty.
  HSTRING* put() { return &value_; }
  // Copies the characters, so the result outlives the HSTRING. The length comes from the runtime,
  // which keeps zeros inside the text.
  std::u16string text() const {
    if (!value_ || !combase().string_raw_buffer) return {};
    UINT32 length = 0;
    const wchar_t* raw = combase().string_raw_buffer(value_, &length);
    if (!raw) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(raw), length);
  }

 private:
  HSTRING value_ = nullptr;
};

// Owns one COM reference.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    // Without this test a self-move would release the reference and leave the pointer null.
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  I& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases the held reference first, because the callee overwrites the pointer without looking
  // at it.
  I** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    // The member is null before Release runs, so code re-entered from Release finds no stale
    // pointer.
    if (p_) std::exchange(p_, nullptr)->Release();
  }

  // Asks the same object for another interface. The new pointer has its own reference and this one
  // keeps its own, so either may go first. Must not be called on an empty ComPtr, as p_ is used
  // unchecked.
  template <class Other>
  ComResult<ComPtr<Other>> query(const GUID& iid) const {
    ComPtr<Other> other;
    HRESULT hr = p_->QueryInterface(iid, other.put_void());
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    if (!other) return tl::unexpected(Hresult{E_POINTER});
    return other;
  }

 private:
  I* p_ = nullptr;
};

// Fetches a class's factory, the object that carries its static and interop interfaces, without
// creating an instance. The iid must be the one of I: the pointer travels as void**, so the
// compiler cannot notice a mismatch.
template <class I>
ComResult<ComPtr<I>> activation_factory(std::u16string_view class_name, const GUID& iid) {
  if (!combase().get_activation_factory) return tl::unexpected(Hresult{E_NOTIMPL});
  auto name = HString::make(class_name);
  if (!name) return tl::unexpected(name.error());
  ComPtr<I> factory;
  HRESULT hr = combase().get_activation_factory(name->get(), iid, factory.put_void());
  if (FAILED(hr)) return tl::unexpected(Hresult{hr});
  if (!factory) return tl::unexpected(Hresult{E_POINTER});
  return factory;
}

// The text must end in a zero and outlive the view, which copies nothing.
std::u16string_view u16(const wchar_t* text) {
  return {reinterpret_cast<const char16_t*>(text), std::char_traits<wchar_t>::length(text)};
}

// ---- capture items, the pick operation and the picker ----

class WinCaptureItem final : public CaptureItem {
 public:
  // The item must not be null; size() and display_name() use it unchecked.
  explicit WinCaptureItem(ComPtr<winrt::IGraphicsCaptureItem> item) : item_(std::move(item)) {}

  ComResult<ItemSize> size() override {
    winrt::SizeInt32 size{};
    HRESULT hr = item_->get_Size(&size);
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    return ItemSize{size.Width, size.Height};
  }
  ComResult<std::u16string> display_name() override {
    HString name;
    HRESULT hr = item_->get_DisplayName(name.put());
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    return name.text();
  }

 private:
  ComPtr<winrt::IGraphicsCaptureItem> item_;
};

// Holds two interfaces of one operation: IAsyncInfo tells its state and error, the typed interface
// gives its result.
class WinPickOperation final : public PickOperation {
 public:
  WinPickOperation(ComPtr<winrt::IAsyncOperationOfCaptureItem> operation,
                   ComPtr<winrt::IAsyncInfo> info)
      : operation_(std::move(operation)), info_(std::move(info)) {}

  ComResult<AsyncStatus> status() override {
    int32_t status = 0;
    HRESULT hr = info_->get_Status(&status);
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    // AsyncStatus has int32_t beneath it, so a value outside its four names passes through
    // unchanged.
    return static_cast<AsyncStatus>(status);
  }
  ComResult<Hresult> error_code() override {
    HRESULT code = S_OK;
    // Two codes are in play: hr tells whether the question could be asked, code is the operation's
    // own failure and is returned as a value.
    HRESULT hr = info_->get_ErrorCode(&code);
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    return Hresult{code};
  }
  ComResult<std::unique_ptr<CaptureItem>> results() override {
    ComPtr<winrt::IGraphicsCaptureItem> item;
    HRESULT hr = operation_->GetResults(item.put());
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    if (!item) return std::unique_ptr<CaptureItem>();
    return std::make_unique<WinCaptureItem>(std::move(item));
  }

 private:
  ComPtr<winrt::IAsyncOperationOfCaptureItem> operation_;
  ComPtr<winrt::IAsyncInfo> info_;
};

class WinCapturePicker final : public CapturePicker {
 public:
  explicit WinCapturePicker(ComPtr<winrt::IGraphicsCapturePicker> picker)
      : picker_(std::move(picker)) {}

  ComResult<std::unique_ptr<PickOperation>> pick_single_item() override {
    ComPtr<winrt::IAsyncOperationOfCaptureItem> operation;
    HRESULT hr = picker_->PickSingleItemAsync(operation.put());
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    if (!operation) return tl::unexpected(Hresult{E_POINTER});
    // Queried before the operation is moved into the result below; a moved-from ComPtr is null.
    auto info = operation.template query<winrt::IAsyncInfo>(winrt::kIidAsyncInfo);
    if (!info) return tl::unexpected(info.error());
    return std::make_unique<WinPickOperation>(std::move(operation), std::move(*info));
  }

 private:
  ComPtr<winrt::IGraphicsCapturePicker> picker_;
};

// ---- the owner window ----

constexpr wchar_t kOwnerClassName[] = L"SkyloomCapturePickerOwner";
constexpr wchar_t kOwnerTitle[] = L"Skyloom capture picker";

// Posts no WM_QUIT when the window goes: the message loops below end on an empty queue, not on a
// quit message.
LRESULT CALLBACK owner_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) return 0;
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND to_hwnd(NativeHandle h) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(h)); }

class WinCaptureSystem final : public CaptureSystem {
 public:
  // S_OK and S_FALSE both need a matching uninitialize(); after RPC_E_CHANGED_MODE there must be
  // none, since that call added nothing to the count.
  Hresult initialize_sta() override { return ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void uninitialize() override { ::CoUninitialize(); }

  Hresult join_process_mta() override {
    // The first result is kept, a failure included, so a later call does not try again.
    static const Hresult joined = [] {
      if (!combase().increment_mta_usage) return Hresult{E_NOTIMPL};
      static void* cookie = nullptr;  // kept for the life of the process: the MTA stays
      return Hresult{combase().increment_mta_usage(&cookie)};
    }();
    return joined;
  }

  tl::expected<void, uint32_t> register_owner_class() override {
    static_assert(sizeof(WNDCLASSEXW) == 80);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = owner_window_proc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = kOwnerClassName;
    // A failure may leave the last error as it was: what an earlier call left must not pass for
    // the reason.
    ::SetLastError(0);
    if (::RegisterClassExW(&cls) != 0) return {};
    return tl::unexpected(static_cast<uint32_t>(::GetLastError()));
  }

  tl::expected<NativeHandle, uint32_t> create_owner_window() override {
    ::SetLastError(0);  // as above: wine without a display fails without setting it
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kOwnerClassName, kOwnerTitle,
                                    WS_POPUP | WS_VISIBLE, -69000, -69000, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!window) return tl::unexpected(static_cast<uint32_t>(::GetLastError()));
    return static_cast<NativeHandle>(reinterpret_cast<uintptr_t>(window));
  }

  // Windows lets only the thread that created a window destroy it.
  void destroy_window(NativeHandle window) override { ::DestroyWindow(to_hwnd(window)); }

  ComResult<std::unique_ptr<CapturePicker>> create_picker(NativeHandle owner) override {
    if (!combase().activate_instance) return tl::unexpected(Hresult{E_NOTIMPL});
    auto name = HString::make(u16(winrt::kCapturePickerClass));
    if (!name) return tl::unexpected(name.error());
    ComPtr<IInspectable> instance;
    HRESULT hr = combase().activate_instance(name->get(), instance.put());
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    if (!instance) return tl::unexpected(Hresult{E_POINTER});
    auto init = instance.query<winrt::IInitializeWithWindow>(winrt::kIidInitializeWithWindow);
    // Whatever code the query gave, such as E_NOINTERFACE, is replaced by E_POINTER; the query for
    // the picker below passes its own code on.
    if (!init) return tl::unexpected(Hresult{E_POINTER});  // not a picker a window can own
    // A desktop program has no CoreWindow for the picker to attach to, so the owner must be set
    // before the picker is shown.
    hr = (*init)->Initialize(to_hwnd(owner));
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    auto picker = instance.query<winrt::IGraphicsCapturePicker>(winrt::kIidGraphicsCapturePicker);
    if (!picker) return tl::unexpected(picker.error());
    return std::make_unique<WinCapturePicker>(std::move(*picker));
  }

  // COM delivers calls into a single-threaded apartment as window messages, so a pick can stall
  // while its thread does not pump. The null window takes in messages of every window of the
  // thread and those posted to the thread itself.
  void dispatch_messages() override {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  // With no handles this is a timed wait on the queue alone. MWMO_INPUTAVAILABLE also wakes it for
  // input that an earlier peek saw but left queued. The timeout must not be negative: -1 ms would
  // become 0xFFFFFFFF, which is INFINITE.
  void wait_for_messages(std::chrono::milliseconds timeout) override {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(timeout.count()), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }
  // Drops posted messages only; one sent from another thread is still delivered to its window
  // procedure inside PeekMessageW.
  void discard_messages() override {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  ComResult<std::unique_ptr<CaptureItem>> item_for_monitor(NativeHandle monitor) override {
    return make_item([&](winrt::IGraphicsCaptureItemInterop& interop, void** item) {
      return interop.CreateForMonitor(reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(monitor)),
                                      winrt::kIidGraphicsCaptureItem, item);
    });
  }
  ComResult<std::unique_ptr<CaptureItem>> item_for_window(NativeHandle window) override {
    return make_item([&](winrt::IGraphicsCaptureItemInterop& interop, void** item) {
      return interop.CreateForWindow(to_hwnd(window), winrt::kIidGraphicsCaptureItem, item);
    });
  }

  // An absent contract is the value false; an error means that the question itself could not be
  // put.
  ComResult<bool> api_contract_present(std::u16string_view contract, uint16_t major) override {
    auto statics = activation_factory<winrt::IApiInformationStatics>(
        u16(winrt::kApiInformationClass), winrt::kIidApiInformationStatics);
    if (!statics) return tl::unexpected(statics.error());
    auto name = HString::make(contract);
    if (!name) return tl::unexpected(name.error());
    winrt::Boolean present = 0;
    HRESULT hr = (*statics)->IsApiContractPresentByMajor(name->get(), major, &present);
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    return present != 0;
  }
  ComResult<bool> capture_supported() override {
    auto statics = activation_factory<winrt::IGraphicsCaptureSessionStatics>(
        u16(winrt::kCaptureSessionClass), winrt::kIidGraphicsCaptureSessionStatics);
    if (!statics) return tl::unexpected(statics.error());
    winrt::Boolean supported = 0;
    HRESULT hr = (*statics)->IsSupported(&supported);
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    return supported != 0;
  }

  std::string describe(Hresult code) override {
    return platform::os_message(static_cast<int>(code));
  }

 private:
  // Shared path of both item calls: gets the interop factory, lets create make the item and wraps
  // it. create runs before this returns, so its captures by reference stay valid. It must ask for
  // IGraphicsCaptureItem, since the void** it fills is stored as that type.
  template <class Create>
  static ComResult<std::unique_ptr<CaptureItem>> make_item(Create create) {
    auto interop = activation_factory<winrt::IGraphicsCaptureItemInterop>(
        u16(winrt::kCaptureItemClass), winrt::kIidGraphicsCaptureItemInterop);
    if (!interop) return tl::unexpected(interop.error());
    ComPtr<winrt::IGraphicsCaptureItem> item;
    HRESULT hr = create(**interop, item.put_void());
    if (FAILED(hr)) return tl::unexpected(Hresult{hr});
    if (!item) return tl::unexpected(Hresult{E_POINTER});
    return std::make_unique<WinCaptureItem>(std::move(item));
  }
};

}  // namespace

platform::FacilitySlot<CaptureSystem>& capture_system() {
  // Slot and system are never destroyed, so a detached picker thread still running at exit does
  // not find them gone.
  static auto* const slot = new platform::FacilitySlot<CaptureSystem>(*new WinCaptureSystem());
  return *slot;
}

}  // namespace framegrab
