// Support for quorvel's end-to-end tests: running the built binary and peer ISO tools
// with captured output, scratch directories, file-tree snapshots, and real images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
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

#define REQUIRE_TOOL(name)                                              \
  do {                                                                  \
    if (!::isotest::haveTool(name))                                     \
      GTEST_SKIP() << (name) << " is not installed: skipping";          \
  } while (0)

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
