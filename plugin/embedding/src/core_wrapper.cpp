// The wrapper classes that sit directly on the embedding's C functions.

#include <flutter_messenger.h>
#include <flutter_plugin_registrar.h>

#include <exception>
#include <iostream>
#include <memory>

#include "binary_messenger_impl.h"
#include "flutter/engine_method_result.h"
#include "flutter/plugin_registrar.h"

namespace flutter {

namespace {

// Called by the embedding for each message on a channel with a handler. It is a C callback:
// nothing may be thrown through it.
void ForwardToHandler(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                      void* user_data) {
  try {
    const FlutterDesktopMessageResponseHandle* response_handle = message->response_handle;
    // The reply may outlive this call and even the engine: it keeps the messenger object alive
    // and checks under the messenger's lock that the engine still takes responses.
    std::shared_ptr<FlutterDesktopMessenger> shared_messenger(
        ::FlutterDesktopMessengerAddRef(messenger), &::FlutterDesktopMessengerRelease);
    BinaryReply reply = [shared_messenger, response_handle](const uint8_t* data,
                                                            size_t data_size) mutable {
      FlutterDesktopMessengerRef locked = ::FlutterDesktopMessengerLock(shared_messenger.get());
      if (!response_handle) {
        std::cerr << "A message was answered twice; the second answer is dropped\n";
      } else if (::FlutterDesktopMessengerIsAvailable(locked)) {
        ::FlutterDesktopMessengerSendResponse(locked, response_handle, data, data_size);
      }
      // The engine has freed the handle, or is gone with it.
      response_handle = nullptr;
      ::FlutterDesktopMessengerUnlock(locked);
    };
    // A copy: the handler may replace or remove itself on its channel while it runs.
    BinaryMessageHandler handler = *static_cast<const BinaryMessageHandler*>(user_data);
    handler(message->message, message->message_size, std::move(reply));
  } catch (const std::exception& e) {
    std::cerr << "Message handler failed on channel " << message->channel << ": " << e.what()
              << '\n';
  } catch (...) {
    std::cerr << "Message handler failed on channel " << message->channel << '\n';
  }
}

}  // namespace

BinaryMessengerImpl::BinaryMessengerImpl(FlutterDesktopMessengerRef core_messenger)
    : messenger_(core_messenger) {}

BinaryMessengerImpl::~BinaryMessengerImpl() = default;

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel,
                                            BinaryMessageHandler handler) {
  if (!handler) {
    handlers_.erase(channel);
    ::FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    return;
  }
  // Replace in place, so the address the embedding holds stays valid throughout.
  BinaryMessageHandler& slot = handlers_[channel];
  slot = std::move(handler);
  ::FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), ForwardToHandler, &slot);
}

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar)
    : registrar_(core_registrar),
      messenger_(std::make_unique<BinaryMessengerImpl>(
          ::FlutterDesktopPluginRegistrarGetMessenger(core_registrar))) {}

PluginRegistrar::~PluginRegistrar() {
  // Plugins may still use the messenger while they are destroyed.
  ClearPlugins();
  messenger_.reset();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.insert(std::move(plugin));
}

void PluginRegistrar::ClearPlugins() { plugins_.clear(); }

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  // Never destroyed: the embedding may report registrars destroyed during exit.
  static PluginRegistrarManager* const instance = new PluginRegistrarManager();
  return instance;
}

void PluginRegistrarManager::OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar) {
  GetInstance()->registrars_.erase(registrar);
}

namespace internal {

ReplyManager::ReplyManager(BinaryReply reply_handler) : reply_handler_(std::move(reply_handler)) {}

ReplyManager::~ReplyManager() {
  if (reply_handler_) std::cerr << "A method call was dropped without an answer\n";
}

void ReplyManager::SendResponseData(const std::vector<uint8_t>* data) {
  if (!reply_handler_) {
    std::cerr << "A method call may be answered only once; the later answer is dropped\n";
    return;
  }
  BinaryReply reply = std::move(reply_handler_);
  reply_handler_ = nullptr;
  if (data)
    reply(data->data(), data->size());
  else
    reply(nullptr, 0);
}

}  // namespace internal

}  // namespace flutter
