#pragma once
// Native objects that the UI holds by number. Each object sits in a cell with its lock and its
// place in the one creation order of all cells; each type has a registry that maps ids to cells
// and counts the UI's references. A handle is one counted reference in native code: dropping it
// releases the id once.
//
// Any thread may use a registry. Its lock is held only inside one operation: never while an
// object's lock is taken and never while an object is torn down.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/fair_lock.hpp"
#include "bridge/wire.hpp"

namespace skyloom::bridge {

// Ids run 1..kMaxOpaqueId and then start again at 1, so they stay below 2^31.
inline constexpr uint64_t kMaxOpaqueId = 0x7FFFFFD0;

// The next place in the creation order shared by the cells of every type, from 0.
uint64_t next_lock_order();

class OpaqueCellBase {
 public:
  OpaqueCellBase(const OpaqueCellBase&) = delete;
  OpaqueCellBase& operator=(const OpaqueCellBase&) = delete;
  virtual ~OpaqueCellBase() = default;

  uint64_t lock_order() const { return lock_order_; }
  FairRwLock& lock() { return lock_; }
  const void* type_tag() const { return type_tag_; }

 protected:
  explicit OpaqueCellBase(const void* type_tag)
      : lock_order_(next_lock_order()), type_tag_(type_tag) {}

 private:
  const uint64_t lock_order_;
  const void* const type_tag_;
  FairRwLock lock_;
};

template <class T>
const void* opaque_type_tag() {
  static const char tag = 0;
  return &tag;
}

// The object is destroyed with the cell, when the last shared pointer to it goes.
template <class T>
class OpaqueCell final : public OpaqueCellBase {
 public:
  explicit OpaqueCell(std::unique_ptr<T> value)
      : OpaqueCellBase(opaque_type_tag<T>()), value_(std::move(value)) {}

  T& value() { return *value_; }

 private:
  std::unique_ptr<T> value_;
};

class OpaqueRegistry {
 public:
  // Lower limits of ids and of counts are for tests of the numbering's wrap and the count's cap.
  OpaqueRegistry(std::string type_name, int32_t size_hint, uint64_t max_id = kMaxOpaqueId,
                 int32_t max_refs = std::numeric_limits<int32_t>::max());
  OpaqueRegistry(const OpaqueRegistry&) = delete;
  OpaqueRegistry& operator=(const OpaqueRegistry&) = delete;

  // Enters the cell with one reference and returns its id. After the numbering wraps, ids still
  // in use are skipped; with every id in use it panics.
  uint64_t register_cell(std::shared_ptr<OpaqueCellBase> cell);
  // The cell of the id, the count unchanged; panics when the registry does not hold the id.
  std::shared_ptr<OpaqueCellBase> lookup(uint64_t id) const;
  // Add or drop one reference. An id the registry does not hold is left alone, and a count at
  // its maximum is not raised: neither can be reported to the caller.
  void retain(uint64_t id) noexcept;
  void release(uint64_t id) noexcept;

  const std::string& type_name() const { return type_name_; }
  int32_t size_hint() const { return size_hint_; }

  // The count of an id, none when absent; the number of entries.
  std::optional<int32_t> ref_count(uint64_t id) const;
  size_t size() const;

 private:
  struct Entry {
    int32_t ref_count;
    std::shared_ptr<OpaqueCellBase> cell;
  };

  const std::string type_name_;
  const int32_t size_hint_;
  const uint64_t max_id_;
  const int32_t max_refs_;
  mutable std::shared_mutex mutex_;  // guards entries_ and next_id_
  std::unordered_map<uint64_t, Entry> entries_;
  uint64_t next_id_ = 1;
};

// The eight kinds of object the UI can hold.
enum class OpaqueKind : uint8_t {
  GlassesService,
  FramegrabService,
  SocketService,
  VigemService,
  VirtualDisplay,
  ImuConfigPersistent,
  ArSpaceDisplaySetupManager,
  ArDisplaySetupState,
};

// The process-wide registry of a kind, made on first use of that kind and never destroyed.
OpaqueRegistry& opaque_registry(OpaqueKind kind);

// Binds a native type to its registry; specialised once per type with SKY_OPAQUE_TYPE inside
// namespace skyloom::bridge (tests bind their own types to registries of their own).
template <class T>
struct OpaqueType;

#define SKY_OPAQUE_TYPE(Type, Kind)                                                 \
  template <>                                                                       \
  struct OpaqueType<Type> {                                                         \
    static OpaqueRegistry& registry() { return opaque_registry(OpaqueKind::Kind); } \
  }

template <class T>
concept Opaque = requires {
  { OpaqueType<T>::registry() } -> std::same_as<OpaqueRegistry&>;
};

// One counted reference to a registered object, or nothing. Move-only.
template <class T>
class OpaqueHandle {
 public:
  OpaqueHandle() = default;
  OpaqueHandle(OpaqueRegistry& registry, uint64_t id, std::shared_ptr<OpaqueCell<T>> cell)
      : registry_(&registry), id_(id), cell_(std::move(cell)) {}
  OpaqueHandle(OpaqueHandle&& o) noexcept
      : registry_(std::exchange(o.registry_, nullptr)),
        id_(std::exchange(o.id_, 0)),
        cell_(std::move(o.cell_)) {}
  OpaqueHandle& operator=(OpaqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      registry_ = std::exchange(o.registry_, nullptr);
      id_ = std::exchange(o.id_, 0);
      cell_ = std::move(o.cell_);
    }
    return *this;
  }
  OpaqueHandle(const OpaqueHandle&) = delete;
  OpaqueHandle& operator=(const OpaqueHandle&) = delete;
  ~OpaqueHandle() { reset(); }

  explicit operator bool() const { return cell_ != nullptr; }
  uint64_t id() const { return id_; }
  OpaqueCell<T>& cell() const { return *cell_; }
  T& value() const { return cell_->value(); }

  // Releases the id once, then lets go of the cell (which may tear the object down here).
  void reset() noexcept {
    if (registry_ && id_) registry_->release(id_);
    registry_ = nullptr;
    id_ = 0;
    cell_.reset();
  }

  // Lets go of the cell without releasing the id: its reference has passed to the UI.
  uint64_t disown() noexcept {
    registry_ = nullptr;
    cell_.reset();
    return std::exchange(id_, 0);
  }

 private:
  OpaqueRegistry* registry_ = nullptr;
  uint64_t id_ = 0;
  std::shared_ptr<OpaqueCell<T>> cell_;
};

// Handles registered while one message was encoded. Unless keep() is called once the message
// has reached the UI, they are released again, so no object is left that nobody can release.
class FreshHandles {
 public:
  FreshHandles() = default;
  FreshHandles(FreshHandles&& o) noexcept : list_(std::move(o.list_)) {}
  FreshHandles(const FreshHandles&) = delete;
  FreshHandles& operator=(const FreshHandles&) = delete;
  ~FreshHandles() { release_all(); }

  void add(OpaqueRegistry& registry, uint64_t id) { list_.emplace_back(&registry, id); }
  void keep() noexcept { list_.clear(); }
  void release_all() noexcept;
  size_t size() const { return list_.size(); }

 private:
  std::vector<std::pair<OpaqueRegistry*, uint64_t>> list_;
};

// Collects, into `journal`, the handles that this thread registers while the scope lives.
// The scope must not span a suspension of a coroutine.
class FreshHandleScope {
 public:
  explicit FreshHandleScope(FreshHandles& journal);
  FreshHandleScope(const FreshHandleScope&) = delete;
  FreshHandleScope& operator=(const FreshHandleScope&) = delete;
  ~FreshHandleScope();

 private:
  FreshHandles* previous_;
};

// Notes a registration in the current thread's journal, if there is one.
void note_fresh_handle(OpaqueRegistry& registry, uint64_t id);

// Wraps the object in a new cell (next lock order) and registers it with one reference.
template <Opaque T>
OpaqueHandle<T> opaque_register(std::unique_ptr<T> value) {
  OpaqueRegistry& registry = OpaqueType<T>::registry();
  auto cell = std::make_shared<OpaqueCell<T>>(std::move(value));
  uint64_t id = registry.register_cell(cell);
  OpaqueHandle<T> handle(registry, id, std::move(cell));
  note_fresh_handle(registry, id);
  return handle;
}

[[noreturn]] void fail_opaque_type_mismatch(const OpaqueRegistry& registry, uint64_t id);

// The handle of an id the UI sent; it takes over the reference that came with the id.
template <Opaque T>
OpaqueHandle<T> opaque_lookup(uint64_t id) {
  OpaqueRegistry& registry = OpaqueType<T>::registry();
  std::shared_ptr<OpaqueCellBase> cell = registry.lookup(id);
  if (cell->type_tag() != opaque_type_tag<T>()) {
    registry.release(id);  // the reference that came with the id is consumed on this road too
    fail_opaque_type_mismatch(registry, id);
  }
  return OpaqueHandle<T>(registry, id, std::static_pointer_cast<OpaqueCell<T>>(std::move(cell)));
}

// The result form of a handle: the id, then the type's size hint. The reference goes to the UI.
template <Opaque T>
void encode_opaque(OpaqueHandle<T>&& handle, WireWriter& writer) {
  int32_t size_hint = OpaqueType<T>::registry().size_hint();
  writer.write_u64(handle.disown());
  writer.write_i32(size_hint);
}

// A handle argument: its u64 id, looked up. Results write handles through encode_opaque.
template <Opaque T>
struct Wire<OpaqueHandle<T>> {
  static OpaqueHandle<T> decode(WireReader& r) { return opaque_lookup<T>(r.read_u64()); }
};

}  // namespace skyloom::bridge
