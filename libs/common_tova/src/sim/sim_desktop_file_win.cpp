#include "common_tova/sim_desktop_file.hpp"

namespace tova {

// Windows has the real displays; there is no desktop file to read.
void use_sim_desktop_file() {}

}  // namespace tova
