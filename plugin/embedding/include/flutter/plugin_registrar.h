#ifndef FLUTTER_PLUGIN_REGISTRAR_WRAPPER_H_
#define FLUTTER_PLUGIN_REGISTRAR_WRAPPER_H_
// The object-oriented side of the embedding's plugin registrar: the messenger, the plugins it
// owns, and the process-wide manager that maps registrar handles to these objects.

#include <flutter_plugin_registrar.h>

#include <map>
#include <memory>
#include <set>

#include "binary_messenger.h"

namespace flutter {

// Base of every plugin; the registrar owns its plugins and destroys them with itself.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  // `core_registrar` is the embedding's handle; it outlives this object, which the manager
  // destroys when the embedding reports the handle's destruction.
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar);
  virtual ~PluginRegistrar();

  PluginRegistrar(PluginRegistrar const&) = delete;
  PluginRegistrar& operator=(PluginRegistrar const&) = delete;

  BinaryMessenger* messenger() { return messenger_.get(); }

  // Takes ownership: the plugin lives as long as the registrar.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

  // Destroys the plugins while the messenger still exists.
  void ClearPlugins();

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessenger> messenger_;
  std::set<std::unique_ptr<Plugin>> plugins_;
};

// One wrapper object per registrar handle, created on first request and destroyed when the
// embedding destroys the registrar. Used on the UI's platform thread only.
class PluginRegistrarManager {
 public:
  static PluginRegistrarManager* GetInstance();

  PluginRegistrarManager(PluginRegistrarManager const&) = delete;
  PluginRegistrarManager& operator=(PluginRegistrarManager const&) = delete;

  template <class T>
  T* GetRegistrar(FlutterDesktopPluginRegistrarRef registrar_ref) {
    auto found = registrars_.find(registrar_ref);
    if (found == registrars_.end()) {
      found = registrars_.emplace(registrar_ref, std::make_unique<T>(registrar_ref)).first;
      ::FlutterDesktopPluginRegistrarSetDestructionHandler(registrar_ref, OnRegistrarDestroyed);
    }
    return static_cast<T*>(found->second.get());
  }

  // Destroys every wrapper; for tests.
  void Reset() { registrars_.clear(); }

 private:
  PluginRegistrarManager() = default;

  static void OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar);

  std::map<FlutterDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace flutter

#endif  // FLUTTER_PLUGIN_REGISTRAR_WRAPPER_H_
