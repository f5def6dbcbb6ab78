#include "align/model.hpp"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mlq::align {

std::string ModelError::message() const {
  switch (kind) {
    case Kind::Ort:
      return "onnxruntime: " + ort_message;
    case Kind::UnexpectedVocab:
      return "model produced " + std::to_string(got) + " channels, expected " + std::to_string(VOCAB_SIZE);
    case Kind::Empty:
      return "no audio";
  }
  return {};
}

std::optional<std::string> ModelError::cause() const {
  if (kind == Kind::Ort) return ort_message;
  return std::nullopt;
}

namespace {

// The API table and the one environment of the process, made on first use and never released
// (sessions held by long-lived state may outlive every static of this file).
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  std::string error;
};

const Runtime& runtime() {
  static const Runtime cell = [] {
    Runtime rt;
    const OrtApiBase* base = OrtGetApiBase();
    rt.api = base ? base->GetApi(22) : nullptr;
    if (!rt.api) {
      rt.error = "ONNX Runtime does not provide API version 22";
      return rt;
    }
    if (OrtStatus* status = rt.api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "melodara", &rt.env)) {
      rt.error = rt.api->GetErrorMessage(status);
      rt.api->ReleaseStatus(status);
      rt.env = nullptr;
    }
    return rt;
  }();
  return cell;
}

// The message of a failed call, with the status released; nothing for success.
std::optional<std::string> failed(OrtStatus* status) {
  if (!status) return std::nullopt;
  const OrtApi& api = *runtime().api;
  std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  return message;
}


template <class T>
struct Handle {
  T* ptr = nullptr;
  void (*release)(T*) = nullptr;
  Handle() = default;
  explicit Handle(void (*free_fn)(T*)) : release(free_fn) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (ptr && release) release(ptr);
  }
};

void release_options(OrtSessionOptions* p) { runtime().api->ReleaseSessionOptions(p); }
void release_memory_info(OrtMemoryInfo* p) { runtime().api->ReleaseMemoryInfo(p); }
void release_value(OrtValue* p) { runtime().api->ReleaseValue(p); }
void release_type_info(OrtTypeInfo* p) { runtime().api->ReleaseTypeInfo(p); }

std::size_t truncate(double x) { return x > 0.0 ? static_cast<std::size_t>(x) : 0; }

}  // namespace

struct AcousticModel::Session {
  OrtSession* session = nullptr;
  std::string output_name;
  ~Session() {
    if (session) runtime().api->ReleaseSession(session);
  }
};

AcousticModel::AcousticModel(std::unique_ptr<Session> session) : session_(std::move(session)) {}
AcousticModel::AcousticModel(AcousticModel&&) noexcept = default;
AcousticModel& AcousticModel::operator=(AcousticModel&&) noexcept = default;
AcousticModel::~AcousticModel() = default;

Outcome<AcousticModel, OrtError> AcousticModel::from_bytes(std::span<const std::uint8_t> model,
                                                           unsigned intra_op_threads) {
  const Runtime& rt = runtime();
  if (!rt.env) return OrtError{rt.error};
  const OrtApi& api = *rt.api;

  Handle<OrtSessionOptions> options(release_options);
  if (auto e = failed(api.CreateSessionOptions(&options.ptr))) return OrtError{*e};
  if (auto e = failed(api.SetSessionGraphOptimizationLevel(options.ptr, ORT_ENABLE_ALL))) return OrtError{*e};
  if (intra_op_threads != 0) {
    const int threads = static_cast<int>(std::min<unsigned>(intra_op_threads, std::numeric_limits<int>::max()));
    if (auto e = failed(api.SetIntraOpNumThreads(options.ptr, threads))) return OrtError{*e};
  }
  auto session = std::make_unique<Session>();
  if (auto e = failed(api.CreateSessionFromArray(rt.env, model.data(), model.size(), options.ptr, &session->session))) {
    session->session = nullptr;
    return OrtError{*e};
  }

  // The output at position 0 is the one read.
  std::size_t outputs = 0;
  if (auto e = failed(api.SessionGetOutputCount(session->session, &outputs))) return OrtError{*e};
  if (outputs == 0) return OrtError{"the model has no outputs"};
  OrtAllocator* allocator = nullptr;
  if (auto e = failed(api.GetAllocatorWithDefaultOptions(&allocator))) return OrtError{*e};
  char* name = nullptr;
  if (auto e = failed(api.SessionGetOutputName(session->session, 0, allocator, &name))) return OrtError{*e};
  session->output_name = name;
  if (auto e = failed(api.AllocatorFree(allocator, name))) return OrtError{*e};
  return AcousticModel(std::move(session));
}

namespace {

// Runs the session on one window and appends its rows [a, b) to `out` (b capped at the rows
// returned).
std::optional<ModelError> run_window(const AcousticModel::Session& session, std::span<const float> window,
                                     std::size_t a, std::size_t b, std::vector<float>& out) {
  const OrtApi& api = *runtime().api;
  auto ort_error = [](std::string message) { return ModelError{ModelError::Kind::Ort, std::move(message)}; };

  Handle<OrtMemoryInfo> memory(release_memory_info);
  if (auto e = failed(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory.ptr))) return ort_error(*e);

  // The runtime only reads its input; the C API takes a mutable pointer regardless.
  std::vector<float> buffer(window.begin(), window.end());
  const std::int64_t shape[2] = {1, static_cast<std::int64_t>(buffer.size())};
  Handle<OrtValue> input(release_value);
  if (auto e = failed(api.CreateTensorWithDataAsOrtValue(memory.ptr, buffer.data(), buffer.size() * sizeof(float),
                                                         shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input.ptr)))
    return ort_error(*e);

  const char* input_names[] = {"input"};
  const OrtValue* inputs[] = {input.ptr};
  const char* output_names[] = {session.output_name.c_str()};
  Handle<OrtValue> output(release_value);
  if (auto e = failed(api.Run(session.session, nullptr, input_names, inputs, 1, output_names, 1, &output.ptr)))
    return ort_error(*e);

  Handle<OrtTypeInfo> type(release_type_info);
  if (auto e = failed(api.GetTypeInfo(output.ptr, &type.ptr))) return ort_error(*e);
  ONNXType onnx_type = ONNX_TYPE_UNKNOWN;
  if (auto e = failed(api.GetOnnxTypeFromTypeInfo(type.ptr, &onnx_type))) return ort_error(*e);
  if (onnx_type != ONNX_TYPE_TENSOR) return ort_error("the model's output is not a tensor");
  const OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto e = failed(api.CastTypeInfoToTensorInfo(type.ptr, &info))) return ort_error(*e);
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (auto e = failed(api.GetTensorElementType(info, &element))) return ort_error(*e);
  if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return ort_error("the model's output is not a float tensor");
  std::size_t dims = 0;
  if (auto e = failed(api.GetDimensionsCount(info, &dims))) return ort_error(*e);
  std::vector<std::int64_t> out_shape(dims, 0);
  if (auto e = failed(api.GetDimensions(info, out_shape.data(), dims))) return ort_error(*e);
  const std::size_t last = dims == 0 ? 0 : static_cast<std::size_t>(std::max<std::int64_t>(out_shape.back(), 0));
  if (last != VOCAB_SIZE) return ModelError{ModelError::Kind::UnexpectedVocab, {}, last};
  std::size_t count = 1;
  for (std::int64_t d : out_shape) count *= d > 0 ? static_cast<std::size_t>(d) : 0;
  const std::size_t rows = count / VOCAB_SIZE;
  b = std::min(b, rows);
  if (a >= b) return std::nullopt;
  float* data = nullptr;
  if (auto e = failed(api.GetTensorMutableData(output.ptr, reinterpret_cast<void**>(&data)))) return ort_error(*e);
  out.insert(out.end(), data + a * VOCAB_SIZE, data + b * VOCAB_SIZE);
  return std::nullopt;
}

}  // namespace

Outcome<Emissions, ModelError> run_acoustic_model(const AcousticModel& model, std::span<const float> samples) {
  const std::size_t n = samples.size();
  if (n == 0) return ModelError{ModelError::Kind::Empty};
  const double dur = static_cast<double>(n) / SAMPLE_RATE;

  std::vector<float> out;
  out.reserve(truncate(dur * SAMPLE_RATE / FRAME_HOP) * VOCAB_SIZE);
  for (double l = 0.0; l < dur; l += CHUNK_SECONDS) {
    const double ws = std::max(l - CONTEXT_SECONDS, 0.0);
    const double we = std::min((l + CHUNK_SECONDS) + CONTEXT_SECONDS, dur);
    const std::size_t first = std::min(truncate(ws * SAMPLE_RATE), n);
    const std::size_t end = std::max(first, std::min(truncate(we * SAMPLE_RATE), n));

    const std::size_t h = truncate(ws * SAMPLE_RATE / FRAME_HOP);
    const std::size_t lo = truncate(l * SAMPLE_RATE / FRAME_HOP);
    const std::size_t hi = truncate((l + CHUNK_SECONDS) * SAMPLE_RATE / FRAME_HOP);
    const std::size_t a = lo > h ? lo - h : 0;
    const std::size_t b = hi > h ? hi - h : 0;
    if (auto error = run_window(*model.session_, samples.subspan(first, end - first), a, b, out)) return *error;
  }

  log_softmax_rows(out, VOCAB_SIZE);
  Emissions emissions;
  emissions.frames = out.size() / VOCAB_SIZE;
  emissions.data = std::move(out);
  return emissions;
}

void log_softmax_rows(std::span<float> data, std::size_t channels) {
  for (std::size_t row = 0; row + channels <= data.size(); row += channels) {
    float* x = data.data() + row;
    float m = -std::numeric_limits<float>::infinity();
    for (std::size_t c = 0; c < channels; ++c) {
      if (!std::isnan(x[c]) && x[c] > m) m = x[c];
    }
    float z = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      x[c] -= m;
      z += std::exp(x[c]);
    }
    const float log_z = std::log(z);
    for (std::size_t c = 0; c < channels; ++c) x[c] -= log_z;
  }
}

}  // namespace mlq::align
