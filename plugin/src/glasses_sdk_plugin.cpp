#include "glasses_sdk_plugin.hpp"

#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>

#include <string>

#include "windows_version.hpp"

namespace glasses_sdk {

void GlassesSdkPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  // The channel object is only a handle: the handler stays with the messenger after it is gone.
  auto channel = std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(
      registrar->messenger(), "glasses_sdk", &flutter::StandardMethodCodec::GetInstance());

  auto plugin = std::make_unique<GlassesSdkPlugin>();

  // The registrar owns the plugin and is destroyed only after the engine stops delivering
  // calls, so the plain pointer outlives every call.
  channel->SetMethodCallHandler([plugin_pointer = plugin.get()](const auto& call, auto result) {
    plugin_pointer->HandleMethodCall(call, std::move(result));
  });

  registrar->AddPlugin(std::move(plugin));
}

GlassesSdkPlugin::GlassesSdkPlugin() = default;

GlassesSdkPlugin::~GlassesSdkPlugin() = default;

void GlassesSdkPlugin::HandleMethodCall(
    const flutter::MethodCall<flutter::EncodableValue>& method_call,
    std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  if (method_call.method_name() == "getPlatformVersion") {
    result->Success(flutter::EncodableValue(platform_version_text(version_check())));
  } else {
    result->NotImplemented();
  }
}

}  // namespace glasses_sdk
