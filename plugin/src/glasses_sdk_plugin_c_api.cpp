/*
 * Turns the embedding's C registrar into its C++ wrapper and registers the plugin on that. An
 * exception ends as a line on stderr, so the call itself gives its caller no sign that
 * registration failed.
 */
#include "glasses_sdk_plugin/glasses_sdk_plugin_c_api.h"

#include <flutter/plugin_registrar_windows.h>

#include <exception>
#include <iostream>

#include "glasses_sdk_plugin.hpp"

void GlassesSdkPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // Called by the UI application: nothing may be thrown back into it.
  try {
    glasses_sdk::GlassesSdkPlugin::RegisterWithRegistrar(
        flutter::PluginRegistrarManager::GetInstance()
            ->GetRegistrar<flutter::PluginRegistrarWindows>(registrar));
  } catch (const std::exception& e) {
    std::cerr << "glasses_sdk_plugin: registration failed: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "glasses_sdk_plugin: registration failed\n";
  }
}
