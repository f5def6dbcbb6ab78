/*
 * Builds one process-wide ONNX Runtime environment on first use, then creates sessions in it, runs
 * them and exposes their outputs as float views. Calls into the C API that return a status pass it
 * through check, which turns a failure into an Error that the caller returns at once. Temporary
 * API objects sit in Owned and long-lived ones in Session and Value, so those early returns
 * release what was already made. Creating a session comes first, as it is the step that tests
 * whether the environment exists.
 */
#include "ort/ort.hpp"

#include <sched.h>

#include <thread>

#include <onnxruntime_c_api.h>

namespace mlq::ort {
namespace {

// The error text in runtime() spells this number out, so both change together.
constexpr std::uint32_t kApiVersion = 22;

// The API table and the process-wide environment, made once. The environment is never released:
// sessions kept in long-lived state may be released after any static of this file.
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  std::string error;
};

// The static is initialised once even when several threads arrive together. A failure is kept as
// well: later calls see the same error and nothing is tried again.
const Runtime& runtime() {
  static const Runtime cell = [] {
    Runtime rt;
    const OrtApiBase* base = OrtGetApiBase();
    rt.api = base ? base->GetApi(kApiVersion) : nullptr;
    if (!rt.api) {
      rt.error = "ONNX Runtime does not provide API version 22";
      return rt;
    }
    // The shared pools: intra-op threads for every core the process may run on (the calling
    // thread is one of them), one inter-op thread as sessions run their nodes in order.
    OrtThreadingOptions* threading = nullptr;
    // Each step runs only if the ones before it succeeded, so status holds the first failure and
    // one branch below handles them all.
    OrtStatus* status = rt.api->CreateThreadingOptions(&threading);
    if (!status) status = rt.api->SetGlobalIntraOpNumThreads(threading, available_cores());
    if (!status) status = rt.api->SetGlobalInterOpNumThreads(threading, 1);
    if (!status) status = rt.api->CreateEnvWithGlobalThreadPools(ORT_LOGGING_LEVEL_WARNING, "melodara", threading, &rt.env);
    // Released on success and failure alike, once the environment has been created from it.
    if (threading) rt.api->ReleaseThreadingOptions(threading);
    if (status) {
      // The message belongs to the status, so it is copied before the status is released.
      rt.error = rt.api->GetErrorMessage(status);
      rt.api->ReleaseStatus(status);
      rt.env = nullptr;
    }
    return rt;
  }();
  return cell;
}

// Turns a failed call's status into an Error and releases it.
std::optional<Error> check(OrtStatus* status) {
  if (!status) return std::nullopt;
  // Dereferenced without a test: a status can only come from a call through the API table, so the
  // table exists.
  const OrtApi& api = *runtime().api;
  Error error{api.GetErrorMessage(status)};
  api.ReleaseStatus(status);
  return error;
}

// Frees an API object at scope exit. ptr is open so that its address can serve as an out
// parameter; it should be filled once, since a second write would lose the first object. Copying
// is deleted because two owners would free it twice.
template <class T, void (*Free)(T*)>
struct Owned {
  T* ptr = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (ptr) Free(ptr);
  }
};

void free_options(OrtSessionOptions* p) { runtime().api->ReleaseSessionOptions(p); }
void free_memory_info(OrtMemoryInfo* p) { runtime().api->ReleaseMemoryInfo(p); }
void free_type_info(OrtTypeInfo* p) { runtime().api->ReleaseTypeInfo(p); }
void free_value(OrtValue* p) { runtime().api->ReleaseValue(p); }
void free_run_options(OrtRunOptions* p) { runtime().api->ReleaseRunOptions(p); }

GraphOptimizationLevel level_of(GraphOptimization level) {
  switch (level) {
    case GraphOptimization::Disabled: return ORT_DISABLE_ALL;
    case GraphOptimization::Basic: return ORT_ENABLE_BASIC;
    case GraphOptimization::Extended: return ORT_ENABLE_EXTENDED;
    case GraphOptimization::All: break;
  }
  // Outside the switch, so that a value beyond the enumerators also gets a result.
  return ORT_ENABLE_ALL;
}

}  // namespace

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Affinity comes before the hardware count: a process pinned to 4 of 16 cores gets 4. The count
  // below may be 0 when unknown, hence the final 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

// unique_ptr skips its deleter for a null handle, so a moved-from Session or Value releases
// nothing.
void Session::Release::operator()(void* handle) const { runtime().api->ReleaseSession(static_cast<OrtSession*>(handle)); }
void Value::Release::operator()(void* handle) const { runtime().api->ReleaseValue(static_cast<OrtValue*>(handle)); }

Session::Session(void* handle, std::vector<std::string> output_names)
    : handle_(handle), output_names_(std::move(output_names)) {}
Session::~Session() = default;

Value::Value(void* handle) : handle_(handle) {}
Value::~Value() = default;

Result<Session> Session::from_bytes(std::span<const std::uint8_t> model, const SessionConfig& config) {
  const Runtime& rt = runtime();
  // env is null both when the API table is missing and when creating the environment failed, so
  // this one test also guards the dereference of api below.
  if (!rt.env) return Error{rt.error};
  const OrtApi& api = *rt.api;

  Owned<OrtSessionOptions, free_options> options;
  if (auto e = check(api.CreateSessionOptions(&options.ptr))) return *e;
  if (config.disable_mem_pattern) {
    if (auto e = check(api.DisableMemPattern(options.ptr))) return *e;
  }
  if (config.optimization) {
    if (auto e = check(api.SetSessionGraphOptimizationLevel(options.ptr, level_of(*config.optimization)))) return *e;
  }
  // Shared threads win over intra_op_threads: with both set, the thread count is never passed on.
  if (config.shared_threads) {
    if (auto e = check(api.DisablePerSessionThreads(options.ptr))) return *e;
  } else if (config.intra_op_threads) {
    if (auto e = check(api.SetIntraOpNumThreads(options.ptr, *config.intra_op_threads))) return *e;
  }
  if (!config.shared_threads && config.allow_spinning) {
    const char* value = *config.allow_spinning ? "1" : "0";
    if (auto e = check(api.AddSessionConfigEntry(options.ptr, "session.intra_op.allow_spinning", value))) return *e;
  }

  OrtSession* raw = nullptr;
  if (auto e = check(api.CreateSessionFromArray(rt.env, model.data(), model.size(), options.ptr, &raw))) return *e;
  // Takes ownership right away, so a failure while reading the output names still releases the
  // session.
  std::unique_ptr<void, Release> session(raw);

  std::size_t count = 0;
  if (auto e = check(api.SessionGetOutputCount(raw, &count))) return *e;
  OrtAllocator* allocator = nullptr;
  if (auto e = check(api.GetAllocatorWithDefaultOptions(&allocator))) return *e;
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto e = check(api.SessionGetOutputName(raw, i, allocator, &name))) return *e;
    // The name was allocated by the runtime; it is copied first, then handed back to the same
    // allocator.
    names.emplace_back(name);
    if (auto e = check(api.AllocatorFree(allocator, name))) return *e;
  }
  return Session(session.release(), std::move(names));
}

Result<std::vector<Value>> Session::run(std::span<const FloatInput> inputs, bool release_pool_memory) const {
  const OrtApi& api = *runtime().api;
  // Stays null unless the pool is to shrink; Run takes null as the default options.
  Owned<OrtRunOptions, free_run_options> run_options;
  if (release_pool_memory) {
    if (auto e = check(api.CreateRunOptions(&run_options.ptr))) return *e;
    if (auto e = check(api.AddRunConfigEntry(run_options.ptr, "memory.enable_memory_arena_shrinkage", "cpu:0"))) {
      return *e;
    }
  }
  Owned<OrtMemoryInfo, free_memory_info> memory;
  if (auto e = check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory.ptr))) return *e;

  std::vector<std::unique_ptr<OrtValue, void (*)(OrtValue*)>> tensors;
  std::vector<const char*> input_names;
  std::vector<const OrtValue*> input_values;
  tensors.reserve(inputs.size());
  for (const FloatInput& input : inputs) {
    OrtValue* tensor = nullptr;
    // The runtime only reads an input tensor; the C API takes a mutable pointer regardless.
    if (auto e = check(api.CreateTensorWithDataAsOrtValue(memory.ptr, const_cast<float*>(input.data),
                                                         input.count * sizeof(float), input.shape.data(),
                                                         input.shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                                         &tensor)))
      return *e;
    // Owns the tensor until run returns, while input_values only borrows it. Names and values are
    // pushed together, as Run pairs them by index.
    tensors.emplace_back(tensor, free_value);
    input_names.push_back(input.name);
    input_values.push_back(tensor);
  }

  std::vector<const char*> output_names;
  for (const std::string& name : output_names_) output_names.push_back(name.c_str());
  // Null entries ask the runtime to allocate the outputs itself; each result is then owned by a
  // Value.
  std::vector<OrtValue*> outputs(output_names.size(), nullptr);
  if (auto e = check(api.Run(static_cast<OrtSession*>(handle_.get()), run_options.ptr, input_names.data(),
                             input_values.data(), input_values.size(), output_names.data(), output_names.size(),
                             outputs.data())))
    return *e;
  std::vector<Value> values;
  values.reserve(outputs.size());
  for (OrtValue* output : outputs) values.push_back(Value(output));
  return values;
}

Result<FloatTensorView> Value::float_tensor() const {
  const OrtApi& api = *runtime().api;
  auto* value = static_cast<OrtValue*>(handle_.get());
  if (!value) return Error{"output is missing"};
  Owned<OrtTypeInfo, free_type_info> type;
  if (auto e = check(api.GetTypeInfo(value, &type.ptr))) return *e;
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  if (auto e = check(api.GetOnnxTypeFromTypeInfo(type.ptr, &kind))) return *e;
  if (kind != ONNX_TYPE_TENSOR) return Error{"output is not a tensor"};
  // Points into type and is not released separately, so type has to stay alive until the
  // dimensions are read.
  const OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto e = check(api.CastTypeInfoToTensorInfo(type.ptr, &info))) return *e;
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (auto e = check(api.GetTensorElementType(info, &element))) return *e;
  if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return Error{"output is not a float tensor"};
  std::size_t dims = 0;
  if (auto e = check(api.GetDimensionsCount(info, &dims))) return *e;
  // The returned view's shape points into this member, so each call rewrites what earlier views of
  // the same Value show.
  shape_.assign(dims, 0);
  if (auto e = check(api.GetDimensions(info, shape_.data(), dims))) return *e;
  // Starting at 1 gives a scalar without dimensions one element; {2, 4, 2048, 256} gives 4194304,
  // and a dimension of 0 makes the whole count 0.
  std::size_t count = 1;
  for (std::int64_t d : shape_) count *= d > 0 ? static_cast<std::size_t>(d) : 0;
  float* data = nullptr;
  // An empty tensor skips the data call and yields an empty span over null.
  if (count > 0) {
    if (auto e = check(api.GetTensorMutableData(value, reinterpret_cast<void**>(&data)))) return *e;
  }
  return FloatTensorView{shape_, std::span<const float>(data, data ? count : 0)};
}

}  // namespace mlq::ort
