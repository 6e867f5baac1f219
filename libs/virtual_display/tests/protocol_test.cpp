/*
 * Pins the byte format spoken with the driver: requests are written as compact JSON closed by a
 * 0x04 byte, and answers arrive in the same framing. Requests are compared byte for byte, while
 * answers are parsed from single texts that have already lost their end byte. The splitter that
 * cuts a byte stream into such texts is checked by itself, on a fixed stream cut in many ways and
 * on a message that outgrows its cap. The tests share nothing but constants, so their order does
 * not matter.
 */
#include "virtual_display/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "virtual_display/commands.hpp"

namespace vdisplay {
namespace {

// The name carries quotes and the end byte itself, so one monitor exercises both kinds of JSON
// escape.
const DriverMonitor kMonitor{2, "Glasses \"L\"\x04", true, {{1024, 768, {75}}}};

TEST(DriverRequests, AreCompactJsonEndedByOneByte) {
  const struct {
    const char* what;
    DriverRequest request;
    // The whole wire text including its end byte, so a missing or doubled 0x04 fails the
    // comparison.
    std::string bytes;
  } cases[] = {
      {"state", StateRequest{}, std::string("\"State\"\x04", 8)},
      {"remove all", RemoveAllRequest{}, "\"RemoveAll\"\x04"},
      {"remove", RemoveRequest{{2, 3}}, "{\"Remove\":[2,3]}\x04"},
      {"empty notify", NotifyRequest{}, "{\"Notify\":[]}\x04"},
      // A 0x04 inside a name is escaped, so it cannot end the message early.
      {"notify", NotifyRequest{{kMonitor, DriverMonitor{3, std::nullopt, false, {}}}},
       "{\"Notify\":[{\"id\":2,\"name\":\"Glasses \\\"L\\\"\\u0004\",\"enabled\":true,"
       "\"modes\":[{\"width\":1024,\"height\":768,\"refresh_rates\":[75]}]},"
       "{\"id\":3,\"name\":null,\"enabled\":false,\"modes\":[]}]}\x04"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_bytes(c.request), c.bytes) << c.what;
}

// The mode table is pinned by its total length and its first and last entries, so a changed length
// is noticed without repeating the whole text here.
TEST(DriverRequests, SupportedModesHaveTheirKnownForm) {
  std::string notify =
      request_json(NotifyRequest{{DriverMonitor{2, "x", true, supported_modes()}}});
  // Skips the eight characters of the "modes" key with its quotes and colon, which leaves start on
  // the opening bracket of the array.
  size_t start = notify.find("\"modes\":") + 8;
  // The last three characters close the monitor, the monitor list and the request; cutting them
  // leaves the bare mode array.
  std::string modes = notify.substr(start, notify.size() - start - 3);
  EXPECT_EQ(modes.size(), 1578u);
  EXPECT_TRUE(
      modes.starts_with("[{\"width\":4096,\"height\":2160,\"refresh_rates\":[24,30,60,144,240]},"))
      << modes;
  EXPECT_TRUE(modes.ends_with("{\"width\":1280,\"height\":720,\"refresh_rates\":[60,144,240]}]"))
      << modes;
}

// A record without a name is read with an empty optional, but a missing enabled flag, a repeated
// id or an id of 4294967296, one more than 32 bits hold, rejects the message.
TEST(DriverMessages, AreStateRepliesOrChangedEventsAndNothingElse) {
  const std::vector<DriverMonitor> one = {DriverMonitor{4, "a", true, {{800, 600, {60}}}}};
  const struct {
    const char* text;
    // Empty means the text is refused as a whole, with no partly read list handed out.
    std::optional<DriverMessage> expected;
  } cases[] = {
      {R"({"State":[]})", StateReply{}},
      {R"({"Changed":[]})", ChangedEvent{}},
      {R"({"State":[{"id":4,"name":"a","enabled":true,"modes":[{"width":800,"height":600,"refresh_rates":[60]}]}]})",
       StateReply{one}},
      // Keys in any order, unknown keys passed over, the record's array form.
      {R"({"State":[{"modes":[{"refresh_rates":[60],"height":600,"width":800,"x":1}],"enabled":true,"name":"a","id":4,"extra":null}]})",
       StateReply{one}},
      {R"({"Changed":[[4,"a",true,[[800,600,[60]]]]]})", ChangedEvent{one}},
      {R"( {"State":[{"id":4,"enabled":false,"modes":[]}]} )",
       StateReply{{DriverMonitor{4, std::nullopt, false, {}}}}},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"("State")", std::nullopt},
      {R"({"Other":[]})", std::nullopt},
      {R"({"State":[],"Changed":[]})", std::nullopt},
      {R"({"State":{}})", std::nullopt},
      {R"({"State":[{"id":-1,"name":"a","enabled":true,"modes":[]}]})", std::nullopt},
      {R"({"State":[{"id":4294967296,"name":"a","enabled":true,"modes":[]}]})", std::nullopt},
      {R"({"State":[{"id":1.5,"name":"a","enabled":true,"modes":[]}]})", std::nullopt},
      {R"({"State":[{"id":4,"id":5,"name":"a","enabled":true,"modes":[]}]})", std::nullopt},
      {R"({"State":[{"id":4,"name":"a","modes":[]}]})", std::nullopt},
      {"{\"State\":[{\"id\":4,\"name\":\"\xff\",\"enabled\":true,\"modes\":[]}]}", std::nullopt},
      {R"({"State":[]} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_driver_message(c.text);
    // Stops the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (!parsed) continue;
    // Replies and events carry the same kind of list, so the variant index is what tells them
    // apart.
    ASSERT_EQ(parsed->index(), c.expected->index()) << c.text;
    auto monitors = [](const DriverMessage& m) {
      return std::visit([](const auto& v) { return v.monitors; }, m);
    };
    EXPECT_EQ(monitors(*parsed), monitors(*c.expected)) << c.text;
  }
}

// Three messages, junk between them and an empty chunk.
const std::string kStream = std::string("{\"State\":[]}\x04junk\x04\x04{\"Changed\":[]}\x04") +
                            "{\"State\":[{\"id\":2,\"name\":\"\xc3\xa9\",\"enabled\":true," +
                            "\"modes\":[]}]}\x04" + "{\"Sta";
// The empty string comes from the two end bytes in a row. The unfinished tail is absent because
// its end byte has not arrived.
const std::vector<std::string> kMessages = {
    "{\"State\":[]}", "junk", "", "{\"Changed\":[]}",
    "{\"State\":[{\"id\":2,\"name\":\"\xc3\xa9\",\"enabled\":true,\"modes\":[]}]}"};

// Takes ascending end offsets into kStream: {3, 10} feeds bytes 0 to 2 and then 3 to 9. Bytes
// after the last cut are not fed, so a complete run has to end with kStream.size().
std::vector<std::string> split_at(const std::vector<size_t>& cuts) {
  MessageSplitter splitter;
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t cut : cuts) {
    splitter.feed(std::string_view(kStream).substr(from, cut - from),
                  [&](std::string_view m) { out.emplace_back(m); });
    from = cut;
  }
  return out;
}

TEST(MessageSplitter, FindsTheSameMessagesInEveryChunking) {
  EXPECT_EQ(split_at({kStream.size()}), kMessages);
  // Every single cut and every pair of cuts.
  for (size_t a = 0; a <= kStream.size(); ++a) {
    EXPECT_EQ(split_at({a, kStream.size()}), kMessages) << a;
    // Starting b at a also feeds an empty chunk between the two cuts; b then moves on by three
    // bytes.
    for (size_t b = a; b <= kStream.size(); b += 3)
      ASSERT_EQ(split_at({a, b, kStream.size()}), kMessages) << a << " " << b;
  }
  // One byte at a time.
  std::vector<size_t> bytes;
  for (size_t i = 1; i <= kStream.size(); ++i) bytes.push_back(i);
  EXPECT_EQ(split_at(bytes), kMessages);
}

TEST(MessageSplitter, DropsAnOversizedMessageUpToItsEnd) {
  MessageSplitter splitter(16);
  std::vector<std::string> out;
  auto feed = [&](std::string_view bytes) {
    splitter.feed(bytes, [&](std::string_view m) { out.emplace_back(m); });
  };
  feed("0123456789");
  feed("0123456789");  // past the cap: dropped from here on
  // Ten and ten bytes make 20, over the cap of 16, and the message is counted at once, before its
  // end byte is seen.
  EXPECT_EQ(splitter.dropped(), 1u);
  feed(std::string(1000, 'x'));
  // The end byte after tail closes the dropped message, so ok is the first text delivered.
  feed(std::string("tail\x04ok\x04", 8));
  feed(std::string(16, 'y') + "\x04");  // exactly at the cap still passes
  EXPECT_EQ(out, (std::vector<std::string>{"ok", std::string(16, 'y')}));
  // The thousand further bytes belonged to the message already counted, so the count stays at one.
  EXPECT_EQ(splitter.dropped(), 1u);
}

}  // namespace
}  // namespace vdisplay
