// Errors handed on when memory has run out.
#include "base/errors.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

// Takes every byte the heap will still give, in ever smaller pieces, under a small address-space
// limit; the pieces are never given back (the child process ends soon after).
void ExhaustMemory() {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = rlim_t(512) << 20;
  setrlimit(RLIMIT_AS, &limit);
  for (size_t piece = size_t(1) << 20; piece >= 8; piece /= 4) {
    for (;;) {
      void* p = std::malloc(piece);
      if (!p) break;
      std::memset(p, 1, piece < 64 ? piece : 64);
    }
  }
}

}  // namespace

TEST(Errors, OutOfMemoryWhileMakingTheErrorStillGivesOutOfSystemResources) {
  // In a child: its heap is used up for good.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ExhaustMemory();
    auto handOn = []() noexcept -> std::exception_ptr {  // as a worker thread's body does
      try {
        throw std::bad_alloc();
      } catch (...) {
        return CurrentError();
      }
    };
    std::exception_ptr e = handOn();
    try {
      std::rethrow_exception(e);
    } catch (const EOutOfResources& error) {
      _exit(std::strcmp(error.what(), "Out of system resources") == 0 ? 0 : 2);
    } catch (...) {
      _exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
