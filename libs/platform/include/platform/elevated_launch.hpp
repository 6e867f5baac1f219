#pragma once
// Starting a program with administrator rights through the shell's "runas" verb. On Windows the
// shell asks the user for consent and starts the program without waiting for it; Linux elevates
// nothing, so there every launch fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/facility.hpp"

namespace platform {

inline constexpr int kSwShow = 5;  // SW_SHOW

// The shell as one thin call.
class Shell {
 public:
  virtual ~Shell() = default;
  // ShellExecuteW with no owner window and zero-terminated UTF-16 texts (none is null). Answers
  // the returned value: above 32 means the program was started.
  virtual intptr_t shell_execute(const std::u16string& verb, const std::u16string& file,
                                 const std::u16string& parameters, const std::u16string& directory,
                                 int show) = 0;
};

// The system's shell, or an installed fake.
FacilitySlot<Shell>& shell();

// Starts `file` elevated with the parameters (absent ones are the empty text) in `directory`,
// shown. False when the shell refused, and without asking it when a text holds a NUL: cut
// there, the text would name another program.
[[nodiscard]] bool launch_elevated(std::string_view file,
                                   const std::optional<std::string>& parameters,
                                   std::string_view directory);

}  // namespace platform
