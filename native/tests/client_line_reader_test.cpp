// The companion reader's line cutting, without a socket: which pieces are read, when, and what is
// reported.

#include "api/services/client_line_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/services/socket_service_messages.hpp"

namespace skyloom::api {
namespace {

// Reads pieces as the service does; notes the messages and the reports.
struct Recorder {
  // Stores the text as it was handed over, so the tables can tell whether a carriage return was
  // still on the piece: the boundary case expects its first message to end in "\r".
  bool piece(std::string_view text, bool quiet) {
    ClientMessage message;
    if (client_message_read_json(text, message)) {
      messages.emplace_back(text);
      return true;
    }
    // A quiet failure leaves no trace here, so a report in a table means the reader passed quiet
    // as false for that piece.
    if (!quiet) reports.emplace_back(text);
    return false;
  }
  // Goes into the same list as the rejected texts, so the order of both kinds of report is
  // compared as well.
  void overlong() { reports.emplace_back("overlong"); }
  std::vector<std::string> messages;
  std::vector<std::string> reports;
};

struct Case {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> messages;
  std::vector<std::string> reports;
};

TEST(ClientLineReader, CutsReadsIntoPieces) {
  // 32 bytes of opening, 100 of text and 3 of closing make 135, over the cap of 100 used below.
  // Split at 60, the halves are 60 and 75 bytes: each fits alone, so the cap is exceeded only if
  // carried bytes count.
  const std::string big = "{\"GlassesFusionEvent\":{\"Error\":\"" + std::string(100, 'x') + "\"}}";
  const Case cases[] = {
      {"two lines in one read",
       {"{\"Ping\":null}\n\"Pong\"\n"},
       {"{\"Ping\":null}", "\"Pong\""},
       {}},
      {"a read boundary inside a line",
       {"{\"Pi", "ng\":null}\r\n\"Pong\"\n"},
       {"{\"Ping\":null}\r", "\"Pong\""},
       {}},
      {"a tail without its line end is read when it is whole", {"\"Pong\""}, {"\"Pong\""}, {}},
      {"its line end, and blanks before it, in a later read",
       {"\"Pong\"", " \r", "\r\n\"Ping\"\n"},
       {"\"Pong\"", "\"Ping\""},
       {}},
      {"a tail that ends after a quote or a brace is carried",
       {"{\"GlassesFusionEvent\":{\"GlassConnected\":\"abc\"", "}}\n"},
       {"{\"GlassesFusionEvent\":{\"GlassConnected\":\"abc\"}}"},
       {}},
      {"a whole tail that is no message does not swallow the next",
       {"\"ping\"", "\"Pong\"\n"},
       {"\"Pong\""},
       {"\"ping\""}},
      {"a bare name of a variant with data",
       {"\"AddDisplay\"", "{\"AddDisplay\":[1,2]}\n"},
       {"{\"AddDisplay\":[1,2]}"},
       {"\"AddDisplay\""}},
      {"a whole value with garbage after it",
       {"{\"Pong\":null} x", "\"Ping\"\n"},
       {"\"Ping\""},
       {"{\"Pong\":null} x"}},
      {"a tail that cannot become JSON is read at once",
       {"nonsense", "\"Pong\"\n"},
       {"\"Pong\""},
       {"nonsense"}},
      {"a garbage line is reported once",
       {"garb", "age", " more", "\n\"Ping\"\n"},
       {"\"Ping\""},
       {"garb"}},
      {"empty lines are skipped; blank ones are reported",
       {"\n\n \n\"Ping\"\n"},
       {"\"Ping\""},
       {" "}},
      {"a top-level number may grow", {"12", "3\n"}, {}, {"123"}},
      {"a line over the cap is dropped to its line end",
       {big.substr(0, 60), big.substr(60), "\n\"Ping\"\n"},
       {"\"Ping\""},
       {"overlong"}},
      {"a whole line over the cap", {big + "\n\"Ping\"\n"}, {"\"Ping\""}, {"overlong"}},
      {"the cap counts the carried bytes too",
       {big.substr(0, 60), big.substr(60) + "\n\"Ping\"\n"},
       {"\"Ping\""},
       {"overlong"}},
  };
  for (const Case& c : cases) {
    // A fresh reader and recorder for each case, so a tail left open by one, such as "nonsense"
    // without a line end, cannot reach the next.
    ClientLineReader reader(100);
    Recorder recorder;
    // Nothing tells the reader that input has ended, so a tail expected without its line end must
    // come out of feed() itself.
    for (const std::string& read : c.reads) reader.feed(read, recorder);
    EXPECT_EQ(recorder.messages, c.messages) << c.name;
    EXPECT_EQ(recorder.reports, c.reports) << c.name;
  }
}

TEST(ClientLineReader, HoldsOnlyTheUnfinishedLine) {
  // The cap is 1,048,576 bytes and the finished line has 1,000,035, so it fits. A longer loop
  // needs a larger cap, or the line would be dropped as overlong.
  ClientLineReader reader(1 << 20);
  Recorder recorder;
  reader.feed("{\"GlassesFusionEvent\":{\"Error\":\"", recorder);
  for (int i = 0; i < 1000; ++i) reader.feed(std::string(1000, 'y'), recorder);
  // The opening is 32 bytes and ends inside an open JSON string, so nothing can be read yet and
  // all 1,000,032 bytes stay carried.
  EXPECT_EQ(reader.carried(), 32u + 1000u * 1000u);
  reader.feed("\"}}\n", recorder);
  EXPECT_EQ(reader.carried(), 0u);
  ASSERT_EQ(recorder.messages.size(), 1u);
  // The last 3 bytes are the closing quote and two braces; the newline is not part of the message.
  EXPECT_EQ(recorder.messages[0].size(), 32u + 1000u * 1000u + 3u);
}

}  // namespace
}  // namespace skyloom::api
