#pragma once
// The wire forms that only the API's own rows need: the persisted-resource objects as opaque
// types, the records of the free functions, and fixed texts in results.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/codec.hpp"
#include "api/codec_opaque.hpp"
#include "api/services/framegrab_service.hpp"
#include "api/services/glasses_service.hpp"
#include "api/services/vigem_service.hpp"
#include "api/skyloom.hpp"
#include "bridge/opaque.hpp"
#include "common_tova/storage_manager.hpp"

namespace vdisplay {
class VirtualDisplay;  // virtual_display/virtual_display.hpp; its coroutines stay out of the
                       // codec's users
}  // namespace vdisplay

namespace skyloom::api {
// Declared only: the service's header brings the async runtime, which the codec (and the fuzz
// target that builds it alone) does without.
class SocketService;
}  // namespace skyloom::api

namespace skyloom::bridge {

SKY_OPAQUE_TYPE(api::GlassesService, GlassesService);
SKY_OPAQUE_TYPE(tova::ImuConfigPersistent, ImuConfigPersistent);
SKY_OPAQUE_TYPE(tova::ArSpaceDisplaySetupManager, ArSpaceDisplaySetupManager);
SKY_OPAQUE_TYPE(api::VigemService, VigemService);
SKY_OPAQUE_TYPE(api::FramegrabService, FramegrabService);
SKY_OPAQUE_TYPE(api::SocketService, SocketService);
SKY_OPAQUE_TYPE(vdisplay::VirtualDisplay, VirtualDisplay);

// A fixed text in a result (the text forms of Fps and Resolution); never decoded.
template <>
struct Wire<std::string_view> {
  static void encode(WireWriter& w, std::string_view v) { w.write_string(v); }
};

// The setups as get_all_setups answers them: entries of a name and fresh handles of its states.
template <>
struct Wire<std::map<std::string, std::vector<tova::ArDisplaySetupState>>> {
  using Setups = std::map<std::string, std::vector<tova::ArDisplaySetupState>>;
  static void encode(WireWriter& w, const Setups& setups) {
    WireMap<Setups, std::string, std::vector<tova::ArDisplaySetupState>>::encode(w, setups);
  }
};

}  // namespace skyloom::bridge
