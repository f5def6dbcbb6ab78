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

  // Stores `value` unless the cell is already set; returns the stored value either way.
  const T& set_if_unset(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_.emplace(std::move(value));
    return *value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace mlq
