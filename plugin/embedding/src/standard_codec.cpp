// The standard binary value format and the method codec on top of it.
//
// A value is a type byte and its payload. Sizes are one byte below 254, else 254 and a 16-bit or
// 255 and a 32-bit little-endian number. Doubles and the payloads of the 32- and 64-bit typed
// lists are aligned to their element size, counted from the start of the message.

#include "flutter/standard_method_codec.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace flutter {

namespace {

// Turns values into the standard binary format and back, and builds method calls and reply
// envelopes from them. Writer appends to a byte vector, while Reader walks a received message with
// a moving position. Both recurse through lists and maps and must agree on type bytes, size
// prefixes and padding, so a change to one needs its mirror in the other. The codec methods at the
// end create one Writer or Reader per message; malformed input decodes to null, and a size beyond
// 32 bits throws while encoding.
enum class Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  // 5 is the big integer of other peers, which this side neither writes nor accepts.
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Deeper values are refused: reading them would recurse until the UI's stack runs out.
constexpr int kMaxNesting = 1000;

// First byte of a reply, ahead of its values. It counts toward alignment: a success reply holding
// a double is 0, type byte 6, six zero bytes, then the payload at offset 8.
constexpr uint8_t kEnvelopeSuccess = 0;
constexpr uint8_t kEnvelopeError = 1;

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void byte(uint8_t b) { out_.push_back(b); }
  void type(Type t) { byte(static_cast<uint8_t>(t)); }
  // Copies bytes as they lie in memory, so the numbers passed here match the format on a
  // little-endian host.
  void raw(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
  }
  // Pads with zeros, counted from the start of the vector: at 10 bytes, alignment 8 adds six and
  // alignment 4 adds two.
  void align(size_t alignment) {
    while (out_.size() % alignment != 0) out_.push_back(0);
  }
  // 254 and 255 are markers, so a size of 254 already needs the longer form. 253 is written as
  // 253, 254 as 254, 254, 0, and 65536 as 255, 0, 0, 1, 0.
  void size(size_t n) {
    if (n < 254) {
      byte(static_cast<uint8_t>(n));
    } else if (n <= 0xFFFF) {
      byte(254);
      uint16_t v = static_cast<uint16_t>(n);
      raw(&v, sizeof v);
    } else if (n <= std::numeric_limits<uint32_t>::max()) {
      byte(255);
      uint32_t v = static_cast<uint32_t>(n);
      raw(&v, sizeof v);
    } else {
      throw std::length_error("value too large for the standard codec");
    }
  }
  // The size counts elements, not bytes, and the padding follows it, so even an empty list of wide
  // elements is padded. At offset 0, three int32 values give type 9, size 3, two zero bytes and 12
  // payload bytes.
  template <class T>
  void typed_list(Type t, const std::vector<T>& list) {
    type(t);
    size(list.size());
    if (sizeof(T) > 1) align(sizeof(T));
    raw(list.data(), list.size() * sizeof(T));
  }

  void value(const EncodableValue& v) {
    // The cast gives std::visit the variant beneath EncodableValue; the type it holds then selects
    // the write overload. Lists and maps come back here for their items.
    std::visit([this](const auto& x) { write(x); }, static_cast<const EncodableValue::super&>(v));
  }

 private:
  void write(std::monostate) { type(Type::kNull); }
  void write(bool b) { type(b ? Type::kTrue : Type::kFalse); }
  void write(int32_t i) {
    type(Type::kInt32);
    raw(&i, sizeof i);
  }
  // No padding here, unlike a double; the reader passes false to scalar to match.
  void write(int64_t i) {
    type(Type::kInt64);
    raw(&i, sizeof i);
  }
  void write(double d) {
    type(Type::kFloat64);
    align(8);
    raw(&d, sizeof d);
  }
  void write(const std::string& s) {
    type(Type::kString);
    size(s.size());
    raw(s.data(), s.size());
  }
  void write(const std::vector<uint8_t>& l) { typed_list(Type::kUInt8List, l); }
  void write(const std::vector<int32_t>& l) { typed_list(Type::kInt32List, l); }
  void write(const std::vector<int64_t>& l) { typed_list(Type::kInt64List, l); }
  void write(const std::vector<double>& l) { typed_list(Type::kFloat64List, l); }
  void write(const std::vector<float>& l) { typed_list(Type::kFloat32List, l); }
  void write(const EncodableList& l) {
    type(Type::kList);
    size(l.size());
    for (const auto& item : l) value(item);
  }
  void write(const EncodableMap& m) {
    type(Type::kMap);
    // Counts pairs, so a size of 2 is followed by four values, key before item.
    size(m.size());
    for (const auto& [key, item] : m) {
      value(key);
      value(item);
    }
  }

  // Borrowed, and must start out empty, because alignment is measured from its first byte.
  std::vector<uint8_t>& out_;
};

// Reads values from one message. Every read checks the bytes left first, so a truncated or
// lying message fails instead of reading past its end or allocating what its sizes claim.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool at_end() const { return pos_ == size_; }

  // Sets out only on success. After a failure the position may lie in the middle of a value, so
  // callers give up on the whole message. The outermost value has depth 0.
  bool value(EncodableValue& out, int depth = 0) {
    uint8_t t;
    if (depth > kMaxNesting || !byte(t)) return false;
    switch (static_cast<Type>(t)) {
      case Type::kNull: out = EncodableValue(); return true;
      case Type::kTrue: out = EncodableValue(true); return true;
      case Type::kFalse: out = EncodableValue(false); return true;
      case Type::kInt32: return scalar<int32_t>(out, false);
      case Type::kInt64: return scalar<int64_t>(out, false);
      case Type::kFloat64: return scalar<double>(out, true);
      case Type::kString: {
        size_t n;
        // Comparing with left() before building the string keeps a false size from causing a large
        // allocation.
        if (!size(n) || n > left()) return false;
        out = EncodableValue(std::string(reinterpret_cast<const char*>(data_ + pos_), n));
        pos_ += n;
        return true;
      }
      case Type::kUInt8List: return typed_list<uint8_t>(out);
      case Type::kInt32List: return typed_list<int32_t>(out);
      case Type::kInt64List: return typed_list<int64_t>(out);
      case Type::kFloat64List: return typed_list<double>(out);
      case Type::kFloat32List: return typed_list<float>(out);
      case Type::kList: {
        size_t n;
        if (!size(n) || n > left())  // every item takes at least its type byte
          return false;
        EncodableList list(n);
        for (auto& item : list) {
          if (!value(item, depth + 1)) return false;
        }
        out = EncodableValue(std::move(list));
        return true;
      }
      case Type::kMap: {
        size_t n;
        // Each pair takes at least two bytes, one type byte for the key and one for the item.
        if (!size(n) || n > left() / 2) return false;
        EncodableMap map;
        for (size_t i = 0; i < n; ++i) {
          EncodableValue key, item;
          if (!value(key, depth + 1) || !value(item, depth + 1)) return false;
          // When a key repeats, the last item wins.
          map.insert_or_assign(std::move(key), std::move(item));
        }
        out = EncodableValue(std::move(map));
        return true;
      }
    }
    return false;  // unknown type byte
  }

 private:
  size_t left() const { return size_ - pos_; }

  bool byte(uint8_t& b) {
    if (left() < 1) return false;
    b = data_[pos_++];
    return true;
  }
  bool raw(void* out, size_t n) {
    if (left() < n) return false;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool align(size_t alignment) {
    // The outer remainder turns a full step into none: for alignment 8, position 10 skips 6 and
    // position 16 skips 0. The skipped bytes are not checked for zero.
    size_t skip = (alignment - pos_ % alignment) % alignment;
    if (left() < skip) return false;
    pos_ += skip;
    return true;
  }
  bool size(size_t& n) {
    uint8_t b;
    if (!byte(b)) return false;
    if (b < 254) {
      n = b;
      return true;
    }
    if (b == 254) {
      uint16_t v;
      if (!raw(&v, sizeof v)) return false;
      n = v;
      return true;
    }
    uint32_t v;
    if (!raw(&v, sizeof v)) return false;
    n = v;
    return true;
  }
  // The padding is skipped after the type byte has been read, as the writer places it.
  template <class T>
  bool scalar(EncodableValue& out, bool aligned) {
    T v;
    if ((aligned && !align(sizeof(T))) || !raw(&v, sizeof v)) return false;
    out = EncodableValue(v);
    return true;
  }
  template <class T>
  bool typed_list(EncodableValue& out) {
    size_t n;
    // The order matters: the size comes before the padding, and only then is left() the room for
    // the payload. Dividing left() instead of multiplying n avoids overflow.
    if (!size(n) || (sizeof(T) > 1 && !align(sizeof(T))) || n > left() / sizeof(T)) return false;
    std::vector<T> list(n);
    // Cannot fail, since the check above already covers these bytes.
    raw(list.data(), n * sizeof(T));
    out = EncodableValue(std::move(list));
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

const StandardMethodCodec& StandardMethodCodec::GetInstance() {
  // Never deleted, so the reference stays valid even during exit.
  static const StandardMethodCodec* const instance = new StandardMethodCodec();
  return *instance;
}

std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCallInternal(
    const uint8_t* message, size_t message_size) const {
  // A null message of size 0 passes this test and fails below, at the missing type byte.
  if (!message && message_size > 0) return nullptr;
  Reader reader(message, message_size);
  EncodableValue name;
  if (!reader.value(name) || !std::holds_alternative<std::string>(name)) return nullptr;
  // A call without an arguments value has null arguments, as if it carried a null.
  auto arguments = std::make_unique<EncodableValue>();
  if (!reader.at_end() && !reader.value(*arguments)) return nullptr;
  return std::make_unique<MethodCall<EncodableValue>>(std::get<std::string>(name),
                                                      std::move(arguments));
}

// The mirror of the decoder: a call named ping without arguments becomes 7, 4, the four letters,
// then 0 for the null value.
std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall<EncodableValue>& method_call) const {
  auto out = std::make_unique<std::vector<uint8_t>>();
  Writer writer(*out);
  writer.value(EncodableValue(method_call.method_name()));
  writer.value(method_call.arguments() ? *method_call.arguments() : EncodableValue());
  return out;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
  auto out = std::make_unique<std::vector<uint8_t>>();
  Writer writer(*out);
  writer.byte(kEnvelopeSuccess);
  writer.value(result ? *result : EncodableValue());
  return out;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto out = std::make_unique<std::vector<uint8_t>>();
  Writer writer(*out);
  writer.byte(kEnvelopeError);
  writer.value(EncodableValue(error_code));
  // An empty message is sent as null, so the receiver cannot tell it from an absent one. All three
  // values are always written, which keeps their positions fixed.
  writer.value(error_message.empty() ? EncodableValue() : EncodableValue(error_message));
  writer.value(error_details ? *error_details : EncodableValue());
  return out;
}

}  // namespace flutter
