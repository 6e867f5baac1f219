/*
 * Checks that the builder panics on a missing setting and that build() first creates, then loads,
 * a resource. The second test runs the same builder twice on one path, so the file left by the
 * first build is what the second one reads.
 */
#include "statekeep/builder.hpp"

#include <gtest/gtest.h>

#include "test_types.hpp"

namespace statekeep {
namespace {

using namespace testing_support;

// Returns a text that matches no expected message when build() does not panic, so the comparison
// in the test fails instead of passing unnoticed.
std::string panic_of(PersistentBuilder<Settings> builder) {
  try {
    (void)builder.build();
  } catch (const platform::Panic& panic) {
    return panic.message();
  }
  return "no panic";
}

TEST(PersistentBuilder, ChecksTheRequiredSettingsInOrder) {
  using B = PersistentBuilder<Settings>;
  // The first three cases lack several settings at once, so the message shows which check runs
  // first: name comes before format, and format before path and default.
  EXPECT_EQ(panic_of(B()), "persistent resource name is not set");
  EXPECT_EQ(panic_of(B().path("x.json").default_value({})), "persistent resource name is not set");
  EXPECT_EQ(panic_of(B().name("n")), "persistent resource format is not set");
  EXPECT_EQ(panic_of(B().name("n").format(StorageFormat::Json).default_value({})),
            "persistent resource path is not set");
  EXPECT_EQ(panic_of(B().name("n").format(StorageFormat::Json).path("x.json")),
            "persistent resource default is not set");
}

TEST(PersistentBuilder, OpensAtTheCanonicalPathOnceTheFileExists) {
  ScratchDir dir;
  ASSERT_TRUE(platform::file_system().get().create_directories(dir / "sub"));
  // The detour through sub makes this path differ from its canonical form. The folder has to exist
  // for the path to resolve.
  std::string path = dir / "sub/../settings.json";
  auto build = [&](Settings default_value) {
    return PersistentBuilder<Settings>()
        .name("first")
        .name("settings")  // the last setting wins
        .format(StorageFormat::JsonPretty)
        .path(path)
        .default_value(std::move(default_value))
        .revertible(true)
        .build();
  };
  LogCapture log;
  auto created = build(Settings{"made", 1, std::nullopt});
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->storage().path, path);  // nothing to resolve yet
  EXPECT_EQ(created->name(), "settings");

  // This default differs from the stored value, so finding "made" below proves that the file won.
  auto loaded = build(Settings{});
  ASSERT_TRUE(loaded) << loaded.error().text();
  std::string canonical = platform::file_system().get().canonical_path(path).value();
  EXPECT_NE(canonical, path);
  EXPECT_EQ(loaded->storage().path, canonical);
  EXPECT_EQ(loaded->get(), (Settings{"made", 1, std::nullopt}));  // loaded by default
  // The first line has the path as given and the second the resolved one, since the file existed
  // only for the second build.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO: saved default settings to " + path,
                                                   "INFO: loaded settings from " + canonical}));
  ASSERT_TRUE(loaded->revert_to_default());  // revertible was set
  // The default is the one given to the second build, not the "made" value that the first build
  // wrote.
  EXPECT_EQ(loaded->get(), Settings{});
}

}  // namespace
}  // namespace statekeep
