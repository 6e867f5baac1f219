#pragma once
// The few Windows Runtime interfaces that screen capture needs, declared here from their
// documented IIDs and method order (mingw-w64 ships none of them). Each interface lists every
// method up to the last one used, in vtable order, after the six of IInspectable (or the three of
// IUnknown); methods that are never called are declared with a placeholder signature, which keeps
// their slot.

#include <windows.h>

#include <hstring.h>
#include <inspectable.h>
#include <objbase.h>

#include <cstdint>

namespace framegrab::winrt {

using Boolean = uint8_t;  // the ABI's boolean: one byte

// A vtable slot this code never calls.
#define SKY_WINRT_UNUSED_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// Windows.Foundation.Metadata.IApiInformationStatics
struct IApiInformationStatics : public IInspectable {
  SKY_WINRT_UNUSED_SLOT(IsTypePresent);
  SKY_WINRT_UNUSED_SLOT(IsMethodPresent);
  SKY_WINRT_UNUSED_SLOT(IsMethodPresentWithArity);
  SKY_WINRT_UNUSED_SLOT(IsEventPresent);
  SKY_WINRT_UNUSED_SLOT(IsPropertyPresent);
  SKY_WINRT_UNUSED_SLOT(IsReadOnlyPropertyPresent);
  SKY_WINRT_UNUSED_SLOT(IsWriteablePropertyPresent);
  SKY_WINRT_UNUSED_SLOT(IsEnumNamedValuePresent);
  virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contract_name,
                                                                UINT16 major_version,
                                                                Boolean* present) = 0;
};
inline constexpr GUID kIidApiInformationStatics = {
    0x997439FE,
    0xF681,
    0x4A11,
    {0xB4, 0x16, 0xC1, 0x3A, 0x47, 0xE8, 0xBA, 0x36}};

// Windows.Graphics.Capture.IGraphicsCaptureSessionStatics
struct IGraphicsCaptureSessionStatics : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE IsSupported(Boolean* supported) = 0;
};
inline constexpr GUID kIidGraphicsCaptureSessionStatics = {
    0x2224A540,
    0x5974,
    0x49AA,
    {0xB2, 0x32, 0x08, 0x82, 0x53, 0x6F, 0x4C, 0xB5}};

// Windows.Graphics.SizeInt32
struct SizeInt32 {
  int32_t Width;
  int32_t Height;
};

// Windows.Graphics.Capture.IGraphicsCaptureItem
struct IGraphicsCaptureItem : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
};
inline constexpr GUID kIidGraphicsCaptureItem = {0x79C3F95B,
                                                 0x31F7,
                                                 0x4EC2,
                                                 {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};

// IGraphicsCaptureItemInterop (an IUnknown): items for a window or a monitor.
struct IGraphicsCaptureItemInterop : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid,
                                                     void** result) = 0;
};
inline constexpr GUID kIidGraphicsCaptureItemInterop = {
    0x3628E81B,
    0x3CAC,
    0x4C60,
    {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};

// Windows.Foundation.IAsyncInfo
struct IAsyncInfo : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(int32_t* status) = 0;  // AsyncStatus
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* error_code) = 0;
};
inline constexpr GUID kIidAsyncInfo = {0x00000036,
                                       0x0000,
                                       0x0000,
                                       {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Windows.Foundation.IAsyncOperation<GraphicsCaptureItem>, reached only through the pointer that
// PickSingleItemAsync returns (its parameterised IID is never needed).
struct IAsyncOperationOfCaptureItem : public IInspectable {
  SKY_WINRT_UNUSED_SLOT(put_Completed);
  SKY_WINRT_UNUSED_SLOT(get_Completed);
  virtual HRESULT STDMETHODCALLTYPE GetResults(IGraphicsCaptureItem** results) = 0;
};

// Windows.Graphics.Capture.IGraphicsCapturePicker
struct IGraphicsCapturePicker : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE
  PickSingleItemAsync(IAsyncOperationOfCaptureItem** operation) = 0;
};
inline constexpr GUID kIidGraphicsCapturePicker = {
    0x5A1711B3,
    0xAD79,
    0x4B4A,
    {0x93, 0x36, 0x13, 0x18, 0xFD, 0xDE, 0x35, 0x39}};

// IInitializeWithWindow (an IUnknown): the owner window of a picker shown from a desktop app.
struct IInitializeWithWindow : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(HWND owner) = 0;
};
inline constexpr GUID kIidInitializeWithWindow = {0x3E68D4BD,
                                                  0x7135,
                                                  0x4D10,
                                                  {0x80, 0x18, 0x9F, 0xB6, 0xD9, 0xF3, 0x3F, 0xA1}};

#undef SKY_WINRT_UNUSED_SLOT

inline constexpr wchar_t kApiInformationClass[] = L"Windows.Foundation.Metadata.ApiInformation";
inline constexpr wchar_t kCaptureSessionClass[] =
    L"Windows.Graphics.Capture.GraphicsCaptureSession";
inline constexpr wchar_t kCapturePickerClass[] = L"Windows.Graphics.Capture.GraphicsCapturePicker";
inline constexpr wchar_t kCaptureItemClass[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";

}  // namespace framegrab::winrt
