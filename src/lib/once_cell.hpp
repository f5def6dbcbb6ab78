#pragma once
// A once-initialised cell: unset until a value is stored, then keeps the first value stored for
// good. A value offered while the cell is already set is discarded.

#include <mutex>
#include <optional>
#include <utility>

namespace mlq {

template <class T>
class OnceCell {
 public:
  // The stored value, or nullptr while unset.
  const T* get() const {
    std::lock_guard lock(mutex_);
    return value_ ? &*value_ : nullptr;
  }

  // The stored value; while unset, builds one with `build` and stores it. A caller that finds a
  // build under way waits for it and then uses the stored value.
  template <class F>
  const T& get_or_init(F&& build) {
    std::lock_guard build_lock(build_mutex_);
    if (const T* value = get()) return *value;
    return set_if_unset(build());
  }

  // Stores `value` unless the cell is already set; returns the stored value either way.
  const T& set_if_unset(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_.emplace(std::move(value));
    return *value_;
  }

 private:
  mutable std::mutex mutex_;
  std::mutex build_mutex_;
  std::optional<T> value_;
};

}  // namespace mlq
