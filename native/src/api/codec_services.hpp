#pragma once
// The wire codec of the services' types: the companion messages, USB devices, the picked capture
// target and the parameters of a new virtual monitor. Like codec.hpp this header stays free of
// the runtime, so the fuzz target can build it alone. (ArDevice, the gamepad state and the record
// target have theirs in codec_api.hpp.)

#include "api/codec.hpp"
#include "api/services/framegrab_service.hpp"
#include "api/services/socket_service_messages.hpp"
#include "api/services/usb_device_info.hpp"
#include "bridge/wire.hpp"
#include "virtual_display/params.hpp"

namespace skyloom::bridge {

// ---- composition ----

// A variant without fields: nothing on the wire behind its tag.
template <class T>
struct WireEmpty {
  static T decode(WireReader&) { return T{}; }
  static void encode(WireWriter&, const T&) {}
};

// A record whose `value` is a std::variant numbered by its index.
template <class T>
struct WireTagged {
  using V = decltype(T::value);
  static T decode(WireReader& r) { return T{WireVariant<V>::decode(r)}; }
  static void encode(WireWriter& w, const T& v) { WireVariant<V>::encode(w, v.value); }
};

// A variant with one value: the value alone.
template <class T>
struct WireValue : WireFields<T, &T::value> {};

#define SKY_WIRE_EMPTY(type) \
  template <>                \
  struct Wire<type> : WireEmpty<type> {};
#define SKY_WIRE_VALUE(type) \
  template <>                \
  struct Wire<type> : WireValue<type> {};

// ---- records of the companion messages ----

inline constexpr char kHotKeyActionName[] = "HotKeyAction";
template <>
struct Wire<api::HotKeyAction> : WireUnitEnum<api::HotKeyAction, kHotKeyActionName, 4> {};

// ---- GlassesCommand ----

SKY_WIRE_EMPTY(api::GlassesCommand::StartCalibration)
SKY_WIRE_EMPTY(api::GlassesCommand::StopCalibration)
SKY_WIRE_EMPTY(api::GlassesCommand::ResetCalibration)
SKY_WIRE_EMPTY(api::GlassesCommand::Shutdown)
SKY_WIRE_EMPTY(api::GlassesCommand::Recenter)
SKY_WIRE_VALUE(api::GlassesCommand::ResetPose)  // optional fixed array of 7
SKY_WIRE_VALUE(api::GlassesCommand::SetImuFilter)
template <>
struct Wire<api::GlassesCommand> : WireTagged<api::GlassesCommand> {};

// ---- ServerMessage ----

SKY_WIRE_EMPTY(api::ServerMessage::Ping)
SKY_WIRE_EMPTY(api::ServerMessage::Pong)
SKY_WIRE_EMPTY(api::ServerMessage::Exit)
SKY_WIRE_EMPTY(api::ServerMessage::MoveMouseToArSpace)
SKY_WIRE_VALUE(api::ServerMessage::Activate)
SKY_WIRE_VALUE(api::ServerMessage::Deactivate)
SKY_WIRE_VALUE(api::ServerMessage::ShowPopup)
SKY_WIRE_EMPTY(api::ServerMessage::StartCalibration)
SKY_WIRE_VALUE(api::ServerMessage::GlassesCommand)
SKY_WIRE_EMPTY(api::ServerMessage::ReloadImuConfig)
SKY_WIRE_VALUE(api::ServerMessage::HotKeyAction)
SKY_WIRE_VALUE(api::ServerMessage::HandData)
template <>
struct Wire<api::ServerMessage::CameraMoveInput>
    : WireFields<api::ServerMessage::CameraMoveInput, &api::ServerMessage::CameraMoveInput::first,
                 &api::ServerMessage::CameraMoveInput::second,
                 &api::ServerMessage::CameraMoveInput::third> {};
SKY_WIRE_EMPTY(api::ServerMessage::ZoomOutCamera)
SKY_WIRE_EMPTY(api::ServerMessage::SyncDisplayPositions)
SKY_WIRE_VALUE(api::ServerMessage::UpdateGlassesSettings)
SKY_WIRE_EMPTY(api::ServerMessage::SyncGlassesSettings)
template <>
struct Wire<api::ServerMessage::KeyboardInput>
    : WireFields<api::ServerMessage::KeyboardInput, &api::ServerMessage::KeyboardInput::first,
                 &api::ServerMessage::KeyboardInput::second> {};
template <>
struct Wire<api::ServerMessage> : WireTagged<api::ServerMessage> {};

// ---- FusionEvent ----

SKY_WIRE_VALUE(api::FusionEvent::CalibrationProgress)
SKY_WIRE_VALUE(api::FusionEvent::CalibrationStarted)
SKY_WIRE_VALUE(api::FusionEvent::Calibrated)
SKY_WIRE_VALUE(api::FusionEvent::GlassConnected)
SKY_WIRE_VALUE(api::FusionEvent::GlassDisconnected)
// Both arrays written with their counts, the second behind its flag.
template <>
struct Wire<api::FusionEvent::UpdateImu>
    : WireFields<api::FusionEvent::UpdateImu, &api::FusionEvent::UpdateImu::first,
                 &api::FusionEvent::UpdateImu::second> {};
template <>
struct Wire<api::FusionEvent::VitureStatReport>
    : WireFields<api::FusionEvent::VitureStatReport, &api::FusionEvent::VitureStatReport::first,
                 &api::FusionEvent::VitureStatReport::second> {};
SKY_WIRE_VALUE(api::FusionEvent::Error)
template <>
struct Wire<api::FusionEvent> : WireTagged<api::FusionEvent> {};

// ---- ClientMessage ----

SKY_WIRE_EMPTY(api::ClientMessage::Ping)
SKY_WIRE_EMPTY(api::ClientMessage::Pong)
SKY_WIRE_EMPTY(api::ClientMessage::Connected)
SKY_WIRE_EMPTY(api::ClientMessage::Disconnected)
template <>
struct Wire<api::ClientMessage::AddDisplay>
    : WireFields<api::ClientMessage::AddDisplay, &api::ClientMessage::AddDisplay::first,
                 &api::ClientMessage::AddDisplay::second> {};
SKY_WIRE_EMPTY(api::ClientMessage::RemoveAllDisplays)
SKY_WIRE_VALUE(api::ClientMessage::RemoveDisplay)
SKY_WIRE_VALUE(api::ClientMessage::CopyDisplay)
SKY_WIRE_EMPTY(api::ClientMessage::BringAppToCurrentDisplay)
SKY_WIRE_EMPTY(api::ClientMessage::CalibrationStarted)
SKY_WIRE_EMPTY(api::ClientMessage::CalibrationComplete)
SKY_WIRE_VALUE(api::ClientMessage::GlassesFusionEvent)
SKY_WIRE_VALUE(api::ClientMessage::GlassesSettingsChanged)
template <>
struct Wire<api::ClientMessage> : WireTagged<api::ClientMessage> {};

#undef SKY_WIRE_EMPTY
#undef SKY_WIRE_VALUE

// ---- USB devices ----

// ---- capture ----

// ---- virtual displays ----

}  // namespace skyloom::bridge
