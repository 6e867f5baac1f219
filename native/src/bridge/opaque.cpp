/*
 * Keeps the tables through which numeric ids reach shared cells, and counts the references to each
 * id. An entry begins with one reference, lookup hands out a shared pointer to its cell without
 * changing the count, and the release that brings the count to zero removes the entry. A call
 * still holding the pointer keeps the object alive beyond that. Separately, a per-thread journal
 * notes fresh registrations, so that they can be released together if their message is not
 * delivered.
 */
#include "bridge/opaque.hpp"

#include <atomic>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "platform/error.hpp"

namespace skyloom::bridge {
namespace {

std::atomic<uint64_t> g_lock_order{0};
// Set only by FreshHandleScope; while it is null, registrations on this thread go unnoted.
thread_local FreshHandles* t_journal = nullptr;

// K is unused in the body but gives each kind its own instantiation, and so its own static
// registry; name and size_hint matter only on the first call.
template <OpaqueKind K>
OpaqueRegistry& registry_of(const char* name, int32_t size_hint) {
  static OpaqueRegistry* const registry = new OpaqueRegistry(name, size_hint);  // never destroyed
  return *registry;
}

}  // namespace

uint64_t next_lock_order() { return g_lock_order.fetch_add(1, std::memory_order_relaxed); }

OpaqueRegistry::OpaqueRegistry(std::string type_name, int32_t size_hint, uint64_t max_id,
                               int32_t max_refs)
    : type_name_(std::move(type_name)),
      size_hint_(size_hint),
      max_id_(max_id),
      max_refs_(max_refs) {}

uint64_t OpaqueRegistry::register_cell(std::shared_ptr<OpaqueCellBase> cell) {
  std::unique_lock lock(mutex_);
  // At most max_id_ tries visit every id once. With a limit of 3, next_id_ at 3 and id 3 in use,
  // the tries go 3, 1, 2.
  for (uint64_t tried = 0; tried < max_id_; ++tried) {
    uint64_t id = next_id_;
    next_id_ = id < max_id_ ? id + 1 : 1;
    // An id still in use after the wrap is skipped: one id never names two objects.
    if (entries_.contains(id)) continue;
    entries_.emplace(id, Entry{1, std::move(cell)});
    return id;
  }
  lock.unlock();
  throw platform::Panic(
      fmt::format("every id of the {} registry is in use; cannot register another", type_name_));
}

std::shared_ptr<OpaqueCellBase> OpaqueRegistry::lookup(uint64_t id) const {
  {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(id);
    // The pointer is copied under the lock, so a release on another thread cannot destroy the cell
    // before the caller holds it.
    if (it != entries_.end()) return it->second.cell;
  }
  throw platform::Panic(fmt::format("opaque handle {} not found in {} registry", id, type_name_));
}

void OpaqueRegistry::retain(uint64_t id) noexcept {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;  // not ours: the UI broke the contract, nothing to count
  if (it->second.ref_count >= max_refs_) return;  // refused rather than overflowed
  ++it->second.ref_count;
}

void OpaqueRegistry::release(uint64_t id) noexcept {
  std::shared_ptr<OpaqueCellBase> removed;
  {
    std::unique_lock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // With two references, the first release leaves 1 and returns here; the second reaches 0 and
    // goes on to erase.
    if (--it->second.ref_count > 0) return;
    // Moved out first, since erasing the entry would otherwise drop the pointer while mutex_ is
    // held.
    removed = std::move(it->second.cell);
    entries_.erase(it);
  }
  removed.reset();  // the object's teardown, if no call holds it, runs outside the lock
}

std::optional<int32_t> OpaqueRegistry::ref_count(uint64_t id) const {
  std::shared_lock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.ref_count;
}

size_t OpaqueRegistry::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

OpaqueRegistry& opaque_registry(OpaqueKind kind) {
  // The size hints are the cell sizes the UI was built against; nothing reads them back.
  switch (kind) {
    case OpaqueKind::GlassesService:
      return registry_of<OpaqueKind::GlassesService>("GlassesService", 64);
    case OpaqueKind::FramegrabService:
      return registry_of<OpaqueKind::FramegrabService>("FramegrabService", 104);
    case OpaqueKind::SocketService:
      return registry_of<OpaqueKind::SocketService>("SocketService", 88);
    case OpaqueKind::VigemService: return registry_of<OpaqueKind::VigemService>("VigemService", 96);
    case OpaqueKind::VirtualDisplay:
      return registry_of<OpaqueKind::VirtualDisplay>("VirtualDisplay", 64);
    case OpaqueKind::ImuConfigPersistent:
      return registry_of<OpaqueKind::ImuConfigPersistent>("ImuConfigPersistent", 248);
    case OpaqueKind::ArSpaceDisplaySetupManager:
      return registry_of<OpaqueKind::ArSpaceDisplaySetupManager>("ArSpaceDisplaySetupManager", 176);
    case OpaqueKind::ArDisplaySetupState:
      return registry_of<OpaqueKind::ArDisplaySetupState>("ArDisplaySetupState", 224);
  }
  throw platform::Panic("unknown opaque kind");
}

void fail_opaque_type_mismatch(const OpaqueRegistry& registry, uint64_t id) {
  throw platform::Panic(fmt::format("opaque handle {} of the {} registry holds another type", id,
                                    registry.type_name()));
}

void FreshHandles::release_all() noexcept {
  for (auto& [registry, id] : list_) registry->release(id);
  list_.clear();
}

// Scopes may nest: the inner journal takes the registrations until its scope ends, then the outer
// one is put back. Scopes of one thread must therefore end in reverse order.
FreshHandleScope::FreshHandleScope(FreshHandles& journal) : previous_(t_journal) {
  t_journal = &journal;
}

FreshHandleScope::~FreshHandleScope() { t_journal = previous_; }

void note_fresh_handle(OpaqueRegistry& registry, uint64_t id) {
  if (t_journal) t_journal->add(registry, id);
}

}  // namespace skyloom::bridge
