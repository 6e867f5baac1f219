// The retain and release entry points of the eight opaque types. They cannot report a failure:
// an id the registry does not hold, or a count at its maximum, leaves everything as it was.

#include "bridge/guard.hpp"
#include "bridge/opaque.hpp"
#include "skyloom_core.h"

using skyloom::bridge::guarded;
using skyloom::bridge::opaque_registry;
using skyloom::bridge::OpaqueKind;

#define SKY_OPAQUE_EXPORTS(Kind)                                                              \
  SKY_EXPORT void opaque_retain_##Kind(uint64_t id) {                                         \
    guarded("opaque_retain_" #Kind, [&] { opaque_registry(OpaqueKind::Kind).retain(id); });   \
  }                                                                                           \
  SKY_EXPORT void opaque_release_##Kind(uint64_t id) {                                        \
    guarded("opaque_release_" #Kind, [&] { opaque_registry(OpaqueKind::Kind).release(id); }); \
  }

extern "C" {
SKY_OPAQUE_EXPORTS(GlassesService)
SKY_OPAQUE_EXPORTS(FramegrabService)
SKY_OPAQUE_EXPORTS(SocketService)
SKY_OPAQUE_EXPORTS(VigemService)
SKY_OPAQUE_EXPORTS(VirtualDisplay)
SKY_OPAQUE_EXPORTS(ImuConfigPersistent)
SKY_OPAQUE_EXPORTS(ArSpaceDisplaySetupManager)
SKY_OPAQUE_EXPORTS(ArDisplaySetupState)
}  // extern "C"
