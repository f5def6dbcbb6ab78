// The separation network over a centred short-time Fourier transform (FFTW, single precision).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

#include <fftw3.h>

#include "ort/ort.hpp"
#include "separate/separate.hpp"

namespace mlq {
namespace {

constexpr std::size_t kBinsOut = Separator::n_fft / 2 + 1;  // 2,561
constexpr std::size_t kPad = Separator::n_fft / 2;          // 2,560
constexpr std::size_t kSumLength = (Separator::n_frames - 1) * Separator::hop_length + Separator::n_fft;
constexpr std::size_t kPlanes = 4;
constexpr std::size_t kPlaneSize = Separator::n_bins * Separator::n_frames;
constexpr std::size_t kFrameBlock = 16;  // divides n_frames
// Spectra of a block lie this many bins apart, which keeps each one as aligned as the plans' buffers.
constexpr std::size_t kSpectrumStride = (kBinsOut + 7) / 8 * 8;

// The FFTW planner is not thread-safe: plans are made and destroyed under this lock.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

template <class T>
struct FftwFree {
  void operator()(T* p) const { fftwf_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwFree<T>>;

template <class T>
FftwBuffer<T> fftw_alloc(std::size_t count) {
  auto* p = static_cast<T*>(fftwf_malloc(sizeof(T) * count));
  if (!p) throw std::bad_alloc();
  return FftwBuffer<T>(p);
}

// Unscaled forward (real to complex) and inverse (complex to real) transforms of n_fft points.
class RealFft {
 public:
  RealFft() {
    auto real = fftw_alloc<float>(Separator::n_fft);
    auto spectrum = fftw_alloc<fftwf_complex>(kBinsOut);
    std::lock_guard lock(planner_mutex());
    forward_ = fftwf_plan_dft_r2c_1d(static_cast<int>(Separator::n_fft), real.get(), spectrum.get(), FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(static_cast<int>(Separator::n_fft), spectrum.get(), real.get(), FFTW_ESTIMATE);
    if (!forward_ || !inverse_) {
      destroy();
      throw std::runtime_error("the FFT plans cannot be made");
    }
  }
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;
  ~RealFft() {
    std::lock_guard lock(planner_mutex());
    destroy();
  }
  // Buffers must come from fftw_alloc (the plans assume its alignment). The inverse overwrites
  // its input.
  void forward(float* in, fftwf_complex* out) const { fftwf_execute_dft_r2c(forward_, in, out); }
  void inverse(fftwf_complex* in, float* out) const { fftwf_execute_dft_c2r(inverse_, in, out); }

 private:
  void destroy() {
    if (forward_) fftwf_destroy_plan(forward_);
    if (inverse_) fftwf_destroy_plan(inverse_);
    forward_ = inverse_ = nullptr;
  }
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
};

std::vector<float> periodic_hann() {
  std::vector<float> w(Separator::n_fft);
  for (std::size_t n = 0; n < w.size(); ++n) {
    w[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                                   static_cast<double>(Separator::n_fft)));
  }
  return w;
}

// Reflection about the first and the last sample, neither repeated.
inline std::size_t reflect(std::ptrdiff_t t) {
  constexpr auto n = static_cast<std::ptrdiff_t>(Separator::segment_length);
  std::ptrdiff_t a = t < 0 ? -t : t;
  return static_cast<std::size_t>(a < n ? a : 2 * n - 2 - a);
}

// Threads that run the tasks of one for_each_task call at a time, started in order; they wait
// on a condition (without spinning) while there is nothing to run.
class Workers {
 public:
  explicit Workers(std::size_t count) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { serve(); });
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  std::size_t size() const { return threads_.size(); }

  void run(std::size_t count, const std::function<void(std::size_t)>& task,
           const std::function<bool(std::size_t)>& ended) {
    std::lock_guard one_at_a_time(caller_mutex_);
    Batch batch{&task, count, std::vector<bool>(count, false)};
    std::unique_lock lock(mutex_);
    batch_ = &batch;
    work_.notify_all();
    std::size_t prefix = 0;
    while (prefix < count && !batch.stop) {
      done_.wait(lock, [&] { return batch.done[prefix] || batch.stop; });
      if (batch.stop) break;
      while (prefix < count && batch.done[prefix]) ++prefix;
      lock.unlock();
      bool go_on = false;
      try {
        go_on = ended(prefix);
      } catch (...) {
        lock.lock();
        if (!batch.error) batch.error = std::current_exception();
        batch.stop = true;
        break;
      }
      lock.lock();
      if (!go_on) batch.stop = true;
    }
    batch.stop = true;
    done_.wait(lock, [&] { return batch.active == 0; });
    batch_ = nullptr;
    if (batch.error) std::rethrow_exception(batch.error);
  }

 private:
  struct Batch {
    const std::function<void(std::size_t)>* task;
    std::size_t count;
    std::vector<bool> done;
    std::size_t next = 0;
    std::size_t active = 0;
    bool stop = false;
    std::exception_ptr error;
  };

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return quit_ || (batch_ && !batch_->stop && batch_->next < batch_->count); });
      if (quit_) return;
      Batch& batch = *batch_;
      const std::size_t i = batch.next++;
      ++batch.active;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*batch.task)(i);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      batch.done[i] = true;
      --batch.active;
      if (error && !batch.error) {
        batch.error = error;
        batch.stop = true;
      }
      done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex caller_mutex_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  Batch* batch_ = nullptr;
  bool quit_ = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The network's sessions, each run by one caller at a time: a caller takes a free one and gives
// it back when its run has ended, waiting while every one is in use.
class Sessions {
 public:
  explicit Sessions(std::vector<ort::Session> sessions) : sessions_(std::move(sessions)) {
    for (std::size_t i = 0; i < sessions_.size(); ++i) free_.push_back(i);
  }

  class Lease {
   public:
    Lease(Sessions& owner, std::size_t index) : owner_(owner), index_(index) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { owner_.give_back(index_); }
    const ort::Session& session() const { return owner_.sessions_[index_]; }

   private:
    Sessions& owner_;
    std::size_t index_;
  };

  // Calls work(session) for every session that no caller holds now, without waiting for the
  // others (another job's segments may keep them busy for a long time); no caller takes one of
  // them meanwhile.
  template <class Work>
  void each_free(const Work& work) {
    std::lock_guard lock(mutex_);
    for (const std::size_t index : free_) work(sessions_[index]);
  }

  Lease take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    const std::size_t index = free_.back();
    free_.pop_back();
    return Lease(*this, index);
  }

 private:
  void give_back(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(index);
    }
    freed_.notify_one();
  }

  std::vector<ort::Session> sessions_;
  std::vector<std::size_t> free_;
  std::mutex mutex_;
  std::condition_variable freed_;
};

struct Separator::Impl {
  Sessions sessions;
  RealFft fft;
  std::vector<float> window_square_sum;
  std::unique_ptr<Workers> workers;
  bool split_channels;  // a segment's two channels are transformed at the same time
};

Separator::Separator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), window_(periodic_hann()) {
  impl_->window_square_sum.assign(kSumLength, 0.0f);
  for (std::size_t f = 0; f < n_frames; ++f) {
    for (std::size_t j = 0; j < n_fft; ++j) impl_->window_square_sum[f * hop_length + j] += window_[j] * window_[j];
  }
}

Separator::~Separator() = default;

JobResult<std::shared_ptr<Separator>> Separator::create(std::span<const std::uint8_t> model, Threads threads) {
  ort::SessionConfig config;
  config.disable_mem_pattern = true;
  // Several segments at once, each on a session of its own with an equal share of the cores the
  // process may run on: half as many workers as cores, two threads each (the worker and one pool
  // thread, which sleeps rather than spins between operators so that it leaves its core to the
  // transforms). One segment's operators are too small to keep many threads busy; sessions that
  // share one pool contend for it, own pools do not. The memory of the segments in flight
  // (about 40 MB each) stays small.
  std::size_t count = 1;
  if (threads == Threads::Segments) {
    const auto cores = static_cast<std::size_t>(ort::available_cores());
    count = std::max<std::size_t>(1, cores / 2);
    config.intra_op_threads = static_cast<int>(std::max<std::size_t>(1, cores / count));
    config.allow_spinning = false;
  }
  // The sessions are made side by side (about 50 ms each): the first separation waits for them.
  std::vector<std::optional<ort::Result<ort::Session>>> made(count);
  std::vector<std::exception_ptr> thrown(count);
  {
    std::vector<std::jthread> makers;
    makers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      makers.emplace_back([&, i] {
        try {
          made[i].emplace(ort::Session::from_bytes(model, config));
        } catch (...) {
          thrown[i] = std::current_exception();
        }
      });
    }
  }
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
  std::vector<ort::Session> sessions;
  sessions.reserve(count);
  for (auto& session : made) {
    if (!*session) return JobError(std::move(session->error().message));
    sessions.push_back(std::move(session->value()));
  }
  auto impl = std::unique_ptr<Impl>(
      new Impl{Sessions(std::move(sessions)), RealFft(), {}, std::make_unique<Workers>(count),
               threads == Threads::Segments});
  return std::shared_ptr<Separator>(new Separator(std::move(impl)));
}

std::size_t Separator::workers() const { return impl_->workers->size(); }

void Separator::release_memory() const {
  // A short run of silence, after which each session's pool gives back what it keeps for the
  // next segment (about 25 MB a session). A failure only leaves the memory where it is.
  constexpr std::size_t kFrames = 32;
  const std::vector<float> silence(kPlanes * n_bins * kFrames, 0.0f);
  const ort::FloatInput tensor{"input", silence.data(), silence.size(),
                               {1, static_cast<std::int64_t>(kPlanes), static_cast<std::int64_t>(n_bins),
                                static_cast<std::int64_t>(kFrames)}};
  impl_->sessions.each_free([&](const ort::Session& session) { (void)session.run(std::span(&tensor, 1), true); });
}

void Separator::for_each_task(std::size_t count, const std::function<void(std::size_t)>& task,
                              const std::function<bool(std::size_t)>& ended) const {
  impl_->workers->run(count, task, ended);
}

namespace {

// Runs work(c) for both channels c = 0 and 1: the second on a thread of its own when `split`, so
// that a worker whose network threads are idle during the transforms keeps two cores busy.
template <class Work>
void for_both_channels(bool split, const Work& work) {
  if (!split) {
    work(0);
    work(1);
    return;
  }
  std::exception_ptr thrown;
  {
    std::jthread other([&] {
      try {
        work(1);
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    work(0);
  }
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace

std::vector<float> Separator::input_tensor(std::span<const float> left, std::span<const float> right,
                                           std::size_t batch) const {
  std::vector<float> input(batch * kPlanes * kPlaneSize, 0.0f);
  for (std::size_t b = 0; b < batch; ++b) {
    for_both_channels(impl_->split_channels, [&](std::size_t c) {
      auto frame = fftw_alloc<float>(n_fft);
      // Spectra are made a block of frames at a time so that the tensor (frame index fastest) is
      // written in runs of consecutive frames.
      auto spectra = fftw_alloc<fftwf_complex>(kFrameBlock * kSpectrumStride);
      const float* x = (c == 0 ? left : right).data() + b * segment_length;
      float* real_plane = input.data() + (b * kPlanes + 2 * c) * kPlaneSize;
      float* imag_plane = real_plane + kPlaneSize;
      for (std::size_t f0 = 0; f0 < n_frames; f0 += kFrameBlock) {
        for (std::size_t df = 0; df < kFrameBlock; ++df) {
          const std::size_t f = f0 + df;
          const auto origin = static_cast<std::ptrdiff_t>(f * hop_length) - static_cast<std::ptrdiff_t>(kPad);
          const bool inside =
              origin >= 0 && origin + static_cast<std::ptrdiff_t>(n_fft) <= static_cast<std::ptrdiff_t>(segment_length);
          if (inside) {
            const float* from = x + origin;
            for (std::size_t j = 0; j < n_fft; ++j) frame[j] = from[j] * window_[j];
          } else {
            for (std::size_t j = 0; j < n_fft; ++j) frame[j] = x[reflect(origin + static_cast<std::ptrdiff_t>(j))] * window_[j];
          }
          impl_->fft.forward(frame.get(), spectra.get() + df * kSpectrumStride);
        }
        for (std::size_t k = 0; k < n_bins; ++k) {
          float* re = real_plane + k * n_frames + f0;
          float* im = imag_plane + k * n_frames + f0;
          for (std::size_t df = 0; df < kFrameBlock; ++df) {
            re[df] = spectra[df * kSpectrumStride + k][0];
            im[df] = spectra[df * kSpectrumStride + k][1];
          }
        }
      }
    });
  }
  return input;
}

JobResult<std::vector<SegmentResult>> Separator::run_segment(std::span<const float> left, std::span<const float> right,
                                                             std::size_t batch, StageTimes* times) const {
  if (batch == 0 || left.size() < batch * segment_length || right.size() < batch * segment_length) {
    return JobError("separation segment has the wrong length");
  }
  auto stage = std::chrono::steady_clock::now();
  std::vector<float> input = input_tensor(left, right, batch);
  if (times) times->transform += seconds_since(stage);
  stage = std::chrono::steady_clock::now();
  const ort::FloatInput tensor{"input", input.data(), input.size(),
                               {static_cast<std::int64_t>(batch), static_cast<std::int64_t>(kPlanes),
                                static_cast<std::int64_t>(n_bins), static_cast<std::int64_t>(n_frames)}};
  Sessions::Lease lease = impl_->sessions.take();
  auto outputs = lease.session().run(std::span(&tensor, 1));
  if (!outputs) return JobError(std::move(outputs.error().message));
  if (outputs.value().empty()) return JobError("the separation network has no output");
  auto view = outputs.value()[0].float_tensor();
  if (!view) return JobError(std::move(view.error().message));
  const auto shape = view.value().shape;
  const std::int64_t needed[4] = {static_cast<std::int64_t>(batch), static_cast<std::int64_t>(kPlanes),
                                  static_cast<std::int64_t>(n_bins), static_cast<std::int64_t>(n_frames)};
  bool fits = shape.size() == 4;
  for (std::size_t d = 0; fits && d < 4; ++d) fits = shape[d] >= needed[d];
  if (!fits) {
    std::string dims;
    for (std::size_t d = 0; d < shape.size(); ++d) dims += (d ? ", " : "") + std::to_string(shape[d]);
    return JobError("the separation network's output has the shape [" + dims + "], expected [" +
                    std::to_string(batch) + ", 4, 2048, 256]");
  }
  const float* out = view.value().data.data();
  const auto d1 = static_cast<std::size_t>(shape[1]);
  const auto d2 = static_cast<std::size_t>(shape[2]);
  const auto d3 = static_cast<std::size_t>(shape[3]);
  input = {};  // the spectrogram is no longer needed
  if (times) times->network += seconds_since(stage);
  stage = std::chrono::steady_clock::now();

  std::vector<SegmentResult> results;
  results.reserve(batch);
  constexpr auto scale = static_cast<float>(n_fft);
  for (std::size_t b = 0; b < batch; ++b) {
    SegmentResult result;
    for_both_channels(impl_->split_channels, [&](std::size_t c) {
      auto spectra = fftw_alloc<fftwf_complex>(kFrameBlock * kSpectrumStride);
      auto frame = fftw_alloc<float>(n_fft);
      std::vector<float> accumulator(kSumLength, 0.0f);
      const float* real_plane = out + (b * d1 + 2 * c) * d2 * d3;
      const float* imag_plane = real_plane + d2 * d3;
      for (std::size_t f0 = 0; f0 < n_frames; f0 += kFrameBlock) {
        // Read a block of frames bin by bin (runs of consecutive frames), then invert each.
        for (std::size_t k = 0; k < n_bins; ++k) {
          const float* re = real_plane + k * d3 + f0;
          const float* im = imag_plane + k * d3 + f0;
          for (std::size_t df = 0; df < kFrameBlock; ++df) {
            spectra[df * kSpectrumStride + k][0] = re[df];
            spectra[df * kSpectrumStride + k][1] = im[df];
          }
        }
        for (std::size_t df = 0; df < kFrameBlock; ++df) {
          fftwf_complex* spectrum = spectra.get() + df * kSpectrumStride;
          spectrum[0][1] = 0.0f;
          for (std::size_t k = n_bins; k < kBinsOut; ++k) spectrum[k][0] = spectrum[k][1] = 0.0f;
          impl_->fft.inverse(spectrum, frame.get());
          float* acc = accumulator.data() + (f0 + df) * hop_length;
          for (std::size_t j = 0; j < n_fft; ++j) acc[j] += frame[j] / scale * window_[j];
        }
      }
      (c == 0 ? result.left : result.right) =
          normalize_overlap_add(accumulator, impl_->window_square_sum, kPad, kPad + segment_length);
    });
    results.push_back(std::move(result));
  }
  if (times) times->inverse += seconds_since(stage);
  return results;
}

std::vector<float> normalize_overlap_add(std::span<const float> sum, std::span<const float> weight, std::size_t start,
                                         std::size_t end) {
  std::vector<float> out(end - start);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = sum[start + i] / std::max(weight[start + i], 1e-11f);
  return out;
}

}  // namespace mlq
