#pragma once
// The binary messenger over the embedding's C messenger: one C callback per channel, forwarding
// to the channel's handler, and replies sent through the embedding's response handles.

#include <flutter_messenger.h>

#include <map>
#include <string>

#include "flutter/binary_messenger.h"

namespace flutter {

// Owned by its PluginRegistrar; used on the UI's platform thread, except the replies it hands
// out, which may be sent from any thread.
class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef core_messenger);
  ~BinaryMessengerImpl() override;

  BinaryMessengerImpl(BinaryMessengerImpl const&) = delete;
  BinaryMessengerImpl& operator=(BinaryMessengerImpl const&) = delete;

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

 private:
  FlutterDesktopMessengerRef messenger_;
  // The embedding holds a pointer to each handler as its callback's user data: a map keeps
  // them at fixed addresses while other channels come and go.
  std::map<std::string, BinaryMessageHandler> handlers_;
};

}  // namespace flutter
