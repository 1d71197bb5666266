// Support for quorvel's end-to-end tests: running the built binary and peer ISO tools
// with captured output, scratch directories, file-tree snapshots, real images, the
// directories that several cases share, and the skips of tests that cannot run here.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace isotest {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit code, or 128 + signal number
  bool timedOut = false;
};

// Where the child's standard input comes from: /dev/null, a file opened on it (seekable),
// or a file's bytes fed through a pipe (not seekable), as `cat FILE | quorvel` would.
struct StdinSource {
  enum Kind { None, File, Pipe };
  Kind kind = None;
  std::string path;

  static StdinSource file(const std::string& path) { return {File, path}; }
  static StdinSource pipe(const std::string& path) { return {Pipe, path}; }
};

// Runs the quorvel binary under test (argv[0] "quorvel") with `args`. Output is read
// in full; after `timeoutSeconds` the process group is killed and timedOut set.
// An empty `cwd` keeps the current directory.
RunResult runTool(const std::vector<std::string>& args, const StdinSource& in = {},
                  const std::string& cwd = "", int timeoutSeconds = 60);

// Same for any program; argv[0] is looked up in PATH unless it contains a '/'.
// A program that cannot be started gives status 127 and the reason in err.
RunResult runCommand(const std::vector<std::string>& argv, const StdinSource& in = {},
                     const std::string& cwd = "", int timeoutSeconds = 60);

// Full path of an executable found through PATH, or "" when there is none.
std::string findInPath(const std::string& name);
bool haveTool(const std::string& name);

// ---- Tests that cannot run here
// A test that needs what this machine lacks (a tool, a package's image, root) skips with
// a message. Where every test must run (QUORVEL_TESTS_REQUIRE_ALL=1 in the environment,
// as .ci/run sets it), it fails with that message instead, so that a run that passes
// has run everything. A few skips are on purpose and stay skips there too.
bool everyTestMustRun();

// What the failure adds to the message of a skip where every test must run.
extern const char* const kEveryTestMustRun;

// Skips the test, or fails it where every test must run: `what` (streamed, as in
// SKIP_FOR_MISSING(tool << " is not installed")) says what is missing. Like GTEST_SKIP,
// it returns from the function it is used in, which must return void.
#define SKIP_FOR_MISSING(what)                                                          \
  do {                                                                                  \
    if (::isotest::everyTestMustRun()) GTEST_FAIL() << what << ::isotest::kEveryTestMustRun; \
    GTEST_SKIP() << what << ": skipping";                                               \
  } while (0)

#define REQUIRE_TOOL(name)                                                   \
  do {                                                                       \
    if (!::isotest::haveTool(name)) SKIP_FOR_MISSING((name) << " is not installed"); \
  } while (0)

// `what` says what the test does that only root may: "cannot mount a tmpfs".
#define REQUIRE_ROOT(what)                                                     \
  do {                                                                         \
    if (::geteuid() != 0) SKIP_FOR_MISSING("not running as root: " << what);   \
  } while (0)

// True when `name` can be run. For a comparison that a test adds when the tool is
// there: where every test must run, a missing tool is also a (non-fatal) failure.
bool optionalTool(const std::string& name);

// Marks the current test's skip as meant: it stays a skip where every test must run.
void markSkippedOnPurpose();

// A skip that is meant even where every test must run: a slow test left for the runs
// that ask for it, a test whose measure a sanitizer's runtime makes meaningless.
// `why` is streamed, as in SKIP_FOR_MISSING.
#define SKIP_ON_PURPOSE(why)                  \
  do {                                        \
    ::isotest::markSkippedOnPurpose();        \
    GTEST_SKIP() << why;                      \
  } while (0)

// A listener for the test program: where every test must run, it fails each test that
// skipped without saying it meant to (a bare GTEST_SKIP), once the test has ended.
// Sanitizer builds do without it: their runs leave out tests on purpose, and the run
// without a sanitizer has met every other skip.
std::unique_ptr<::testing::TestEventListener> skipsMustBeMeant();

// ---- Directories that several cases share
// What a case finds made for it: the directory, or why it could not be made.
struct SharedDir {
  std::string path;
  std::string failure;  // "" when path is there
};

// A directory that the cases of one test suite share (an image, the tree it was made
// from), made once per run of the suite: the first case that asks calls `make` with a
// fresh empty directory; `make` fills it and returns "" or why it could not. `recipe`
// tells apart the directories a suite makes: it must name everything `make` depends
// on that differs between them (the maker, its arguments, the tree). Cases only read
// what they find; a case that must change an image copies it first.
// Under ctest the processes of one run find what the first of them made
// (QUORVEL_TEST_SHARED names the run's directory, which ctest empties before the run and
// removes after it); a test program run on its own makes each directory once.
SharedDir sharedDirectory(const std::string& recipe, const std::function<std::string(const std::string& dir)>& make);

// A program and its arguments in one line, as a recipe names a maker: "xorriso -R -J".
std::string commandLine(const std::string& program, const std::vector<std::string>& args);

// The image that `tool` (xorriso or genisoimage) makes with `args` of the tree
// `writeTree` writes, shared as sharedDirectory shares: the image is
// path + "/image.iso", the tree path + "/tree".
SharedDir sharedMakerImage(const std::string& tool, const std::vector<std::string>& args,
                           const std::function<void(const std::string& tree)>& writeTree);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string path(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// File helpers; they throw std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& content);  // creates parents
std::string readFile(const std::string& path);

// A label as a test name: every character that is not a letter or a digit
// becomes '_'. For the name generators of parameterised tests.
std::string testNameOf(const char* label);

// n bytes that differ from one seed to another but not from one run to the next.
std::string deterministicBytes(size_t n, uint32_t seed);

// The lines of a text, without their line ends; a last line without one counts.
std::vector<std::string> splitLines(const std::string& text);

// Snapshot of everything below `root`, keyed by relative path with '/' separators:
// regular files map to their content, directories appear as "dir/" -> "", symbolic
// links as "link@" -> target, and anything else as "name!" -> "".
std::map<std::string, std::string> readTree(const std::string& root);

// A file of `size` bytes that is a hole except for `writes` (offset, bytes).
void makeSparseFile(const std::string& path, uint64_t size,
                    const std::vector<std::pair<uint64_t, std::string>>& writes = {});

// Image makers running the real tools:
//   xorriso -as mkisofs -quiet [extraArgs] -o outIso srcDir
//   genisoimage -quiet [extraArgs] -o outIso srcDir
// They return "" on success, else the tool's stderr (or its exit status), so tests
// write ASSERT_EQ("", makeXorrisoImage(...)).
std::string makeXorrisoImage(const std::string& srcDir, const std::string& outIso,
                             const std::vector<std::string>& extraArgs = {});
std::string makeGenisoImage(const std::string& srcDir, const std::string& outIso,
                            const std::vector<std::string>& extraArgs = {});

// One line of `isoinfo -l`: dirPath as isoinfo heads the listing ("/" or "/DOCS/SUB/",
// so dirPath + name is the full path) and name as it prints it ("README.TXT;1", ".",
// ".."; Rock Ridge or Joliet names with extraArgs such as {"-R"}).
struct IsoinfoEntry {
  std::string dirPath;
  std::string name;
  uint64_t size = 0;
  uint32_t lba = 0;
  uint8_t flags = 0;  // file flags byte of the directory record
  bool isDir = false;
};

// Runs `isoinfo [extraArgs] -l -i ISO` and parses its listing, in isoinfo's order.
// Throws std::runtime_error when isoinfo fails.
std::vector<IsoinfoEntry> isoinfoListing(const std::string& iso,
                                         const std::vector<std::string>& extraArgs = {});

}  // namespace isotest
