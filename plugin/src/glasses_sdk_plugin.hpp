#pragma once
// The plugin behind the "glasses_sdk" method channel, which tells the UI the Windows version.

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/plugin_registrar_windows.h>

#include <memory>

namespace glasses_sdk {

// Stateless. One instance per registration, owned by the registrar it was added to; called on
// the UI application's platform thread.
class GlassesSdkPlugin : public flutter::Plugin {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  GlassesSdkPlugin();
  ~GlassesSdkPlugin() override;

  GlassesSdkPlugin(const GlassesSdkPlugin&) = delete;
  GlassesSdkPlugin& operator=(const GlassesSdkPlugin&) = delete;

  // Answers one call of the channel; the call's arguments are never read.
  void HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& method_call,
                        std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);
};

}  // namespace glasses_sdk
