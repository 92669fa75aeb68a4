// A save stopped by its cancel flag: it ends at its next write, leaves no partial file and keeps the
// previous one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/cancel.h"
#include "base/fileio.h"
#include "formats/bmp/bmp.h"
#include "formats/byte_sink.h"
#include "output/save_composite.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Named temporary files for the test's life, so that a file left behind would show in the folder.
struct NamedTemps {
  NamedTemps() { AllowUnnamedTempFiles(false); }
  ~NamedTemps() { AllowUnnamedTempFiles(true); }
};

// Whether f ends with ECancelled; any other error fails the test with its message.
template <typename F>
bool EndsCancelled(F&& f) {
  try {
    f();
  } catch (const ECancelled&) {
    return true;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "failed instead: " << e.what();
  }
  return false;
}

}  // namespace

TEST(CancelFlag, IsSetOnceForGoodAndIsNoError) {
  TCancelFlag flag;
  EXPECT_NO_THROW(CheckCancel(&flag));
  EXPECT_NO_THROW(CheckCancel(nullptr));
  flag.Cancel();
  flag.Cancel();
  EXPECT_TRUE(flag.Cancelled());
  EXPECT_THROW(CheckCancel(&flag), ECancelled);
  // Not one of the program's errors: nothing about it is shown as a message.
  ECancelled cancelled;
  EXPECT_EQ(dynamic_cast<const Exception*>(static_cast<const std::exception*>(&cancelled)), nullptr);
}

TEST(FileSinkCancel, TheNextWriteStopsAndTheOldFileStays) {
  NamedTemps named;
  TempDir dir;
  const std::string path = dir.file("sheet.png");
  Spit(path, "the old file");
  const std::string small(100, 'a');
  const std::string large(3 << 20, 'b');  // past the sink's buffer: written straight through

  // Cancelled after buffered bytes, after bytes already on disk, and before any byte at all; each
  // time the cancel is found by a write or by the commit.
  struct Case {
    const char* name;
    std::vector<const std::string*> before;
    bool commitAfter;  // the commit, not a write, meets the cancel
  } cases[] = {
      {"buffered", {&small}, false},
      {"on disk", {&large, &small}, false},
      {"nothing written", {}, false},
      {"at the commit", {&small, &large}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCancelFlag flag;
    {
      TFileSink sink(path, &flag);
      for (const std::string* bytes : c.before) sink.Write(bytes->data(), bytes->size());
      EXPECT_EQ(Listing(dir.path()).size(), 2u);  // the temporary file beside the old one
      flag.Cancel();
      if (c.commitAfter)
        EXPECT_THROW(sink.Commit(), ECancelled);
      else
        EXPECT_THROW(sink.Write(small.data(), small.size()), ECancelled);
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"sheet.png"});
    EXPECT_EQ(Slurp(path), "the old file");
  }

  // A flag that is never set changes nothing.
  TCancelFlag idle;
  TFileSink sink(path, &idle);
  sink.Write(large.data(), large.size());
  sink.Commit();
  EXPECT_EQ(Slurp(path), large);
}

TEST(SaveCancel, EveryFormatStopsBeforeMakingAFile) {
  NamedTemps named;
  TempDir dir;
  TBitmap picture = RandomBitmap(40, 30, 5);
  TCancelFlag flag;
  flag.Cancel();
  for (const char* name : {"a.bmp", "a.jpg", "a.png", "a.gif"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(EndsCancelled([&] { SaveComposite(dir.file(name), picture, true, true, clWhite, &flag); }));
    EXPECT_TRUE(Listing(dir.path()).empty());
  }
  // The viewer's copy, written by the BMP writer itself.
  EXPECT_TRUE(EndsCancelled([&] { WriteBmpFile(picture, dir.file("temp.bmp"), &flag); }));
  EXPECT_TRUE(Listing(dir.path()).empty());
}

// The cancel arrives from another thread once the save has made its temporary file, in the middle of
// the work: each format stops, the old file keeps its bytes and nothing else is left.
TEST(SaveCancel, ASaveUnderWayStopsAtItsNextWrite) {
  NamedTemps named;
  TempDir dir;
  // Large enough that no format is done between the temporary file's appearing and the cancel.
  const TBitmap picture = RandomBitmap(3000, 2000, 8);
  for (const char* name : {"a.bmp", "a.jpg", "a.png", "a.gif"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    Spit(path, "old");
    TCancelFlag flag;
    std::atomic<bool> over{false};
    std::thread canceller([&] {
      while (!over && Listing(dir.path()).size() < 2) std::this_thread::yield();
      flag.Cancel();
    });
    EXPECT_TRUE(EndsCancelled([&] { SaveComposite(path, picture, false, false, clWhite, &flag); }));
    over = true;
    canceller.join();
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(Slurp(path), "old");
    fs::remove(path);
  }
}
