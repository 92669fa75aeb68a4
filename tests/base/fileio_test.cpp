// Reading only what can be read, and the safe file writing: links, modes, owners, refusals.
#include "base/fileio.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "formats/picture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Gives the refusal's message, or "read" when the file was read whole. Exceptions of other types
// pass through and fail the calling test.
std::string OpenErrorOf(const std::string& path, uint64_t maxBytes = kMaxFileBytes) {
  try {
    ReadWholeFile(path, maxBytes);
  } catch (const EFileError& e) {
    return e.what();
  }
  return "read";
}

std::vector<uint8_t> B(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Uses stat, which follows symbolic links, so for a link the mode is the target's.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // st_mode also holds the file type. A regular file of mode 0640 has 0100640 there, and the mask
  // leaves 0640 together with any set-id and sticky bits.
  return st.st_mode & 07777;
}

}  // namespace

TEST(ReadWholeFile, OnlyRegularFilesAreReadAndNeverWaitedFor) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.file("folder"));
  struct Row {
    std::string path;
    // The system's or the reader's own words, which come after the path and a full stop in the
    // message.
    std::string reason;
  } rows[] = {
      {fifo, "Not a regular file"},  // no writer: opening must not wait for one
      {"/dev/zero", "Not a regular file"},
      {dir.file("folder"), "Is a directory"},
      {dir.file("missing"), "No such file or directory"},
  };
  // In a child with an alarm, so a reader that blocks or reads forever fails the test instead of
  // hanging it.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    ChildEnd end = RunInChild([&] {
      ::alarm(10);
      ReadWholeFile(r.path);
    });
    EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
    // The whole text is compared, so the path must be quoted and the reason must be the last thing
    // in the message.
    EXPECT_EQ(end.detail, "Cannot open file \"" + r.path + "\". " + r.reason);
  }
  // The picture readers and the settings go through the same door.
  ChildEnd end = RunInChild([&] {
    ::alarm(10);
    TBitmap b;
    b.LoadFromFile(fifo);
  });
  EXPECT_EQ(end.detail, "Cannot open file \"" + fifo + "\". Not a regular file") << end.Describe();
}

TEST(ReadWholeFile, FilesLargerThanTheReaderCanUseAreRefusedUnread) {
  if (!AddressLimitsWork()) GTEST_SKIP() << "address-space limits do not work under the sanitizer";
  TempDir dir;
  // A sparse file of 3 GiB costs no disk, but reading it whole would cost 3 GiB of memory.
  const std::string huge = dir.file("huge.bmp");
  {
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 3 << 30 = 3,221,225,472 does not fit an int.
    ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
    ::close(fd);
  }
  for (auto load : std::vector<std::function<void()>>{
           [&] { ReadWholeFile(huge); },
           [&] {
             TBitmap b;
             b.LoadFromFile(huge);
           },
       }) {
    // The limit of 64 << 20 = 67,108,864 bytes is far below the file's size. A reader that
    // reserved memory for the whole file first would fail for want of memory, not with the message
    // expected below.
    ChildEnd end = RunInChild(load, uint64_t(64) << 20);
    EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
    EXPECT_EQ(end.detail, "Cannot open file \"" + huge + "\". File too large");
  }
  // A reader's own smaller bound works the same way.
  Spit(dir.file("small"), std::string(100, 'x'));
  // The bound is inclusive: the file of 100 bytes is refused at 99 and read at 100.
  EXPECT_EQ(OpenErrorOf(dir.file("small"), 99), "Cannot open file \"" + dir.file("small") + "\". File too large");
  EXPECT_EQ(ReadWholeFile(dir.file("small"), 100).size(), 100u);
}

TEST(WriteFileAtomic, KeepsTheModeAndMakesNewFilesWithTheUmask) {
  TempDir dir;
  const std::string kept = dir.file("kept.bmp");
  WriteFileAtomic(kept, B("old"));
  // 0640 is not what a new file gets under the common umask 022, which is 0644. Finding it again
  // after the second write shows that the mode was carried over to the new contents.
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  WriteFileAtomic(kept, B("new"));
  EXPECT_EQ(Slurp(kept), "new");
  EXPECT_EQ(ModeOf(kept), mode_t(0640));

  // A new file asks for 0666, and 0666 without the bits of 027 is 0640, the mode checked at the
  // end.
  const mode_t old = ::umask(027);
  WriteFileAtomic(dir.file("fresh.bmp"), B("x"));
  // umask returns the value it replaces, so this one call both restores the old mask and tells
  // what the write left behind. It comes before the checks so that later tests get the old mask
  // back.
  const mode_t during = ::umask(old);
  EXPECT_EQ(during, mode_t(027)) << "the write changed the process's umask";
  EXPECT_EQ(ModeOf(dir.file("fresh.bmp")), mode_t(0640));
}

TEST(WriteFileAtomic, ThroughASymbolicLinkReplacesTheTargetAndKeepsTheLink) {
  TempDir dir;
  fs::create_directory(dir.file("real"));
  const std::string target = dir.file("real/sheet.png");
  WriteFileAtomic(target, B("old"));
  // An odd mode that no usual umask produces, so finding it afterwards means it was taken from the
  // target, not from a link or a default.
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  // A relative link in one folder to a file in another, and a link to that link.
  fs::create_symlink("real/sheet.png", dir.file("link.png"));
  // The chain is link2.png to link.png to real/sheet.png. The second step is relative and counts
  // from the folder the link lies in, not from the process's working folder.
  fs::create_symlink(dir.file("link.png"), dir.file("link2.png"));

  WriteFileAtomic(dir.file("link2.png"), B("new"));
  EXPECT_TRUE(fs::is_symlink(dir.file("link.png")));
  EXPECT_TRUE(fs::is_symlink(dir.file("link2.png")));
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_EQ(ModeOf(target), mode_t(0604));
  // Nothing else was left in either folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("real")), fs::directory_iterator()), 1);
  // The folder real and the two links make three. A temporary file left beside the links instead
  // of beside the target would make four.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);

  // A dangling link is written through as well: its target comes into being.
  fs::create_symlink("real/later.png", dir.file("dangling.png"));
  // The target does not exist yet, so the path cannot be resolved by asking for an existing file;
  // the link's text has to be followed by itself.
  WriteFileAtomic(dir.file("dangling.png"), B("made"));
  EXPECT_TRUE(fs::is_symlink(dir.file("dangling.png")));
  EXPECT_EQ(Slurp(dir.file("real/later.png")), "made");
}

TEST(WriteFileAtomic, RefusesTargetsThatAreNotRegularFiles) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.file("folder.png"));
  struct Row {
    std::string path;
    std::string reason;
  } rows[] = {{fifo, "Not a regular file"}, {dir.file("folder.png"), "Is a directory"}};
  for (const Row& r : rows) {
    try {
      WriteFileAtomic(r.path, B("x"));
      // Reached only when the write did not throw; without it a silent success would pass the
      // test.
      ADD_FAILURE() << r.path << " was written";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + r.path + "\". " + r.reason);
    }
  }
  // A rename over the pipe would have succeeded and left a regular file in its place, so the type
  // is checked as well as the message.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(WriteFileAtomic, KeepsOwnerAndGroupWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  TempDir dir;
  const std::string path = dir.file("owned.bmp");
  WriteFileAtomic(path, B("old"));
  // From here the file belongs to nobody while the process is still root. The replacement is a new
  // file made by root, so the owner and group below are right only if the save hands them on.
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  WriteFileAtomic(path, B("new"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(Slurp(path), "new");
}

TEST(WriteFileAtomic, ReadOnlyFileIsRefusedLikeADirectWrite) {
  // A file of mode 444 in a folder open to all: the rename would succeed, a direct write would not.
  TempDir dir;
  // Anyone may create and rename files here, so the refusal can come only from the file's own
  // mode.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.file("sheet.bmp");
  WriteFileAtomic(path, B("old"));
  // Root is not held back by mode bits, so as root the test gives the file to another user and
  // writes as that user.
  const bool root = ::geteuid() == 0;
  const passwd* nobody = ::getpwnam("nobody");
  if (root && !nobody) GTEST_SKIP() << "running as root without a user nobody to test as";
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

  // The ids are changed in a child because a process that gives up root this way cannot take it
  // back. The group goes first: after setuid the process may no longer change it.
  ChildEnd end = RunInChild([&] {
    // Root may write anything: the owner, who may not, is who tries.
    if (root && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
      // A text of its own, so a failed change of ids cannot pass for the refusal expected below.
      throw Exception("no setuid");
    }
    WriteFileAtomic(path, B("new"));
  });
  EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
  EXPECT_EQ(end.detail, "Cannot create file \"" + path + "\". Permission denied");
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_EQ(ModeOf(path), mode_t(0444));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

namespace {

// Names in a folder, sorted.
// Runs the body with unnamed temporary files allowed or not, restoring the default after.
struct TempMode {
  // The switch is state of the whole process, and a forked child inherits it. An ASSERT leaves the
  // test by returning, so the destructor still runs then.
  explicit TempMode(bool unnamed) { AllowUnnamedTempFiles(unnamed); }
  ~TempMode() { AllowUnnamedTempFiles(true); }
};

// Sets the access and modification times to the given number of seconds before now. The ASSERT
// inside returns from this helper only; the test that called it goes on.
void Age(const std::string& path, int seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(WriteFileAtomic, NamesUpToTheSystemsLimitSave) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    TempMode mode(unnamed);
    TempDir dir;
    // The name has no room for even one more byte, so a temporary name made by adding a suffix to
    // it would be refused by the file system.
    const std::string name = std::string(251, 'n') + ".png";  // 255 bytes, the usual NAME_MAX
    WriteFileAtomic(dir.file(name), B("old"));
    // The first save creates the file and this one replaces it, so both ways are tried with the
    // long name.
    WriteFileAtomic(dir.file(name), B("new"));
    EXPECT_EQ(Slurp(dir.file(name)), "new");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{name}));
  }
}

TEST(WriteFileAtomic, StaleTemporaryFilesOfEndedSavesAreRemovedByTheNextSave) {
  TempDir dir;
  // The one file here that must go: the prefix .zemplo- with six letters or digits, a minute old
  // and locked by nobody. Each of the others misses at least one of these conditions.
  Spit(dir.file(".zemplo-Ab3xY9"), "left by a killed save");
  Age(dir.file(".zemplo-Ab3xY9"), 60);
  Spit(dir.file(".zemplo-fresh1"), "just made by another save");  // too young to be judged
  Spit(dir.file(".zemplo-held22"), "another save is writing it");
  Age(dir.file(".zemplo-held22"), 60);
  const int held = ::open(dir.file(".zemplo-held22").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // An flock lock belongs to the open file, not to the process. The save opens the file anew, so
  // it finds the lock held although it runs in this same process. The descriptor must stay open
  // until the save is over.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Names of other patterns are the user's, however they look.
  for (const char* name : {"sheet.png.Ab3xY9", ".zemplo-toolong7", ".zemplo-ab_cd!", "zemplo-Ab3xY9"}) {
    Spit(dir.file(name), "user's");
    Age(dir.file(name), 60);
  }
  WriteFileAtomic(dir.file("sheet.png"), B("x"));
  ::close(held);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{".zemplo-ab_cd!", ".zemplo-fresh1", ".zemplo-held22",
                                                           ".zemplo-toolong7", "sheet.png", "sheet.png.Ab3xY9",
                                                           "zemplo-Ab3xY9"}));
}

TEST(WriteFileAtomic, AFileSizeLimitFailsTheSaveAndLeavesNothing) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    TempMode mode(unnamed);
    TempDir dir;
    WriteFileAtomic(dir.file("sheet.bmp"), B("old"));
    ChildEnd end = RunInChild([&] {
      // 4096 bytes against the 1,048,576 to be written. Going past the limit raises SIGXFSZ, which
      // by default ends the process, so the message expected below appears only if the save
      // outlives the signal and reports the failed write. The limit is set in the child to keep it
      // off the other tests.
      struct rlimit limit = {4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      WriteFileAtomic(dir.file("sheet.bmp"), std::vector<uint8_t>(1 << 20, 7));
    });
    EXPECT_EQ(end.kind, ChildEnd::OtherError) << end.Describe();
    EXPECT_EQ(end.detail, "Cannot create file \"" + dir.file("sheet.bmp") + "\". File too large");
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"sheet.bmp"}));
    EXPECT_EQ(Slurp(dir.file("sheet.bmp")), "old");
  }
}

TEST(WriteFileAtomic, EndingSignalsDuringASaveRemoveTheTemporaryFileAndEndTheProgramAsTheSignalSays) {
  for (bool unnamed : {true, false}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + " temporary file, signal " + std::to_string(sig));
      TempMode mode(unnamed);
      TempDir dir;
      WriteFileAtomic(dir.file("sheet.png"), B("old"));
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t child = ::fork();
      // The child stays in this block until a signal ends it. It never reaches the parent's
      // checks, and file is not destroyed by leaving its scope.
      if (child == 0) {
        ::close(ready[0]);
        AtomicFile file(dir.file("sheet.png"));
        // The vector is a temporary that lives to the end of this statement, long enough for Write
        // to take the bytes. Nothing commits the file, so the target must keep its old contents.
        file.Write(std::vector<uint8_t>(1 << 20, 1).data(), 1 << 20);
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
      }
      ::close(ready[1]);
      // The parent has just closed its own writing end. If the child dies before sending its byte,
      // read returns 0 and the check fails instead of waiting for good.
      char c = 0;
      ASSERT_EQ(::read(ready[0], &c, 1), 1);
      ::close(ready[0]);
      // A named temporary file is there while the save runs; an unnamed one never shows.
      EXPECT_EQ(Listing(dir.path()).size(), unnamed ? 1u : 2u);
      ::kill(child, sig);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // The parent must see a death by that very signal, not an ordinary exit, so cleaning up may
      // not swallow it.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"sheet.png"}));
      EXPECT_EQ(Slurp(dir.file("sheet.png")), "old");
    }
  }
}

TEST(WriteFileAtomic, KilledOutrightAnUnnamedSaveLeavesNothing) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // No TempMode here: the default allows an unnamed file. SIGKILL cannot be caught, so no code
    // of the program can clean up; the kernel frees a file without a name once its last descriptor
    // is closed.
    AtomicFile file(dir.file("sheet.png"));
    file.Write("partial", 7);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  // Waiting first makes sure the child's descriptors are closed before the folder is listed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(Listing(dir.path()).empty());
}
