#pragma once
// The table of the API's calls: one row per function id.

#include "api/codec.hpp"
#include "api/codec_api.hpp"
#include "api/codec_services.hpp"
#include "api/models/imu_filter_type.hpp"
#include "api/services/framegrab_service.hpp"
#include "api/services/glasses_service.hpp"
#include "api/services/socket_service.hpp"
#include "api/services/vigem_service.hpp"
#include "api/skyloom.hpp"
#include "bridge/call_table.hpp"
#include "common_tova/data/common_monitor_handler.hpp"
#include "common_tova/data/fps.hpp"
#include "common_tova/data/imu_config.hpp"
#include "common_tova/data/launch_records.hpp"
#include "common_tova/data/rendering_window.hpp"
#include "common_tova/storage_manager.hpp"
#include "virtual_display/virtual_display.hpp"

namespace skyloom::api {

using bridge::Call;
using bridge::CallMode;
using bridge::CallTable;
using bridge::LockMode;
using bridge::Method;
using tova::ArSpaceDisplaySetupManager;
using tova::ImuConfigPersistent;
using vdisplay::VirtualDisplay;
// Short names for the modes, so that a row can fit on one line. A namespace-scope constexpr has
// internal linkage, so several source files can include this header without clashing at link time.
// Pool is the mode of most rows, with either lock mode in Method rows and with none in Call rows.
// The objects made by the create functions all come from pool rows, even where later calls on them
// use another mode: VirtualDisplay is created under kPool, while its methods run under kAsync.
constexpr CallMode kPool = CallMode::Pool;
// Taken by the VirtualDisplay methods and by SocketService::send_event; start_server and
// stop_server of the same service stay on kPool, so the mode belongs to the row and not to the
// class. It is independent of the lock mode: get_virtual_display_ids pairs it with kRead,
// add_virtual_display with kWrite. Binding these methods needs the complete classes, which is why
// the headers of both services are included here although the codec only forward-declares them.
constexpr CallMode kAsync = CallMode::Async;
// For calls whose answer is the return value: dispatch_sync hands back a SkyBuffer and has no port
// parameter, whereas dispatch_primary is given a Dart_Port. The caller waits for the whole call,
// so a slow function does not belong here. The rows that use it convert an immersive asset or a
// rendering window to or from JSON, and as Call rows they name no lock. Not every conversion is
// synchronous: imu_filter_type_to_json_string stays on kPool. Switching a row to or from this mode
// changes how its caller receives the answer.
constexpr CallMode kSync = CallMode::Sync;
// Shared access to the object, for Method rows only. It does not mean that a method has no effect:
// connect_xbox360, disconnect and update_gamepad take it just as is_connected does. A method given
// this mode has to bear running beside other readers of the same object, so whatever it changes
// needs protection of its own.
constexpr LockMode kRead = LockMode::Read;
// Exclusive access to the object, for Method rows only. Rows that replace or remove something take
// it, such as set_listener and remove_setup, but the name alone does not settle the choice:
// client_messages takes it too, and show_target_picker takes it where request_permission takes
// kRead. Lowering a row to kRead lets its method overlap with readers of the same object, so check
// first what the method changes.
constexpr LockMode kWrite = LockMode::Write;

// One row per line where it fits, so the table reads as a table.
// clang-format off
using ApiCalls = CallTable<
    // The saved AR-space display setups.
    Method<1, "ArSpaceDisplaySetupManager_get_all_setups", kPool, kRead,
           &ArSpaceDisplaySetupManager::get_all_setups>,
    Method<2, "ArSpaceDisplaySetupManager_get_rendering_windows", kPool, kRead,
           &ArSpaceDisplaySetupManager::get_rendering_windows>,
    Call<3, "ArSpaceDisplaySetupManager_load", kPool, &ArSpaceDisplaySetupManager::load>,
    Method<4, "ArSpaceDisplaySetupManager_remove_setup", kPool, kWrite,
           &ArSpaceDisplaySetupManager::remove_setup>,

    // Glasses on USB and their hot-plug.
    Method<5, "GlassesService_get_connected_devices", kPool, kRead,
           &GlassesService::get_connected_devices>,
    Call<6, "GlassesService_has_native_ultrawide_and_3dof", kPool,
         &GlassesService::has_native_ultrawide_and_3dof>,
    Method<7, "GlassesService_list_usb_devices", kPool, kRead, &GlassesService::list_usb_devices>,
    Call<8, "GlassesService_new", kPool, &GlassesService::create>,
    Method<9, "GlassesService_set_listener", kPool, kWrite, &GlassesService::set_listener>,
    Call<10, "GlassesService_usb_devices_to_json", kPool, &GlassesService::usb_devices_to_json>,

    // The persisted IMU configuration.
    Method<11, "ImuConfigPersistent_get_config_value", kPool, kRead,
           &ImuConfigPersistent::get_config_value>,
    Call<12, "ImuConfigPersistent_new", kPool, &ImuConfigPersistent::create>,
    Method<13, "ImuConfigPersistent_revert_to_default_config", kPool, kWrite,
           &ImuConfigPersistent::revert_to_default_config>,
    Method<14, "ImuConfigPersistent_save_config_value", kPool, kWrite,
           &ImuConfigPersistent::save_config_value>,

    // Screen capture.
    Method<15, "FramegrabService_dispose_target", kPool, kWrite, &FramegrabService::dispose_target>,
    Method<16, "FramegrabService_has_permission", kPool, kRead, &FramegrabService::has_permission>,
    Method<17, "FramegrabService_is_supported", kPool, kRead, &FramegrabService::is_supported>,
    Call<18, "FramegrabService_new", kPool, &FramegrabService::create>,
    Method<19, "FramegrabService_request_permission", kPool, kRead,
           &FramegrabService::request_permission>,
    Method<20, "FramegrabService_show_target_picker", kPool, kWrite,
           &FramegrabService::show_target_picker>,

    // The companion link.
    Method<21, "SocketService_client_messages", kPool, kWrite, &SocketService::client_messages>,
    Method<22, "SocketService_is_running", kPool, kRead, &SocketService::is_running>,
    Call<23, "SocketService_new", kPool, &SocketService::create>,
    Method<24, "SocketService_send_event", kAsync, kWrite, &SocketService::send_event>,
    Method<25, "SocketService_start_server", kPool, kWrite, &SocketService::start_server>,
    Method<26, "SocketService_stop_server", kPool, kWrite, &SocketService::stop_server>,

    // The virtual gamepad.
    Method<28, "VigemService_connect_xbox360", kPool, kRead, &VigemService::connect_xbox360>,
    Method<29, "VigemService_disconnect", kPool, kRead, &VigemService::disconnect>,
    Method<30, "VigemService_is_connected", kPool, kRead, &VigemService::is_connected>,
    Call<31, "VigemService_new", kPool, &VigemService::create>,
    Method<32, "VigemService_update_gamepad", kPool, kRead, &VigemService::update_gamepad>,

    // Virtual monitors, through the one virtual-display worker.
    Method<33, "VirtualDisplay_add_virtual_display", kAsync, kWrite,
           &VirtualDisplay::add_virtual_display>,
    Method<34, "VirtualDisplay_check_driver_installed", kAsync, kRead,
           &VirtualDisplay::check_driver_installed>,
    Method<35, "VirtualDisplay_get_virtual_display_ids", kAsync, kRead,
           &VirtualDisplay::get_virtual_display_ids>,
    Call<36, "VirtualDisplay_new", kPool, &VirtualDisplay::create>,
    Method<37, "VirtualDisplay_remove_all_virtual_displays", kAsync, kWrite,
           &VirtualDisplay::remove_all_virtual_displays>,
    Method<38, "VirtualDisplay_remove_virtual_display", kAsync, kWrite,
           &VirtualDisplay::remove_virtual_display>,

    // Free functions.
    Call<39, "ar_device_default", kPool, &ar_device_default>,
    Call<40, "ar_device_remote_device", kPool, &ar_device_remote_device>,
    Call<41, "ar_device_type_to_json_string", kPool, &tova::ar_device_type_to_json_string>,
    Call<42, "ar_device_virtual_device", kPool, &ar_device_virtual_device>,
    Call<43, "base_storage_directory", kPool, &tova::base_storage_directory>,
    Call<44, "cli_args_default", kPool, &tova::cli_args_default>,
    Call<45, "cli_args_stringify", kPool, &tova::cli_args_stringify>,
    Call<46, "common_monitor_handler_get_rendering_window_from_handle", kPool,
         &tova::common_monitor_handler_get_rendering_window_from_handle>,
    Call<47, "common_monitor_handler_get_rendering_window_from_index", kPool,
         &tova::common_monitor_handler_get_rendering_window_from_index>,
    Call<48, "common_monitor_handler_get_rendering_window_from_position", kPool,
         &tova::common_monitor_handler_get_rendering_window_from_position>,
    Call<49, "common_monitor_handler_get_rendering_windows", kPool,
         &tova::common_monitor_handler_get_rendering_windows>,
    Call<50, "fps_default", kPool, &fps_default>,
    Call<51, "fps_from_string", kPool, &tova::fps_from_string>,
    Call<52, "fps_to_int", kPool, &tova::fps_to_int>,
    Call<53, "fps_to_string_value", kPool, &tova::fps_to_string_value>,
    Call<54, "get_driver_version", kPool, &get_driver_version>,
    Call<55, "get_log_path", kPool, &get_log_path>,
    Call<56, "get_record_target", kPool, &get_record_target>,
    Call<57, "glasses_config_to_json_string", kPool, &tova::glasses_config_to_json_string>,
    Call<58, "has_accessibility_permission", kPool, &has_accessibility_permission>,
    Call<59, "immersive_asset_default", kPool, &tova::immersive_asset_default>,
    Call<60, "immersive_asset_from_json", kSync, &immersive_asset_from_json>,
    Call<61, "immersive_asset_to_json", kSync, &immersive_asset_to_json>,
    Call<62, "imu_config_default", kPool, &tova::imu_config_default>,
    Call<63, "imu_config_item_default", kPool, &tova::imu_config_item_default>,
    Call<64, "imu_filter_type_from_json_string", kPool, &imu_filter_type_from_json_string>,
    Call<65, "imu_filter_type_to_json_string", kPool, &imu_filter_type_to_json_string>,
    Call<66, "init_app", kPool, &init_app>,
    Call<67, "rendering_window_decode_from_json", kSync, &tova::rendering_window_decode_from_json>,
    Call<68, "rendering_window_default", kPool, &tova::rendering_window_default>,
    Call<69, "rendering_window_encode_to_json", kSync, &tova::rendering_window_encode_to_json>,
    Call<70, "rendering_window_is_matches", kPool, &tova::rendering_window_is_matches>,
    Call<71, "rendering_window_properties_default", kPool,
         &tova::rendering_window_properties_default>,
    Call<72, "rendering_window_to_display_finder", kPool,
         &tova::rendering_window_to_display_finder>,
    Call<73, "rendering_window_type_default", kPool, &tova::rendering_window_type_default>,
    Call<74, "request_accessibility_permission", kPool, &request_accessibility_permission>,
    Call<75, "resolution_default", kPool, &tova::resolution_default>,
    Call<76, "resolution_from_string", kPool, &tova::resolution_from_string>,
    Call<77, "resolution_to_string_value", kPool, &tova::resolution_to_string_value>,
    Call<78, "run_as_admin", kPool, &run_as_admin>,
    Call<79, "set_display_positions", kPool, &tova::set_display_positions>,
    Call<80, "stored_file_path", kPool, &tova::stored_file_path>,
    Call<81, "vigem_xbox_gamepad_state_default", kPool, &vigem_xbox_gamepad_state_default>>;
// clang-format on

}  // namespace skyloom::api
