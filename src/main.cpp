/*
 * Passes the process arguments to mlq::run and returns its result as the exit status.
 */
#include "lib/app.hpp"

int main(int argc, char** argv) { return mlq::run(argc, argv); }
