// storage.yml's text: the writer of its one form, and a reader of what editors and people write
// of it. Pure: no file and no system call, so that the fuzz build takes it with the UTF-8 check
// alone.

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/utf.hpp"
#include "virtual_display/storage.hpp"

namespace vdisplay {
namespace {

// Deeper nesting (in keys beside `displays`) is refused rather than followed.
constexpr int kMaxDepth = 100;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_flow_indicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// A YAML value of the subset read here. Scalars are plain (unquoted) texts.
struct Node {
  enum class Kind { Null, Scalar, Map, Seq } kind = Kind::Null;
  std::string scalar;
  std::vector<Node> keys, values;  // of a map, in order; a sequence uses `values`
};

// A number as the YAML 1.1 integer forms read it for an unsigned 32-bit value: an optional '+',
// then hexadecimal after "0x", octal after a leading 0, decimal otherwise.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
  }
  if (s.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Reads one document of block and flow mappings and sequences of plain scalars, with comments,
// blank lines and CRLF line ends. Everything else (quotes, anchors, tags, block scalars, plain
// scalars over several lines, tabs in the indentation) fails the whole text.
class Parser {
 public:
  explicit Parser(std::string_view text) {
    // yaml-cpp reads bytes that are not UTF-8 into the characters after them.
    if (!platform::is_valid_utf8(text)) failed_ = true;
    // Control characters (but tab and line ends) make no text a person writes.
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      bool line_end = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
      if ((c < 0x20 && c != '\t' && !line_end) || c == 0x7F) failed_ = true;
    }
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
      text.remove_prefix(kByteOrderMark.size());
    while (true) {
      size_t eol = text.find('\n');
      std::string_view line = text.substr(0, eol);
      if (eol != std::string_view::npos && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      lines_.push_back(line);
      if (eol == std::string_view::npos) break;
      text.remove_prefix(eol + 1);
    }
  }

  std::optional<Node> document() {
    if (!next_content_line()) return std::nullopt;
    if (at_marker("---")) {
      col_ = 3;
      skip_blanks();
      if (ends_line()) {
        if (!next_content_line() || at_marker("---") || at_marker("...")) return std::nullopt;
      } else if (peek() != '{' && peek() != '[') {
        return std::nullopt;  // only a flow node may share the marker's line
      }
    }
    if (failed_) return std::nullopt;
    size_t indent = col_ == 0 ? indent_of(line_) : col_;
    if (failed_) return std::nullopt;
    col_ = indent;
    Node root = node_at(indent, -1);
    if (failed_) return std::nullopt;
    // The document ends here: at the end of the text, or at a marker with nothing after it (what
    // follows would be read ahead, and the documents after the first are not taken).
    if (line_ < lines_.size()) {
      if (!at_any_marker()) return std::nullopt;
      col_ = 3;
      if (!ends_line() || next_content_line()) return std::nullopt;
    }
    return root;
  }

 private:
  char peek() const { return col_ < line().size() ? line()[col_] : '\0'; }
  char peek_at(size_t i) const { return i < line().size() ? line()[i] : '\0'; }
  std::string_view line() const { return line_ < lines_.size() ? lines_[line_] : ""; }
  void skip_blanks() {
    while (is_blank(peek())) ++col_;
  }
  // Only blanks, then nothing or a comment, to the end of the line.
  // yaml-cpp also takes a '#' right after a flow indicator for a comment.
  bool ends_line() {
    skip_blanks();
    if (col_ >= line().size()) return true;
    if (peek() != '#') return false;
    return col_ == 0 || is_blank(line()[col_ - 1]) || is_flow_indicator(line()[col_ - 1]);
  }
  bool is_content_line(size_t i) {
    std::string_view l = lines_[i];
    size_t j = 0;
    while (j < l.size() && is_blank(l[j])) ++j;
    // yaml-cpp refuses a tab before a comment line's '#', and at times on a blank line.
    if ((j == l.size() || l[j] == '#') && l.substr(0, j).find('\t') != std::string_view::npos)
      failed_ = true;
    return j < l.size() && l[j] != '#';
  }
  // Moves to the start of the next line with content (the current one when col_ is 0 and it has
  // some); false at the end of the text.
  bool next_content_line() {
    if (col_ != 0) ++line_;
    col_ = 0;
    while (line_ < lines_.size() && !is_content_line(line_)) ++line_;
    return line_ < lines_.size();
  }
  // The spaces before the line's content; a tab among them is not YAML.
  size_t indent_of(size_t i) {
    std::string_view l = lines_[i];
    size_t n = 0;
    while (n < l.size() && l[n] == ' ') ++n;
    if (n < l.size() && l[n] == '\t') failed_ = true;
    return n;
  }
  bool at_marker(std::string_view marker) const {
    std::string_view l = line();
    return col_ == 0 && l.substr(0, 3) == marker && (l.size() == 3 || is_blank(l[3]));
  }
  bool at_any_marker() const { return at_marker("---") || at_marker("..."); }
  Node fail() {
    failed_ = true;
    return {};
  }
  // '-', '?' or ':' followed by a blank (or the end) is an indicator, not a scalar's start.
  // yaml-cpp refuses a tab after a dash.
  bool indicator_here(size_t at, bool flow) {
    char next = peek_at(at + 1);
    if (peek_at(at) == '-' && next == '\t') failed_ = true;
    return next == '\0' || is_blank(next) || (flow && is_flow_indicator(next));
  }

  // A plain scalar on this line. In a flow collection it also ends at , [ ] { }.
  std::optional<std::string> plain(bool flow) {
    char c = peek();
    if (c == '\0' || c == '#' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}' ||
        c == '&' || c == '*' || c == '!' || c == '|' || c == '>' || c == '\'' || c == '"' ||
        c == '%' || c == '@' || c == '`')
      return std::nullopt;
    if ((c == '-' || c == '?' || c == ':') && indicator_here(col_, flow)) return std::nullopt;
    size_t start = col_;
    size_t end = col_;  // past the last non-blank
    while (col_ < line().size()) {
      char ch = line()[col_];
      if (ch == ':' && indicator_here(col_, flow)) break;
      if (ch == '#' && col_ > start && is_blank(line()[col_ - 1])) break;
      if (flow && is_flow_indicator(ch)) break;
      if (flow && ch == '?') {  // yaml-cpp takes it for the key indicator, wherever it stands
        failed_ = true;
        return std::nullopt;
      }
      ++col_;
      if (!is_blank(ch)) end = col_;
    }
    col_ = end;
    return std::string(line().substr(start, end - start));
  }

  // Whether a block mapping's key starts here: a plain scalar, then ':' as an indicator.
  bool map_entry_here() {
    size_t line = line_, col = col_;
    bool entry = plain(false).has_value() && (skip_blanks(), peek() == ':');
    line_ = line;
    col_ = col;
    return entry;
  }

  // A node that starts at column `indent` of this line, inside a block of `parent` indentation.
  // Leaves the position at the start of the next content line (or the end).
  Node node_at(size_t indent, long parent) {
    if (++depth_ > kMaxDepth) return fail();
    Node node;
    char c = peek();
    if (c == '-' && indicator_here(col_, false)) {
      node = block_sequence(indent);
    } else if (c == '{' || c == '[') {
      node = flow_node(parent);
      if (!failed_) end_inline(parent);
    } else if (map_entry_here()) {
      node = block_map(indent);
    } else if (auto text = plain(false)) {
      node.kind = Node::Kind::Scalar;
      node.scalar = std::move(*text);
      end_plain(parent, node.scalar);
    } else {
      node = fail();
    }
    --depth_;
    return node;
  }

  // After an inline value: the line must end, and the next content must not continue it.
  void end_inline(long parent) {
    if (!ends_line()) {
      fail();
      return;
    }
    if (next_content_line() && !at_any_marker() && static_cast<long>(indent_of(line_)) > parent)
      fail();  // a plain scalar over several lines, or content after a flow node
  }

  // After a plain scalar: the lines below that are more indented than `parent` continue it,
  // folded with a blank, up to a comment.
  void end_plain(long parent, std::string& scalar) {
    for (;;) {
      if (!ends_line()) {
        fail();
        return;
      }
      bool comment = col_ < line().size();
      size_t from = line_;
      if (!next_content_line() || at_any_marker()) return;
      size_t indent = indent_of(line_);
      if (failed_ || static_cast<long>(indent) <= parent) return;
      for (size_t i = from + 1; i < line_; ++i)  // a comment line between ends the scalar too
        comment = comment || lines_[i].find('#') != std::string_view::npos;
      if (comment) {
        fail();  // a comment ends the scalar: nothing may follow it
        return;
      }
      col_ = indent;
      size_t start = col_;
      while (col_ < line().size()) {
        char ch = line()[col_];
        if (ch == ':' && indicator_here(col_, false)) break;
        if (ch == '#' && col_ > start && is_blank(line()[col_ - 1])) break;
        ++col_;
      }
      if (peek() == ':') {
        fail();  // a key inside the scalar
        return;
      }
      std::string_view more = line().substr(start, col_ - start);
      while (!more.empty() && is_blank(more.back())) more.remove_suffix(1);
      scalar += ' ';
      scalar += more;
    }
  }

  // The value after "key:" or "-" at the end of a line: on the lines below, more indented (a
  // mapping's sequence may also sit at the key's own indentation), or none.
  Node block_value(size_t indent, bool of_map) {
    if (!next_content_line() || at_any_marker()) return {};
    size_t next = indent_of(line_);
    if (failed_) return {};
    col_ = next;
    if (next > indent) return node_at(next, static_cast<long>(indent));
    if (of_map && next == indent && peek() == '-' && indicator_here(col_, false))
      return block_sequence(indent);
    col_ = 0;
    return {};
  }

  // A value on the same line as its key or dash.
  Node inline_value(size_t indent) {
    if (peek() == '{' || peek() == '[') {
      Node node = flow_node(static_cast<long>(indent));
      if (!failed_) end_inline(static_cast<long>(indent));
      return node;
    }
    auto text = plain(false);
    if (!text) return fail();
    skip_blanks();
    if (peek() == ':') return fail();  // a second key on the line
    Node node;
    node.kind = Node::Kind::Scalar;
    node.scalar = std::move(*text);
    end_plain(static_cast<long>(indent), node.scalar);
    return node;
  }

  Node block_map(size_t indent) {
    Node map;
    map.kind = Node::Kind::Map;
    for (;;) {
      auto key = plain(false);
      skip_blanks();
      if (!key || peek() != ':') return fail();
      ++col_;
      Node value;
      if (ends_line()) {
        value = block_value(indent, true);
      } else {
        value = inline_value(indent);
      }
      if (failed_) return {};
      Node k;
      k.kind = Node::Kind::Scalar;
      k.scalar = std::move(*key);
      map.keys.push_back(std::move(k));
      map.values.push_back(std::move(value));
      if (line_ >= lines_.size() || at_any_marker()) return map;
      size_t next = indent_of(line_);
      if (failed_ || next > indent) return fail();
      if (next < indent) return map;
      col_ = next;
      if (peek() == '-' && indicator_here(col_, false)) return map;  // the parent's sequence
    }
  }

  Node block_sequence(size_t indent) {
    Node seq;
    seq.kind = Node::Kind::Seq;
    for (;;) {
      ++col_;  // the dash
      Node item;
      if (ends_line()) {
        item = block_value(indent, false);
      } else {
        size_t column = col_;
        if (++depth_ > kMaxDepth) return fail();
        if (peek() == '-' && indicator_here(col_, false))
          item = block_sequence(column);
        else if (peek() != '{' && peek() != '[' && map_entry_here())
          item = block_map(column);
        else
          item = inline_value(indent);
        --depth_;
      }
      if (failed_) return {};
      seq.values.push_back(std::move(item));
      if (line_ >= lines_.size() || at_any_marker()) return seq;
      size_t next = indent_of(line_);
      if (failed_ || next > indent) return fail();
      col_ = next;
      if (next < indent || peek() != '-' || !indicator_here(col_, false)) return seq;
    }
  }

  // Blanks, comments and line breaks inside a flow collection; false at the end of the text
  // or at a document marker.
  bool skip_flow_space() {
    for (;;) {
      if (!ends_line()) return true;
      ++line_;
      col_ = 0;
      if (line_ >= lines_.size() || at_any_marker()) return false;
    }
  }

  Node flow_node(long parent) {
    if (++depth_ > kMaxDepth) return fail();
    Node node;
    char open = peek();
    if (open == '{' || open == '[') {
      ++col_;
      node.kind = open == '{' ? Node::Kind::Map : Node::Kind::Seq;
      char close = open == '{' ? '}' : ']';
      for (;;) {
        if (!skip_flow_space()) return fail();
        if (peek() == close) break;
        if (open == '[' && peek() == ',') {  // an empty entry: yaml-cpp reads it as null
          node.values.emplace_back();
          ++col_;
          continue;
        }
        Node first = flow_node(parent);
        size_t line_of_first = line_;
        if (failed_ || !skip_flow_space()) return fail();
        if (open == '{') {
          Node value;
          // A key and what follows it share its line (yaml-cpp refuses a break between them).
          if (line_ != line_of_first) return fail();
          if (peek() == ':') {
            ++col_;
            if (!skip_flow_space()) return fail();
            if (peek() != ',' && peek() != '}') value = flow_node(parent);
            if (failed_ || !skip_flow_space()) return fail();
          }
          if (first.kind != Node::Kind::Scalar) return fail();  // only plain keys
          node.keys.push_back(std::move(first));
          node.values.push_back(std::move(value));
        } else {
          if (peek() == ':') return fail();  // a single-pair mapping in a sequence
          node.values.push_back(std::move(first));
        }
        if (peek() == ',') {
          ++col_;
          continue;
        }
        if (peek() != close) return fail();
        break;
      }
      ++col_;
    } else if (auto text = plain(true)) {
      node.kind = Node::Kind::Scalar;
      node.scalar = std::move(*text);
    } else {
      return fail();
    }
    --depth_;
    return node;
  }

  std::vector<std::string_view> lines_;
  size_t line_ = 0, col_ = 0;
  int depth_ = 0;
  bool failed_ = false;
};

}  // namespace

std::string storage_yaml(const VirtualDisplayStorage& storage) {
  if (storage.displays.empty()) return "displays: {}\n";
  std::string out = "displays:\n";
  for (auto [monitor, display] : storage.displays)
    out += fmt::format("  {}: {}\n", monitor, display);
  return out;
}

std::optional<VirtualDisplayStorage> parse_storage_yaml(std::string_view text) {
  std::optional<Node> root = Parser(text).document();
  if (!root || root->kind != Node::Kind::Map) return std::nullopt;
  const Node* displays = nullptr;
  for (size_t i = 0; i < root->keys.size(); ++i) {
    if (root->keys[i].scalar != "displays") continue;
    if (displays) return std::nullopt;  // the key twice
    displays = &root->values[i];
  }
  if (!displays || displays->kind != Node::Kind::Map) return std::nullopt;
  VirtualDisplayStorage storage;
  for (size_t i = 0; i < displays->keys.size(); ++i) {
    const Node& value = displays->values[i];
    if (value.kind != Node::Kind::Scalar) return std::nullopt;
    auto monitor = parse_u32(displays->keys[i].scalar);
    auto display = parse_u32(value.scalar);
    if (!monitor || !display) return std::nullopt;
    if (!storage.displays.emplace(*monitor, *display).second) return std::nullopt;  // twice
  }
  return storage;
}

}  // namespace vdisplay
