#pragma once
// A benchmark main that keeps freed memory in the process. By default the C library
// gives memory above its mmap threshold back to the system after each use and takes it
// again, page by page, in the next iteration, while small inputs keep reusing theirs; on
// a virtual machine those page faults dominate and make large and small inputs
// incomparable. Keeping freed memory, as a long-running program does, measures the work.

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace vxbench {

inline int RunKeepingFreedMemory(int argc, char** argv) {
  // Called first thing in main, before any thread exists.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // NOLINT(concurrency-mt-unsafe)
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);  // NOLINT(concurrency-mt-unsafe)
  mallopt(M_TOP_PAD, 64 * 1024 * 1024);  // NOLINT(concurrency-mt-unsafe)
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vxbench
