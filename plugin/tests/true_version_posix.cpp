#include "true_version.hpp"

namespace glasses_sdk::testing {

std::string expected_version_text(bool) {
  return "Windows ";  // no Windows here: no version test holds
}

}  // namespace glasses_sdk::testing
