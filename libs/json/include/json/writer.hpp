#pragma once
// The JSON writer: compact and pretty layouts, the float forms of both widths, string escaping.
// Writing never fails; the caller keeps calls balanced (every begin has its end, every key a
// value).

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

enum class Layout : uint8_t {
  Compact,  // no white space at all
  Pretty,   // two spaces per level, LF line breaks, `"key": value`, no final line break
};

// Appends to a borrowed buffer, so one buffer can serve many texts. Single-threaded. The pieces
// of a text are composed in the writer's own buffer and reach `out` in a few large appends: when
// that buffer fills, when a value at the top level is complete, and when the writer goes.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    try {
      flush();
    } catch (
        ...) {  // no memory for the rest of the text: it stays cut, as a failed append leaves it
    }
  }

  Layout layout() const { return layout_; }
  // The text so far; composed pieces are appended first.
  std::string& buffer() {
    flush();
    return out_;
  }
  void flush() {
    if (used_ > 0) {
      out_.append(pending_, used_);
      used_ = 0;
    }
  }

  void null_value();
  void bool_value(bool value);
  void int_value(int64_t value);
  void uint_value(uint64_t value);
  // Shortest round-trip digits of the value's own width; non-finite values are null.
  void f64_value(double value);
  void f32_value(float value);
  // The text must be UTF-8; it is written as it is, with the JSON escapes.
  void string_value(std::string_view value);

  void begin_object();
  void key(std::string_view name);
  // key(name) followed by the value, written in one step.
  void null_member(std::string_view name);
  void bool_member(std::string_view name, bool value);
  void int_member(std::string_view name, int64_t value);
  void uint_member(std::string_view name, uint64_t value);
  void f64_member(std::string_view name, double value);
  void f32_member(std::string_view name, float value);
  void string_member(std::string_view name, std::string_view value);
  void end_object();
  void begin_array();
  void end_array();

  // A variant with data, externally tagged: {"Name":<data>}. Write the data between the two.
  void begin_variant(std::string_view name) {
    begin_object();
    key(name);
  }
  void end_variant() { end_object(); }

 private:
  void before_value();
  void break_line(int depth);
  char* put_before_value(char* buf);
  char* put_before_value_deep(char* buf);
  char* put_close_deep(char* buf, char bracket);
  char* put_close(char* buf, char bracket);
  char* put_key(char* buf, std::string_view name);
  // Room for a piece of at most n bytes (n <= kPendingRoom) at the end of the pending bytes.
  char* room(size_t n) {
    if (kPendingRoom - used_ < n) flush();
    return pending_ + used_;
  }
  // The piece written into room() ends at `end`.
  void commit(char* end) {
    used_ = static_cast<size_t>(end - pending_);
    if (depth_ == 0) flush();
  }

  static constexpr size_t kPendingRoom = 2048;
  std::string& out_;
  size_t used_ = 0;  // composed bytes in pending_, not yet in out_
  char pending_[kPendingRoom];
  Layout layout_;
  int depth_ = 0;
  bool first_ = true;       // nothing written yet in the innermost open container
  bool after_key_ = false;  // the next value belongs to a key just written
};

// Float texts as the writer lays them out (positional when the exponent of the first digit is in
// -5..15 for 64-bit and -6..12 for 32-bit values, else d.ddde±x); "null" when not finite.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
std::string format_f64(double value);
std::string format_f32(float value);

// A JSON string literal of the text, quotes included.
void append_quoted(std::string& out, std::string_view text);

}  // namespace json
