/*
 * Turns a simulated desktop into JSON text and back, and edits the copy kept in a file as one
 * locked read, change and write. The json_record() overloads pair each JSON key with a member, and
 * the same pairs serve both writing and reading. update_sim_desktop_file() joins the parts: it
 * locks, loads the desktop or starts from a default one, hands it to the caller's function, and
 * writes the result back if that function asks for it. Failures there are thrown as Panic, while
 * sim_desktop_from_json() hands its error back as text.
 */
#include "platform/sim_desktop_file.hpp"

#include <fmt/format.h>
#include <json/codec.hpp>

#include "platform/error.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"

namespace platform {

// JSON forms of the simulated desktop, found by argument-dependent lookup.
constexpr auto json_record(json::Tag<SimMode>) {
  // The quoted keys are the file format and stand apart from the C++ names: renaming a member
  // leaves existing files readable, while renaming a key does not.
  return json::record("struct SimMode", json::field_or_default("width", &SimMode::width),
                      json::field_or_default("height", &SimMode::height),
                      json::field_or_default("frequency", &SimMode::frequency));
}

// Like the other overloads, this one has to stay directly in namespace platform.
// Argument-dependent lookup reaches that namespace through the type inside json::Tag, and it would
// not look into the unnamed namespace further down.
constexpr auto json_record(json::Tag<AdapterId>) {
  return json::record("struct AdapterId", json::field_or_default("low", &AdapterId::low),
                      json::field_or_default("high", &AdapterId::high));
}

constexpr auto json_record(json::Tag<DisplayMode>) {
  using M = DisplayMode;
  return json::record("struct DisplayMode", json::field_or_default("fields", &M::fields),
                      json::field_or_default("x", &M::x), json::field_or_default("y", &M::y),
                      json::field_or_default("orientation", &M::orientation),
                      json::field_or_default("fixed_output", &M::fixed_output),
                      json::field_or_default("bits_per_pel", &M::bits_per_pel),
                      json::field_or_default("width", &M::width),
                      json::field_or_default("height", &M::height),
                      json::field_or_default("display_flags", &M::display_flags),
                      json::field_or_default("frequency", &M::frequency));
}

constexpr auto json_record(json::Tag<SimDisplay>) {
  using D = SimDisplay;
  return json::record(
      "struct SimDisplay", json::field_or_default("device", &D::device),
      json::field_or_default("adapter_string", &D::adapter_string),
      json::field_or_default("monitor_string", &D::monitor_string),
      json::field_or_default("attached", &D::attached),
      json::field_or_default("handle", &D::handle), json::field_or_default("primary", &D::primary),
      json::field_or_default("x", &D::x), json::field_or_default("y", &D::y),
      json::field_or_default("width", &D::width), json::field_or_default("height", &D::height),
      json::field_or_default("orientation", &D::orientation),
      json::field_or_default("frequency", &D::frequency),
      json::field_or_default("bits_per_pel", &D::bits_per_pel),
      json::field_or_default("modes", &D::modes), json::field_or_default("dpi", &D::dpi),
      json::field_or_default("horz_res", &D::horz_res),
      json::field_or_default("desktop_horz_res", &D::desktop_horz_res),
      json::field_or_default("horz_size_mm", &D::horz_size_mm),
      json::field_or_default("vert_size_mm", &D::vert_size_mm),
      json::field_or_default("in_display_config", &D::in_display_config),
      json::field_or_default("adapter", &D::adapter),
      json::field_or_default("source_id", &D::source_id),
      json::field_or_default("target_id", &D::target_id),
      json::field_or_default("friendly_name", &D::friendly_name),
      json::field_or_default("fail_monitor_info", &D::fail_monitor_info),
      json::field_or_default("fail_settings", &D::fail_settings),
      json::field_or_default("fail_device_context", &D::fail_device_context),
      json::field_or_default("fail_dpi", &D::fail_dpi),
      json::field_or_default("fail_source_name", &D::fail_source_name),
      json::field_or_default("fail_target_name", &D::fail_target_name),
      json::field_or_default("change_result", &D::change_result));
}

constexpr auto json_record(json::Tag<SimStagedChange>) {
  return json::record("struct SimStagedChange",
                      json::field_or_default("device", &SimStagedChange::device),
                      json::field_or_default("mode", &SimStagedChange::mode));
}

constexpr auto json_record(json::Tag<SimModeChange>) {
  using C = SimModeChange;
  return json::record(
      "struct SimModeChange", json::field_or_default("ansi", &C::ansi),
      json::field_or_default("device", &C::device), json::field_or_default("mode", &C::mode),
      json::field_or_default("flags", &C::flags), json::field_or_default("result", &C::result));
}

// The root of the document: update_sim_desktop_file() reads and writes one of these per file.
// State that must survive from one update to the next needs an entry here, since what is not
// listed is not written.
constexpr auto json_record(json::Tag<SimDesktop>) {
  using S = SimDesktop;
  return json::record("struct SimDesktop", json::field_or_default("displays", &S::displays),
                      json::field_or_default("fail_enum_monitors", &S::fail_enum_monitors),
                      json::field_or_default("fail_display_config", &S::fail_display_config),
                      json::field_or_default("display_config_races", &S::display_config_races),
                      json::field_or_default("dpi_awareness", &S::dpi_awareness),
                      json::field_or_default("apply_result", &S::apply_result),
                      json::field_or_default("staged", &S::staged),
                      json::field_or_default("journal", &S::journal));
}

namespace {

// Throws in every case, and [[noreturn]] tells the compiler so: callers go on to use the value
// they have just tested without an else branch. With what = "lock" the message reads "simulated
// desktop <path>: cannot lock: <reason>".
[[noreturn]] void fail(std::string_view what, const std::string& path, const IoError& error) {
  throw Panic(fmt::format("simulated desktop {}: cannot {}: {}", path, what, error.text()));
}

}  // namespace

std::string sim_desktop_to_json(const SimDesktop& desktop) {
  return json::to_text(desktop, json::Layout::Pretty);
}

// The codec's error is flattened to its text, so a caller can put the file's path in front of it
// without knowing the codec's error type.
tl::expected<SimDesktop, std::string> sim_desktop_from_json(std::string_view text) {
  auto desktop = json::from_text<SimDesktop>(text);
  if (!desktop) return tl::unexpected(desktop.error().text());
  // *desktop is an lvalue, so without the move the whole desktop would be copied into the result.
  return std::move(*desktop);
}

// The function passed in runs while the lock is held and edits the desktop in place. It returns
// true to have the desktop written and false to leave the file as it is. An exception from it also
// skips the write.
void update_sim_desktop_file(const std::string& path,
                             const std::function<bool(SimDesktop&)>& change) {
  // The lock has a name of its own, "desk.json.lock" for "desk.json", so it does not depend on the
  // data file, which may not exist yet.
  const std::string lock_path = path + ".lock";
  // Stays in scope until the function returns, so that reading, changing and writing form one
  // step. Taking it after the read would let two updates start from the same text, and the later
  // write would drop the earlier change.
  auto lock = lock_file(lock_path);
  if (!lock) fail("lock", lock_path, lock.error());

  FileSystem& fs = file_system().get();
  // Keeps its default value when the file is missing; the first update that returns true then
  // creates the file's content.
  SimDesktop desktop;
  if (auto text = fs.read_file(path)) {
    auto read = sim_desktop_from_json(*text);
    // Unreadable JSON stops the update. Going on with a default desktop would let the write below
    // replace the text that is there.
    if (!read) throw Panic(fmt::format("simulated desktop {}: {}", path, read.error()));
    desktop = std::move(*read);
  } else if (!fs.is_not_found(text.error())) {
    // Only "not found" counts as a fresh start; another read error says nothing about the content,
    // so nothing may be written over it.
    fail("read", path, text.error());
  }
  // On false the file is not touched, and a missing one is not created either.
  if (!change(desktop)) return;
  if (auto written = replace_file(path, sim_desktop_to_json(desktop)); !written)
    fail("replace", path, written.error().error);
}

}  // namespace platform
