#pragma once
// Fixtures of the common_tova tests: a scratch folder, known folders inside it, and a console
// that keeps the printed lines.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/testing/capturing_console.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace tova::testing_support {

using platform::testing_support::ScratchDir;

// Roaming and local application data as two folders of a scratch folder; installed while alive.
class FakeKnownFolders final : public platform::KnownFolders {
 public:
  explicit FakeKnownFolders(const ScratchDir& dir)
      : roaming_(dir / "Roaming"), local_(dir / "Local") {
    platform::known_folders().install(this);
  }
  ~FakeKnownFolders() override { platform::known_folders().install(nullptr); }

  std::optional<platform::FolderPath> path(platform::KnownFolder folder,
                                           platform::FolderCheck check) override {
    checks.push_back(check);
    if (missing) return std::nullopt;
    return platform::FolderPath{folder == platform::KnownFolder::RoamingAppData ? roaming_ : local_,
                                unicode};
  }
  const std::string& roaming() const { return roaming_; }
  const std::string& local() const { return local_; }

  bool missing = false;
  bool unicode = true;
  std::vector<platform::FolderCheck> checks;  // of every lookup, in order

 private:
  std::string roaming_, local_;
};

using platform::testing_support::CapturingConsole;

inline std::string read_text(const std::string& path) {
  auto text = platform::file_system().get().read_file(path);
  EXPECT_TRUE(text) << path << ": " << (text ? "" : text.error().text());
  return text ? *text : std::string();
}

}  // namespace tova::testing_support
