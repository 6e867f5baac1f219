#pragma once
// The messages of the companion link: ServerMessage from the UI to every companion client,
// ClientMessage from a companion client to the UI, and the records they carry. The library
// interprets none of them; it only relays them. The index of each variant is its number on the
// bridge and the order of its JSON names.
//
// A variant with several values (a tuple on the link) names them first, second, third: what the
// values mean belongs to the UI and the companion.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <string_view>

#include <tl/expected.hpp>

#include "api/models/imu_filter_type.hpp"
#include "common_tova/data/rendering_window.hpp"
#include "json/codec.hpp"

namespace skyloom::api {

// ---- records carried from the UI ----

// One point of a tracked hand.
struct Landmark {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float visibility = 0.0f;

  bool operator==(const Landmark&) const = default;
};

constexpr auto json_record(json::Tag<Landmark>) {
  return json::record("struct Landmark", json::field("x", &Landmark::x),
                      json::field("y", &Landmark::y), json::field("z", &Landmark::z),
                      json::field("visibility", &Landmark::visibility));
}

// One tracked hand.
struct HandData {
  float score = 0.0f;
  std::vector<Landmark> landmarks;
  uint32_t image_width = 0;
  uint32_t image_height = 0;
  bool is_left_hand = false;

  bool operator==(const HandData&) const = default;
};

constexpr auto json_record(json::Tag<HandData>) {
  return json::record("struct HandData", json::field("score", &HandData::score),
                      json::field("landmarks", &HandData::landmarks),
                      json::field("image_width", &HandData::image_width),
                      json::field("image_height", &HandData::image_height),
                      json::field("is_left_hand", &HandData::is_left_hand));
}

enum class HotKeyAction : int32_t {
  BackToArSpace = 0,
  BringAppToCurrentDisplay = 1,
  Recenter = 2,
  TogglePause3dof = 3,
};

inline constexpr std::string_view kHotKeyActionNames[] = {
    "BackToArSpace", "BringAppToCurrentDisplay", "Recenter", "TogglePause3dof"};
constexpr const auto& json_unit_enum(json::Tag<HotKeyAction>) { return kHotKeyActionNames; }

// Glasses settings the UI changes; an absent field stays as it is.
struct GlassesSettingsUpdate {
  std::optional<float> camera_fov;
  std::optional<bool> pause_3dof;
  std::optional<float> glasses_sensitivity;
  std::optional<float> yaw_sensitivity;
  std::optional<float> pitch_sensitivity;
  std::optional<float> roll_sensitivity;

  bool operator==(const GlassesSettingsUpdate&) const = default;
};

constexpr auto json_record(json::Tag<GlassesSettingsUpdate>) {
  return json::record(
      "struct GlassesSettingsUpdate", json::field("camera_fov", &GlassesSettingsUpdate::camera_fov),
      json::field("pause_3dof", &GlassesSettingsUpdate::pause_3dof),
      json::field("glasses_sensitivity", &GlassesSettingsUpdate::glasses_sensitivity),
      json::field("yaw_sensitivity", &GlassesSettingsUpdate::yaw_sensitivity),
      json::field("pitch_sensitivity", &GlassesSettingsUpdate::pitch_sensitivity),
      json::field("roll_sensitivity", &GlassesSettingsUpdate::roll_sensitivity));
}

// The same six settings as the companion reports them: all present.
struct GlassesSettingsState {
  float camera_fov = 0.0f;
  bool pause_3dof = false;
  float glasses_sensitivity = 0.0f;
  float yaw_sensitivity = 0.0f;
  float pitch_sensitivity = 0.0f;
  float roll_sensitivity = 0.0f;

  bool operator==(const GlassesSettingsState&) const = default;
};

constexpr auto json_record(json::Tag<GlassesSettingsState>) {
  return json::record(
      "struct GlassesSettingsState", json::field("camera_fov", &GlassesSettingsState::camera_fov),
      json::field("pause_3dof", &GlassesSettingsState::pause_3dof),
      json::field("glasses_sensitivity", &GlassesSettingsState::glasses_sensitivity),
      json::field("yaw_sensitivity", &GlassesSettingsState::yaw_sensitivity),
      json::field("pitch_sensitivity", &GlassesSettingsState::pitch_sensitivity),
      json::field("roll_sensitivity", &GlassesSettingsState::roll_sensitivity));
}

// A command for the glasses, relayed inside ServerMessage::GlassesCommand.
struct GlassesCommand {
  struct StartCalibration {
    bool operator==(const StartCalibration&) const = default;
  };
  struct StopCalibration {
    bool operator==(const StopCalibration&) const = default;
  };
  struct ResetCalibration {
    bool operator==(const ResetCalibration&) const = default;
  };
  struct Shutdown {
    bool operator==(const Shutdown&) const = default;
  };
  struct Recenter {
    bool operator==(const Recenter&) const = default;
  };
  struct ResetPose {
    std::optional<std::array<float, 7>> value;  // exactly seven numbers when present
    bool operator==(const ResetPose&) const = default;
  };
  struct SetImuFilter {
    ImuFilterType value;
    bool operator==(const SetImuFilter&) const = default;
  };

  std::variant<StartCalibration, StopCalibration, ResetCalibration, Shutdown, Recenter, ResetPose,
               SetImuFilter>
      value;  // index = bridge tag

  bool operator==(const GlassesCommand&) const = default;
};

void to_json(json::Writer& w, const GlassesCommand& command);

// ---- UI to companion ----

// The variants of ServerMessage that hold numbers or flags. They stand outside it because a nested
// class with member initialisers is not default-constructible inside its enclosing class.
struct ServerMessageHotKeyAction {
  HotKeyAction value = HotKeyAction::BackToArSpace;
  bool operator==(const ServerMessageHotKeyAction&) const = default;
};

struct ServerMessageCameraMoveInput {
  float first = 0.0f;
  float second = 0.0f;
  float third = 0.0f;
  bool operator==(const ServerMessageCameraMoveInput&) const = default;
};

struct ServerMessageKeyboardInput {
  std::string first;
  bool second = false;
  bool operator==(const ServerMessageKeyboardInput&) const = default;
};

struct ServerMessage {
  struct Ping {
    bool operator==(const Ping&) const = default;
  };
  struct Pong {
    bool operator==(const Pong&) const = default;
  };
  struct Exit {
    bool operator==(const Exit&) const = default;
  };
  struct MoveMouseToArSpace {
    bool operator==(const MoveMouseToArSpace&) const = default;
  };
  struct Activate {
    tova::RenderingWindow value;
    bool operator==(const Activate&) const = default;
  };
  struct Deactivate {
    tova::RenderingWindow value;
    bool operator==(const Deactivate&) const = default;
  };
  struct ShowPopup {
    std::string value;
    bool operator==(const ShowPopup&) const = default;
  };
  struct StartCalibration {
    bool operator==(const StartCalibration&) const = default;
  };
  struct GlassesCommand {
    api::GlassesCommand value;
    bool operator==(const GlassesCommand&) const = default;
  };
  struct ReloadImuConfig {
    bool operator==(const ReloadImuConfig&) const = default;
  };
  using HotKeyAction = ServerMessageHotKeyAction;
  struct HandData {
    std::vector<api::HandData> value;
    bool operator==(const HandData&) const = default;
  };
  using CameraMoveInput = ServerMessageCameraMoveInput;
  struct ZoomOutCamera {
    bool operator==(const ZoomOutCamera&) const = default;
  };
  struct SyncDisplayPositions {
    bool operator==(const SyncDisplayPositions&) const = default;
  };
  struct UpdateGlassesSettings {
    GlassesSettingsUpdate value;
    bool operator==(const UpdateGlassesSettings&) const = default;
  };
  struct SyncGlassesSettings {
    bool operator==(const SyncGlassesSettings&) const = default;
  };
  using KeyboardInput = ServerMessageKeyboardInput;

  std::variant<Ping, Pong, Exit, MoveMouseToArSpace, Activate, Deactivate, ShowPopup,
               StartCalibration, GlassesCommand, ReloadImuConfig, HotKeyAction, HandData,
               CameraMoveInput, ZoomOutCamera, SyncDisplayPositions, UpdateGlassesSettings,
               SyncGlassesSettings,
               KeyboardInput>
      value;  // index = bridge tag

  bool operator==(const ServerMessage&) const = default;
};

void to_json(json::Writer& w, const ServerMessage& message);

// ---- companion to UI ----

// The variants of FusionEvent that hold numbers or flags. They stand outside it because a nested
// class with member initialisers is not default-constructible inside its enclosing class.
struct FusionEventCalibrationProgress {
  float value = 0.0f;
  bool operator==(const FusionEventCalibrationProgress&) const = default;
};

struct FusionEventCalibrationStarted {
  bool value = false;
  bool operator==(const FusionEventCalibrationStarted&) const = default;
};

struct FusionEventCalibrated {
  bool value = false;
  bool operator==(const FusionEventCalibrated&) const = default;
};

struct FusionEventUpdateImu {
  std::array<float, 4> first{};
  std::optional<std::array<float, 3>> second;
  bool operator==(const FusionEventUpdateImu&) const = default;
};

struct FusionEventVitureStatReport {
  bool first = false;
  std::optional<std::string> second;
  bool operator==(const FusionEventVitureStatReport&) const = default;
};

// What the glasses' sensor fusion reports, relayed inside ClientMessage::GlassesFusionEvent.
struct FusionEvent {
  using CalibrationProgress = FusionEventCalibrationProgress;
  using CalibrationStarted = FusionEventCalibrationStarted;
  using Calibrated = FusionEventCalibrated;
  struct GlassConnected {
    std::string value;
    bool operator==(const GlassConnected&) const = default;
  };
  struct GlassDisconnected {
    std::string value;
    bool operator==(const GlassDisconnected&) const = default;
  };
  using UpdateImu = FusionEventUpdateImu;
  using VitureStatReport = FusionEventVitureStatReport;
  struct Error {
    std::string value;
    bool operator==(const Error&) const = default;
  };

  std::variant<CalibrationProgress, CalibrationStarted, Calibrated, GlassConnected,
               GlassDisconnected, UpdateImu, VitureStatReport,
               Error>
      value;  // index = bridge tag

  bool operator==(const FusionEvent&) const = default;
};

void from_json(json::Reader& r, FusionEvent& event);
void to_json(json::Writer& w, const FusionEvent& event);  // for companions in tests

// The variants of ClientMessage that hold numbers or flags. They stand outside it because a nested
// class with member initialisers is not default-constructible inside its enclosing class.
struct ClientMessageAddDisplay {
  float first = 0.0f;
  float second = 0.0f;
  bool operator==(const ClientMessageAddDisplay&) const = default;
};

struct ClientMessage {
  struct Ping {
    bool operator==(const Ping&) const = default;
  };
  struct Pong {
    bool operator==(const Pong&) const = default;
  };
  struct Connected {  // made by the socket server when a client connects
    bool operator==(const Connected&) const = default;
  };
  struct Disconnected {  // made by the socket server when a client goes
    bool operator==(const Disconnected&) const = default;
  };
  using AddDisplay = ClientMessageAddDisplay;
  struct RemoveAllDisplays {
    bool operator==(const RemoveAllDisplays&) const = default;
  };
  struct RemoveDisplay {
    tova::RenderingWindow value;
    bool operator==(const RemoveDisplay&) const = default;
  };
  struct CopyDisplay {
    tova::RenderingWindow value;
    bool operator==(const CopyDisplay&) const = default;
  };
  struct BringAppToCurrentDisplay {
    bool operator==(const BringAppToCurrentDisplay&) const = default;
  };
  struct CalibrationStarted {
    bool operator==(const CalibrationStarted&) const = default;
  };
  struct CalibrationComplete {
    bool operator==(const CalibrationComplete&) const = default;
  };
  struct GlassesFusionEvent {
    FusionEvent value;
    bool operator==(const GlassesFusionEvent&) const = default;
  };
  struct GlassesSettingsChanged {
    GlassesSettingsState value;
    bool operator==(const GlassesSettingsChanged&) const = default;
  };

  std::variant<Ping, Pong, Connected, Disconnected, AddDisplay, RemoveAllDisplays, RemoveDisplay,
               CopyDisplay, BringAppToCurrentDisplay, CalibrationStarted, CalibrationComplete,
               GlassesFusionEvent,
               GlassesSettingsChanged>
      value;  // index = bridge tag

  bool operator==(const ClientMessage&) const = default;
};

void from_json(json::Reader& r, ClientMessage& message);
void to_json(json::Writer& w, const ClientMessage& message);  // for companions in tests

// JSON on the link. Unit variants are their name as a string, others {"Name":payload}, a
// payload of several values an array of them; non-finite floats are written as null.

// The compact text of the message, without a line end, appended to `out`.
void append_server_message_json(std::string& out, const ServerMessage& message);
std::string server_message_to_json(const ServerMessage& message);

// One line of a companion, without its line end. The error's text() is the description and
// " at line {} column {}".
[[nodiscard]] tl::expected<ClientMessage, json::Error> client_message_from_json(
    std::string_view bytes);
// The same into `message`, which a failed read leaves in some state between the two.
[[nodiscard]] tl::expected<void, json::Error> client_message_read_json(std::string_view bytes,
                                                                       ClientMessage& message);

}  // namespace skyloom::api
