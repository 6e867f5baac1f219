// Reads arbitrary bytes as each type the UI sends or receives, the way a call's prepare step reads
// its arguments: whatever fails must fail with a Panic whose text the bridge can post, and
// whatever reads must write back to exactly as many bytes and read again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/codec.hpp"
#include "api/codec_api.hpp"
#include "api/codec_services.hpp"
#include "bridge/event_sink.hpp"
#include "platform/error.hpp"
#include "platform/utf.hpp"

namespace {

using namespace skyloom;
using namespace skyloom::bridge;
using Bytes = std::vector<uint8_t>;

template <class T>
concept Encodable = requires(WireWriter& w, const T& v) { Wire<T>::encode(w, v); };

template <class T>
Bytes encode(const T& value) {
  WireWriter w;
  Wire<T>::encode(w, value);
  HeapBytes b = w.finish();
  return Bytes(b.data(), b.data() + b.size());
}

template <class T>
void check(const uint8_t* data, size_t size) {
  std::optional<T> value;
  try {
    WireReader r(data, size, static_cast<int32_t>(size));
    value.emplace(Wire<T>::decode(r));
    r.end_check();
  } catch (const platform::Panic& panic) {
    // The text goes to the UI as a wire string: it must be there and be UTF-8.
    if (panic.message().empty() || platform::validate_utf8(panic.message())) std::abort();
    return;
  }
  if constexpr (Encodable<T>) {
    // Flags and booleans write back as 0 or 1, so the bytes may differ, but never their count.
    Bytes once = encode(*value);
    if (once.size() != size) std::abort();
    WireReader r(once.data(), once.size(), static_cast<int32_t>(once.size()));
    T again = Wire<T>::decode(r);
    r.end_check();
    if (encode(again) != once) std::abort();
  }
}

using Check = void (*)(const uint8_t*, size_t);

// Every argument and result type of the API; the first input byte picks one. The display
// positions are left out: their map lives with the displays facility, which this build lacks;
// its keys and values are here.
constexpr Check kChecks[] = {
    // the data model
    &check<tova::RenderingWindow>,
    &check<std::vector<tova::RenderingWindow>>,
    &check<std::optional<tova::RenderingWindow>>,
    &check<tova::RenderingWindowType>,
    &check<tova::RenderingWindowProperties>,
    &check<tova::Resolution>,
    &check<tova::Fps>,
    &check<tova::DisplayFinder>,
    &check<tova::WindowHandle>,
    &check<std::pair<int32_t, int32_t>>,
    &check<api::ImuFilterType>,
    &check<tova::ImuConfig>,
    &check<tova::ImuConfigItem>,
    &check<tova::ArDeviceType>,
    &check<tova::ImmersiveAsset>,
    &check<tova::CliArgs>,
    &check<tova::GlassesConfig>,
    &check<std::string>,
    &check<std::optional<std::string>>,
    // the services
    &check<api::ServerMessage>,
    &check<api::GlassesCommand>,
    &check<api::HotKeyAction>,
    &check<std::vector<api::HandData>>,
    &check<std::vector<float>>,
    &check<api::ClientMessage>,
    &check<api::FusionEvent>,
    &check<api::ArDevice>,
    &check<std::vector<api::ArDevice>>,
    &check<std::vector<api::UsbDeviceInfo>>,
    &check<api::VigemXboxGamepadState>,
    &check<std::optional<api::PickedCaptureTarget>>,
    &check<std::vector<api::RecordTarget>>,
    &check<vdisplay::VirtualDisplayParams>,
    &check<std::optional<uint32_t>>,
    &check<std::vector<uint32_t>>,
    // a stream's port
    &check<EventSink>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t kCount = sizeof(kChecks) / sizeof(kChecks[0]);
  kChecks[data[0] % kCount](data + 1, size - 1);
  return 0;
}
