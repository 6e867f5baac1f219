#pragma once
// Cuts what a companion client writes into the pieces to read as messages: bytes in, in reads of
// any size; whole lines out, and the bytes after the last line end once they are a whole JSON
// value or can no longer become one. A tail that may still grow into one value is carried to the
// next read. Pure: no I/O, no logging.
//
// Pieces are never empty and never hold a 0x0A. A line longer than the cap is dropped up to its
// line end. What follows a piece that was read, in the same line, is read on its own; a line is
// reported at most once, so one garbage line costs one warning whatever its length and however
// it was read.

#include <cstddef>
#include <string>
#include <string_view>

#include "json/prefix.hpp"

namespace skyloom::api {

class ClientLineReader {
 public:
  explicit ClientLineReader(size_t max_line) : max_line_(max_line) {}

  // The sink has `bool piece(std::string_view text, bool quiet)`, called for each piece to read,
  // which answers whether the piece was a message and reports a piece that was not unless
  // `quiet`; and `void overlong()`, which reports a line dropped for its length. Each line is
  // reported at most once: after that, its pieces are read quietly.
  template <class Sink>
  void feed(std::string_view bytes, Sink& sink);

  // Bytes of an unfinished line held for the next read.
  size_t carried() const { return carry_.size(); }

 private:
  enum class Skip : unsigned char {
    Nothing,
    Blanks,  // after a tail that was read: the white space before its line end
    Line,    // the rest of a line dropped for its length
  };

  template <class Sink>
  void line(std::string_view head, Sink& sink);
  template <class Sink>
  void tail(std::string_view bytes, Sink& sink);
  template <class Sink>
  void read(std::string_view text, Sink& sink);
  void clear_carry();

  const size_t max_line_;
  std::string carry_;            // an unfinished line
  json::PrefixScanner scanner_;  // where the carried bytes stand in the JSON grammar
  Skip skip_ = Skip::Nothing;
  bool reported_ = false;  // the current line has been reported
};

template <class Sink>
void ClientLineReader::feed(std::string_view bytes, Sink& sink) {
  for (;;) {
    if (skip_ == Skip::Blanks) {
      size_t text = bytes.find_first_not_of(" \t\r");
      if (text == std::string_view::npos) return;
      bytes.remove_prefix(text);
      skip_ = Skip::Nothing;
    }
    size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) break;
    line(bytes.substr(0, newline), sink);
    bytes.remove_prefix(newline + 1);
  }
  if (!bytes.empty()) tail(bytes, sink);
}

// The bytes up to a line end.
template <class Sink>
void ClientLineReader::line(std::string_view head, Sink& sink) {
  if (skip_ == Skip::Line) {
    skip_ = Skip::Nothing;
  } else if (carry_.size() + head.size() > max_line_) {
    if (!reported_) sink.overlong();
    clear_carry();
  } else if (!carry_.empty()) {
    carry_.append(head);
    read(carry_, sink);
    clear_carry();
  } else if (!head.empty()) {
    read(head, sink);
  }
  reported_ = false;
}

// The bytes after the last line end of a read.
template <class Sink>
void ClientLineReader::tail(std::string_view bytes, Sink& sink) {
  if (skip_ == Skip::Line) return;
  if (carry_.empty()) scanner_.reset();
  const json::PrefixScanner::Verdict verdict = scanner_.feed(bytes);
  if (carry_.size() + bytes.size() > max_line_) {
    if (!reported_) sink.overlong();
    reported_ = true;
    clear_carry();
    skip_ = Skip::Line;
    return;
  }
  if (verdict == json::PrefixScanner::Verdict::Partial) {
    carry_.append(bytes);
    return;
  }
  // Read now: a whole value is a message or is not, and a text that cannot become JSON is not.
  // What follows in the line is read on its own.
  std::string_view text = bytes;
  if (!carry_.empty()) {
    carry_.append(bytes);
    text = carry_;
  }
  if (verdict == json::PrefixScanner::Verdict::Whole) {
    read(text, sink);
    skip_ = Skip::Blanks;
  } else if (!reported_) {
    read(text, sink);  // for the report
  }
  clear_carry();
}

template <class Sink>
void ClientLineReader::read(std::string_view text, Sink& sink) {
  if (!sink.piece(text, reported_)) reported_ = true;
}

inline void ClientLineReader::clear_carry() {
  carry_.clear();
  // The room of a long line is not kept.
  if (carry_.capacity() > 4096) carry_.shrink_to_fit();
}

}  // namespace skyloom::api
