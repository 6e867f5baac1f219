#pragma once
// The process-wide default of a platform facility, which a test can replace with a fake.

#include <atomic>

namespace platform {

// Holds the system implementation of one facility interface and, optionally, an installed fake.
// The slot and the system object are immortal; install() takes a borrowed pointer that must
// outlive every use (tests install a fake for the life of their process).
template <class Interface>
class FacilitySlot {
 public:
  explicit FacilitySlot(Interface& system) : system_(system) {}

  Interface& get() const {
    Interface* fake = fake_.load(std::memory_order_acquire);
    return fake ? *fake : system_;
  }
  // nullptr puts the system implementation back.
  void install(Interface* fake) { fake_.store(fake, std::memory_order_release); }

 private:
  Interface& system_;
  std::atomic<Interface*> fake_{nullptr};
};

}  // namespace platform
