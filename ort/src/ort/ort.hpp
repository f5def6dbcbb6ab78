#pragma once
// A thin wrapper over the ONNX Runtime C API (API version 22): one process-wide environment,
// sessions created from model bytes in memory, float tensors over caller-owned buffers, and
// outputs owned by RAII values. No ONNX Runtime type appears in this header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace mlq::ort {

// ONNX Runtime's message for a failed call.
struct Error {
  std::string message;
};

// A value of T or an Error.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  Error& error() { return std::get<1>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

enum class GraphOptimization { Disabled, Basic, Extended, All };

// The cores this process may run on (its CPU affinity), at least 1: the size of the shared pools.
int available_cores();

// Session settings; anything left unset keeps ONNX Runtime's default.
struct SessionConfig {
  std::optional<int> intra_op_threads;
  std::optional<GraphOptimization> optimization;
  bool disable_mem_pattern = false;
  // Runs on the process-wide thread pools, one thread per core the process may run on, shared
  // with every other session that asks for them: sessions running at the same time then share
  // the cores instead of each taking all of them. intra_op_threads is ignored when set.
  bool shared_threads = false;
  // Whether the session's own pool threads spin between operators instead of sleeping; ignored
  // with shared_threads.
  std::optional<bool> allow_spinning;
};

// A float tensor input over a buffer the caller owns; the buffer must outlive the run.
struct FloatInput {
  const char* name;
  const float* data;
  std::size_t count;  // number of floats in data: the product of shape
  std::vector<std::int64_t> shape;
};

// A view of an output's float data and its dimensions; valid while its Value lives.
struct FloatTensorView {
  std::span<const std::int64_t> shape;
  std::span<const float> data;
};

// One output of a run.
class Value {
 public:
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  // The output as a float tensor: fails when it is not a tensor or its elements are not floats.
  Result<FloatTensorView> float_tensor() const;

 private:
  friend class Session;
  explicit Value(void* handle);
  struct Release {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Release> handle_;
  mutable std::vector<std::int64_t> shape_;
};

class Session {
 public:
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session();

  // Creates a session on the default CPU execution provider from model bytes in memory, in the
  // process-wide environment. The bytes are not kept.
  static Result<Session> from_bytes(std::span<const std::uint8_t> model, const SessionConfig& config);

  // Runs the session on the given inputs and returns all of its outputs in the session's order.
  // With release_pool_memory the session's memory pool gives back what it no longer uses when
  // the run ends (by default it keeps it for the next run).
  Result<std::vector<Value>> run(std::span<const FloatInput> inputs, bool release_pool_memory = false) const;

  std::size_t output_count() const { return output_names_.size(); }

 private:
  struct Release {
    void operator()(void* handle) const;
  };
  explicit Session(void* handle, std::vector<std::string> output_names);
  std::unique_ptr<void, Release> handle_;
  std::vector<std::string> output_names_;
};

}  // namespace mlq::ort
