#ifndef FLUTTER_STAND_IN_H_
#define FLUTTER_STAND_IN_H_
// Test stand-in of the embedding's engine side. Besides the embedding's own C functions, the
// stand-in library exports these controls, with which a test plays the engine: it creates and
// destroys plugin registrars and delivers messages to the handlers plugins registered.
// It also counts misuse of the embedding's functions (stale messengers, unknown or repeated
// response handles, responses after the engine is gone), which a correct client never causes.

#include <flutter_plugin_registrar.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef void (*FlutterStandInReply)(const uint8_t* data, size_t size, void* user_data);

FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef FlutterStandInCreateRegistrar(void);

// Runs the registrar's destruction handler, then shuts its messenger down as the engine does on
// exit: handlers are dropped, unanswered messages are discarded, replies are no longer taken.
FLUTTER_EXPORT void FlutterStandInDestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar);

// Delivers a message to the channel's handler; `reply` gets the response whenever it is sent.
// False when the channel has no handler.
FLUTTER_EXPORT bool FlutterStandInSendMessage(FlutterDesktopPluginRegistrarRef registrar,
                                              const char* channel, const uint8_t* message,
                                              size_t message_size, FlutterStandInReply reply,
                                              void* user_data);

FLUTTER_EXPORT size_t FlutterStandInHandlerCount(FlutterDesktopPluginRegistrarRef registrar);
FLUTTER_EXPORT size_t FlutterStandInPendingResponses(void);
FLUTTER_EXPORT size_t FlutterStandInLiveMessengers(void);
FLUTTER_EXPORT size_t FlutterStandInMisuseCount(void);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // FLUTTER_STAND_IN_H_
