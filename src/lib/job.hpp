#pragma once
// What every blocking job returns: its value, or a JobError. A job that throws anything other
// than a JobError has ended abnormally; the command layer answers that with a text naming the
// failure, and the application keeps answering.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace mlq {

struct JobError {
  std::string message;
  std::vector<std::string> causes;  // ordered, possibly empty

  JobError() = default;
  explicit JobError(std::string msg, std::vector<std::string> cause_chain = {})
      : message(std::move(msg)), causes(std::move(cause_chain)) {}

  // The reply text: the message, then ": " and each cause's message in order.
  std::string reply_text() const {
    std::string text = message;
    for (const auto& cause : causes) {
      text += ": ";
      text += cause;
    }
    return text;
  }
};

// A job's outcome: a value of T or a JobError.
template <class T>
class JobResult {
 public:
  JobResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  JobResult(JobError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  JobError& error() { return std::get<1>(state_); }
  const JobError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, JobError> state_;
};

// Raw bytes of a request body or a raw reply.
using Bytes = std::vector<std::uint8_t>;

}  // namespace mlq
