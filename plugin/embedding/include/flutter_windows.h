#ifndef FLUTTER_WINDOWS_H_
#define FLUTTER_WINDOWS_H_
// The Windows embedding's C interface, as far as plugins of this application use it.

#include "flutter_export.h"
#include "flutter_messenger.h"
#include "flutter_plugin_registrar.h"

#endif  // FLUTTER_WINDOWS_H_
