/*
 * Runs small networks from the test data through Session and Value, covering results under several
 * configurations, the number of threads sessions start, and the error messages. The expected
 * numbers rest on half.onnx returning its input times 0.5 in the same shape. The thread test
 * depends on order: the shared pools have to exist before the first count is taken.
 */
#include "ort/ort.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace mlq::ort {
namespace {

// A file that cannot be opened gives an empty vector, which then shows up as a failed session in
// the caller's assertion.
std::vector<std::uint8_t> network(const char* name) {
  std::ifstream in(std::string(MLQ_SOURCE_DIR) + "/src/separate/testdata/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OrtSession, RunsANetworkFromBytesOverTheCallersBuffer) {
  // In turn: the defaults, an own pool of 2 threads with full optimization, the shared pools, and
  // an own pool of 2 threads that does not spin.
  for (SessionConfig config : {SessionConfig{}, SessionConfig{2, GraphOptimization::All, true},
                               SessionConfig{std::nullopt, std::nullopt, true, true},
                               SessionConfig{2, std::nullopt, true, false, false}}) {
    auto session = Session::from_bytes(network("half.onnx"), config);
    ASSERT_TRUE(session.ok()) << session.error().message;
    EXPECT_EQ(session.value().output_count(), 1u);
    std::vector<float> input(2 * 4 * 2'048 * 256, 3.0f);
    // One value differs from the rest, so the check at index 5 also shows that elements keep their
    // place: -1 becomes -0.5 while 3 becomes 1.5.
    input[5] = -1.0f;
    const FloatInput tensor{"input", input.data(), input.size(), {2, 4, 2'048, 256}};
    // A run that shrinks the memory pool afterwards gives the same, and so does the next one.
    for (const bool release_pool_memory : {false, true, false}) {
      auto outputs = session.value().run(std::span(&tensor, 1), release_pool_memory);
      ASSERT_TRUE(outputs.ok()) << outputs.error().message;
      ASSERT_EQ(outputs.value().size(), 1u);
      auto view = outputs.value()[0].float_tensor();
      ASSERT_TRUE(view.ok()) << view.error().message;
      EXPECT_EQ(std::vector<std::int64_t>(view.value().shape.begin(), view.value().shape.end()),
                (std::vector<std::int64_t>{2, 4, 2'048, 256}));
      ASSERT_EQ(view.value().data.size(), input.size());
      EXPECT_EQ(view.value().data[0], 1.5f);
      EXPECT_EQ(view.value().data[5], -0.5f);
    }
  }
}

// Linux lists one directory per live thread of the process here.
std::size_t thread_count() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.is_directory();
  return count;
}

// Sessions on the shared pools bring no threads of their own, so that two of them running at
// once share the cores; a session with its own pool starts its threads.
TEST(OrtSession, SharedThreadSessionsStartNoThreads) {
  EXPECT_GE(available_cores(), 1);
  SessionConfig shared;
  shared.shared_threads = true;
  auto first = Session::from_bytes(network("half.onnx"), shared);  // the environment and its pools
  ASSERT_TRUE(first.ok()) << first.error().message;
  const std::size_t before = thread_count();
  auto second = Session::from_bytes(network("half.onnx"), shared);
  auto third = Session::from_bytes(network("half.onnx"), shared);
  ASSERT_TRUE(second.ok() && third.ok());
  EXPECT_EQ(thread_count(), before);
  // The 3 is intra_op_threads; shared_threads stays false, so this session starts a pool of its
  // own.
  auto own = Session::from_bytes(network("half.onnx"), SessionConfig{3});
  ASSERT_TRUE(own.ok());
  EXPECT_GT(thread_count(), before);

  // Two of them running at the same time, on the same pools, each get their own results.
  std::vector<float> ones(4 * 2'048 * 256, 1.0f), twos(ones.size(), 2.0f);
  // The assertions return from this lambda only, so a failure on the second thread still lets it
  // finish and be joined.
  auto run = [](const Session& session, const std::vector<float>& input, float want, int rounds) {
    const FloatInput tensor{"input", input.data(), input.size(), {1, 4, 2'048, 256}};
    for (int i = 0; i < rounds; ++i) {
      auto outputs = session.run(std::span(&tensor, 1));
      ASSERT_TRUE(outputs.ok()) << outputs.error().message;
      auto view = outputs.value()[0].float_tensor();
      ASSERT_TRUE(view.ok());
      ASSERT_EQ(view.value().data.back(), want);
    }
  };
  // The inputs differ, so results mixed up between the sessions would show: twos must give 1 and
  // ones must give 0.5.
  std::thread other([&] { run(second.value(), twos, 1.0f, 20); });
  run(third.value(), ones, 0.5f, 20);
  other.join();
}

TEST(OrtSession, ReportsTheRuntimesMessages) {
  auto garbage = Session::from_bytes(std::vector<std::uint8_t>{1, 2, 3}, {});
  ASSERT_FALSE(garbage.ok());
  EXPECT_FALSE(garbage.error().message.empty());

  auto session = Session::from_bytes(network("identity.onnx"), {});
  ASSERT_TRUE(session.ok());
  std::vector<float> input(4 * 2'048 * 256);
  // Data and shape match what the network takes, which leaves the name as the reason for the
  // failure.
  const FloatInput wrong_name{"nope", input.data(), input.size(), {1, 4, 2'048, 256}};
  auto run = session.value().run(std::span(&wrong_name, 1));
  ASSERT_FALSE(run.ok());
  EXPECT_NE(run.error().message.find("nope"), std::string::npos) << run.error().message;
}

}  // namespace
}  // namespace mlq::ort
