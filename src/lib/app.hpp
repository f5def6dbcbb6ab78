#pragma once

namespace mlq {

// Starts the application and runs it until its window closes; returns the process exit status.
int run(int argc, char** argv);

}  // namespace mlq
