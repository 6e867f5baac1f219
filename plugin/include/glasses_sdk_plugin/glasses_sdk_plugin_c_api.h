#ifndef FLUTTER_PLUGIN_GLASSES_SDK_PLUGIN_C_API_H_
#define FLUTTER_PLUGIN_GLASSES_SDK_PLUGIN_C_API_H_
// The plugin's entry point, which the UI application calls with the embedding's registrar.

#include <flutter_plugin_registrar.h>

#if defined(FLUTTER_PLUGIN_IMPL)
#if defined(_WIN32)
#define FLUTTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FLUTTER_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
#else
#if defined(_WIN32)
#define FLUTTER_PLUGIN_EXPORT __declspec(dllimport)
#else
#define FLUTTER_PLUGIN_EXPORT
#endif
#endif

#if defined(__cplusplus)
extern "C" {
#endif

FLUTTER_PLUGIN_EXPORT void GlassesSdkPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // FLUTTER_PLUGIN_GLASSES_SDK_PLUGIN_C_API_H_
