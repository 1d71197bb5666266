/*
 * Runs programs for the tests and captures what they print, and provides the files, directories
 * and images they work on. runTool and runCommand both end in runProcess, which forks, serves the
 * child's three streams from one poll loop until a deadline, and then collects the exit status.
 * The image makers and the isoinfo listing are built on runCommand. sharedDirectory lets tests,
 * even in separate processes, use one costly result: a file lock orders them, and a recipe file
 * marks a finished directory. A gtest listener turns unmarked skips into failures.
 */
#include "testsupport.h"

#include <cctype>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "isobuilder.h"

#ifndef QUORVEL_BIN
#error "QUORVEL_BIN must name the quorvel binary under test"
#endif

namespace fs = std::filesystem;

namespace isotest {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Sole owner of a file descriptor, closed when the owner is destroyed or given another one; -1
// means it holds none. Moving leaves the source with -1, so a descriptor is not closed twice.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.fd_);
    other.fd_ = -1;
    return *this;
  }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct PipeEnds {
  UniqueFd read, write;
};

PipeEnds makePipe() {
  int fds[2];
  // The close-on-exec flag keeps these ends out of other programs. The copies that execChild makes
  // with dup2 on 0, 1 and 2 do not inherit the flag and so survive exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe2");
  PipeEnds ends;
  ends.read.reset(fds[0]);
  ends.write.reset(fds[1]);
  return ends;
}

UniqueFd openForReading(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) throwErrno("open " + path);
  return fd;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writing into a pipe the child stopped reading must fail with EPIPE, not kill the test
// run; children get the default action back before exec.
void ignoreSigpipe() {
  // The initialiser of a static local runs once, so later calls cost nothing.
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execChild(const std::string& program, const std::vector<char*>& argv,
                            int in, int out, int err, const std::string& cwd) {
  ::setpgid(0, 0);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  // Whatever the test runner left open is not the child's: a test of a
  // descriptor limit counts on the child holding only these three.
  ::close_range(3, ~0U, 0);
  // An ignored signal stays ignored across exec, so without this the child would inherit the test
  // run's SIGPIPE setting.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  // The signal mask outlives exec too; an empty one keeps the child from starting with signals
  // blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const char* failed = "chdir failed\n";
  // The streams are already in place, so a failure message here lands in the captured standard
  // error. An empty cwd keeps the test run's own directory.
  if (cwd.empty() || ::chdir(cwd.c_str()) == 0) {
    ::execv(program.c_str(), argv.data());
    failed = "exec failed\n";
  }
  // Nothing can be done if this write fails. The child leaves with 127, the shell's status for a
  // command that was not found, and through _exit, so that exit handlers and stdio buffers copied
  // by fork do not run or flush a second time.
  ssize_t ignored = ::write(2, failed, std::strlen(failed));
  (void)ignored;
  ::_exit(127);
}

// Streams a file into the child's stdin pipe as fast as the child takes it.
class PipeFeeder {
 public:
  PipeFeeder(UniqueFd source, UniqueFd pipe) : source_(std::move(source)), pipe_(std::move(pipe)) {
    // The same thread also reads the child's output. A blocking write to a full pipe could wait
    // for a child that is itself waiting for its output to be read, and neither would move again.
    setNonBlocking(pipe_.get());
  }
  int fd() const { return pipe_.get(); }
  bool active() const { return pipe_.open(); }

  // Does at most one write per call, when poll reports the pipe ready. A short write leaves the
  // rest in pending_ for the next call; EAGAIN and EINTR leave all of it. Any other error, such as
  // EPIPE from a child that closed its input, ends the feeding quietly.
  void onWritable() {
    if (pending_.empty() && !refill()) return finish();
    const ssize_t n = ::write(pipe_.get(), pending_.data(), pending_.size());
    if (n > 0) pending_.erase(0, static_cast<size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR) finish();
  }
  // Closing the write end is what gives the child its end of file. Calling it again does no harm,
  // since reset skips a descriptor that is already -1.
  void finish() {
    pipe_.reset();
    source_.reset();
  }

 private:
  // Called only with pending_ empty, as assign replaces what is there. End of file and a read
  // error both return false and so end the input.
  bool refill() {
    char buf[65536];
    ssize_t n;
    do n = ::read(source_.get(), buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pending_.assign(buf, static_cast<size_t>(n));
    return true;
  }

  UniqueFd source_, pipe_;
  std::string pending_;
};

// Appends what is available; closes `fd` at end of file.
void drain(UniqueFd& fd, std::string& sink) {
  char buf[65536];
  // One read per call: these descriptors block, and poll vouches only for the first read returning
  // at once.
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n > 0) sink.append(buf, static_cast<size_t>(n));
  else if (n == 0 || (errno != EAGAIN && errno != EINTR)) fd.reset();
}

// Never negative, because poll takes a negative timeout as "wait for ever". Once the deadline has
// passed, 0 makes it look once and return.
int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// The negative pid reaches the child's whole process group, including programs it started that may
// hold the pipes open. The second call reaches the child itself should the group not exist.
void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Follows the shell's convention: a child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
int decodeStatus(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Waits for the child, killing it once the deadline passes (it may have closed its
// output early and still be running).
int reap(pid_t pid, Clock::time_point deadline, bool& timedOut) {
  int wstatus = 0;
  // WNOHANG returns 0 while the child runs, so the deadline is checked about every 5 ms. After a
  // kill the loop goes on until the child is collected. If the caller already set timedOut, it has
  // done the killing and none follows here.
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (!timedOut && Clock::now() >= deadline) {
      timedOut = true;
      killGroup(pid);
    }
    ::usleep(5000);
  }
  return decodeStatus(wstatus);
}

// Feeds input and gathers both outputs in one loop, so neither side stalls on a full pipe. The
// loop ends when both outputs reach end of file or the deadline passes; reap then waits against
// the same deadline. Failures to set up the run throw, while a program that fails or cannot be
// executed shows in the result.
RunResult runProcess(const std::string& program, const std::vector<std::string>& args,
                     const StdinSource& in, const std::string& cwd, int timeoutSeconds) {
  ignoreSigpipe();
  RunResult result;
  // findInPath returns an empty string for a program it did not find. The result then looks like a
  // shell's, status 127 with a message, and nothing is forked.
  if (program.empty()) {
    result.status = 127;
    result.err = args.at(0) + ": not found in PATH\n";
    return result;
  }
  UniqueFd childIn;
  std::unique_ptr<PipeFeeder> feeder;
  if (in.kind == StdinSource::Pipe) {
    PipeEnds ends = makePipe();
    feeder = std::make_unique<PipeFeeder>(openForReading(in.path), std::move(ends.write));
    childIn = std::move(ends.read);
  } else {
    // A file is handed over as the descriptor itself, so the child can seek in it, unlike in a
    // pipe. A directory can be opened this way too. With no input asked for, /dev/null keeps the
    // child off the test run's own standard input.
    childIn = openForReading(in.kind == StdinSource::File ? in.path : "/dev/null");
  }
  PipeEnds out = makePipe(), err = makePipe();
  // execv wants pointers to writable strings, so they point into this copy, which must outlive
  // argv. It is built before the fork because allocating memory in the child is not
  // async-signal-safe.
  std::vector<std::string> argStorage = args;
  std::vector<char*> argv;
  for (std::string& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  const pid_t pid = ::fork();
  if (pid < 0) throwErrno("fork");
  // Parent and child both set the process group, so it exists before killGroup may need it,
  // whichever of them runs first.
  if (pid == 0) execChild(program, argv, childIn.get(), out.write.get(), err.write.get(), cwd);
  ::setpgid(pid, pid);
  // The parent must give up its copies of the child's ends. While it held a write end, the outputs
  // would never reach end of file, and while it held the read end of the input, the feeder would
  // never learn that the child stopped reading.
  childIn.reset();
  out.write.reset();
  err.write.reset();

  while (out.read.open() || err.read.open()) {
    std::vector<pollfd> fds;
    // A stream already closed has descriptor -1, which poll skips and reports with revents 0. Both
    // outputs therefore keep their places 0 and 1, and the feeder, when active, is at 2.
    fds.push_back({out.read.get(), POLLIN, 0});
    fds.push_back({err.read.get(), POLLIN, 0});
    if (feeder && feeder->active()) fds.push_back({feeder->fd(), POLLOUT, 0});
    const int ready = ::poll(fds.data(), fds.size(), millisecondsLeft(deadline));
    // The time left is worked out anew on each round, so interruptions do not stretch the
    // deadline.
    if (ready < 0 && errno == EINTR) continue;
    // 0 means that the deadline passed; a failure of poll itself ends the run the same way.
    if (ready <= 0) {
      result.timedOut = true;
      killGroup(pid);
      break;
    }
    // Tests for any event, not just POLLIN: a hang-up without data must also reach drain, whose
    // read then finds end of file and closes the stream.
    if (fds[0].revents != 0) drain(out.read, result.out);
    if (fds[1].revents != 0) drain(err.read, result.err);
    // On the write end of a pipe, POLLERR says that no reader is left, so the rest of the input is
    // dropped.
    if (fds.size() > 2 && (fds[2].revents & (POLLERR | POLLHUP)) != 0) feeder->finish();
    else if (fds.size() > 2 && fds[2].revents != 0) feeder->onWritable();
  }
  // The child may have closed its outputs and still be reading; ending its input lets it finish
  // before reap has to kill it.
  if (feeder) feeder->finish();
  result.status = reap(pid, deadline, result.timedOut);
  return result;
}

// Returns an empty string on success, otherwise the reason: the program's standard error, or its
// exit status when it printed nothing. Callers therefore test for emptiness.
std::string makeImage(const std::vector<std::string>& argv) {
  const RunResult r = runCommand(argv, {}, "", 600);
  if (r.status == 0 && !r.timedOut) return "";
  const std::string why =
      r.err.empty() ? argv[0] + " exited with status " + std::to_string(r.status) : r.err;
  return r.timedOut ? argv[0] + " timed out\n" + why : why;
}

std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A listing line looks like
//   "d---------   0    0    0            2048 Dec 22 2026 [     18 02]  . "
// with the name running from two spaces after ']' up to a single trailing space.
bool parseIsoinfoLine(const std::string& line, IsoinfoEntry& entry) {
  // Lines without a bracketed part, such as headings and blank lines, return false. The entry may
  // be partly filled by then, so callers must use it only after true.
  const size_t open = line.find('[');
  const size_t close = line.find(']', open);
  if (open == std::string::npos || close == std::string::npos || close + 3 > line.size())
    return false;
  std::istringstream head(line.substr(0, open));
  std::string mode, links, uid, gid;
  if (!(head >> mode >> links >> uid >> gid >> entry.size)) return false;
  // The block number is read as decimal and only the flags after it as hexadecimal. For "     18
  // 02" that gives block 18 and flags 2, whose bit 2 marks a directory.
  std::istringstream extent(line.substr(open + 1, close - open - 1));
  unsigned flags = 0;
  if (!(extent >> entry.lba >> std::hex >> flags)) return false;
  entry.flags = static_cast<uint8_t>(flags);
  entry.isDir = (flags & 2) != 0;
  entry.name = line.substr(close + 3);
  // Drops just the one space the listing adds, so a name that itself ends in a space keeps it.
  if (!entry.name.empty() && entry.name.back() == ' ') entry.name.pop_back();
  return true;
}

// Lets the removal pass into directories a test made read-only or unsearchable.
void makeRemovable(const fs::path& dir) {
  std::error_code ec;
  // Comes before the listing, which needs these rights, and so works from the top down. Errors go
  // to ec because this is a best effort ahead of a removal. Symbolic links are not entered, so
  // nothing outside the tree is changed through them.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) makeRemovable(it->path());
}

// The key joins two places: markSkippedOnPurpose records it in the running test, and the listener
// looks for it in that test's result.
const char* const kSkippedOnPurpose = "skipped_on_purpose";

bool markedSkippedOnPurpose(const ::testing::TestResult& result) {
  for (int i = 0; i < result.test_property_count(); ++i)
    if (std::strcmp(result.GetTestProperty(i).key(), kSkippedOnPurpose) == 0) return true;
  return false;
}

// Joins only the messages of skips, leaving out those of other results in the same test.
std::string skipMessages(const ::testing::TestResult& result) {
  std::string messages;
  for (int i = 0; i < result.total_part_count(); ++i)
    if (result.GetTestPartResult(i).skipped()) messages += result.GetTestPartResult(i).message();
  return messages;
}

class SkipsMustBeMeant : public ::testing::EmptyTestEventListener {
  // Listeners are told of a test's end in the reverse order of their adding, so this
  // one, added after gtest's printer, fails the test before the printer reports it.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const ::testing::TestResult& result = *test.result();
    if (result.Skipped() && !markedSkippedOnPurpose(result))
      ADD_FAILURE() << "The test skipped (" << skipMessages(result) << ")" << kEveryTestMustRun
                    << "; a skip that is meant says so with SKIP_ON_PURPOSE()";
  }
};

// Where the shared directories of this process live: the run's directory that ctest
// names, or one of the process's own.
std::string sharedRoot() {
  // An empty value counts as unset.
  const char* run = std::getenv("QUORVEL_TEST_SHARED");
  if (run != nullptr && *run != '\0') {
    fs::create_directories(run);
    return run;
  }
  // Made on first need and kept until the program exits, when its destructor removes it with all
  // the shared directories inside.
  static const TempDir own;
  return own.path();
}

// Holds an exclusive lock on a file while the lock lives.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (!fd_.open()) throwErrno("open " + path);
    // Waits without a time limit, and tries again when a signal interrupts the wait. Closing the
    // descriptor releases the lock, so a process that dies does not leave it held; the file itself
    // stays.
    while (::flock(fd_.get(), LOCK_EX) != 0)
      if (errno != EINTR) throwErrno("flock " + path);
  }

 private:
  UniqueFd fd_;
};

// A file that cannot be opened reads as empty here, where readFile throws.
std::string readIfThere(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The name of a shared directory: the suite, so that a directory is easy to find,
// and the hash of the suite and the recipe, which the recipe file beside it confirms.
std::string sharedName(const std::string& suite, const std::string& fullRecipe) {
  // The suite "A/B" gives "A_B-" and 16 hexadecimal digits; the zero fill keeps that width for
  // small hashes.
  std::ostringstream name;
  name << testNameOf(suite.c_str()) << '-' << std::hex << std::setw(16) << std::setfill('0')
       << std::hash<std::string>{}(fullRecipe);
  return name.str();
}

// The suite of the running test, or of the suite being set up.
std::string currentSuite() {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  // While a suite is being set up there is no current test, only a current suite. Outside both,
  // the name is empty.
  if (unit.current_test_info() != nullptr) return unit.current_test_info()->test_suite_name();
  if (unit.current_test_suite() != nullptr) return unit.current_test_suite()->name();
  return "";
}

}  // namespace

RunResult runTool(const std::vector<std::string>& args, const StdinSource& in,
                  const std::string& cwd, int timeoutSeconds) {
  // The program sees "quorvel" as its own name, whatever path QUORVEL_BIN holds.
  return runProcess(QUORVEL_BIN, concat({"quorvel"}, args), in, cwd, timeoutSeconds);
}

RunResult runCommand(const std::vector<std::string>& argv, const StdinSource& in,
                     const std::string& cwd, int timeoutSeconds) {
  return runProcess(findInPath(argv.at(0)), argv, in, cwd, timeoutSeconds);
}

// Returns the first regular file that may be executed, or an empty string. A name with a slash is
// taken as a path and not searched for, as a shell does it.
std::string findInPath(const std::string& name) {
  auto executable = [](const std::string& candidate) {
    struct stat st {};
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return executable(name) ? name : "";
  const char* env = std::getenv("PATH");
  std::istringstream dirs(env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty element in PATH stands for the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return "";
}

bool haveTool(const std::string& name) { return !findInPath(name).empty(); }

bool everyTestMustRun() {
  const char* all = std::getenv("QUORVEL_TESTS_REQUIRE_ALL");
  return all != nullptr && std::string(all) == "1";
}

const char* const kEveryTestMustRun =
    ", and every test must run here (QUORVEL_TESTS_REQUIRE_ALL=1)";

// Returns false for a missing tool in either mode, so the caller still has to leave the test. The
// failure recorded where every test must run does not stop it.
bool optionalTool(const std::string& name) {
  if (haveTool(name)) return true;
  if (everyTestMustRun()) ADD_FAILURE() << name << " is not installed" << kEveryTestMustRun;
  return false;
}

void markSkippedOnPurpose() { ::testing::Test::RecordProperty(kSkippedOnPurpose, "yes"); }

std::unique_ptr<::testing::TestEventListener> skipsMustBeMeant() {
  return std::make_unique<SkipsMustBeMeant>();
}

// Gives the directory for a recipe, calling make only if no finished one exists. make returns an
// empty string on success or else the reason. A failure is not remembered, so the next call tries
// again.
SharedDir sharedDirectory(const std::string& recipe,
                          const std::function<std::string(const std::string& dir)>& make) {
  const std::string suite = currentSuite();
  const std::string fullRecipe = suite + "\n" + recipe + "\n";
  // Spares this process the lock and the file checks from the second request on.
  static std::map<std::string, std::string> madeHere;
  const auto known = madeHere.find(fullRecipe);
  if (known != madeHere.end()) return {known->second, ""};

  const std::string root = sharedRoot();
  const std::string name = sharedName(suite, fullRecipe);
  const std::string dir = root + "/" + name, recipeFile = dir + ".recipe";
  // Taken before the recipe file is looked for and held until return. A second process thus waits
  // while the first one makes the directory, and then finds it finished.
  const FileLock lock(root + "/" + name + ".lock");
  // The recipe file is written last: without it, the directory is what a process
  // left half made when it ended.
  if (fs::exists(recipeFile)) {
    // The directory name carries only a hash, so the full text decides whether this really is the
    // same recipe.
    if (readIfThere(recipeFile) != fullRecipe)
      return {"", "the shared directory " + dir + " was made from another recipe of the same hash"};
    madeHere[fullRecipe] = dir;
    return {dir, ""};
  }
  if (fs::exists(dir)) makeRemovable(dir);
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A gtest assertion inside make records a failure without changing what make returns, so the
  // state before and after is compared. If the test had failed earlier, the two cannot be told
  // apart and only the return value counts.
  const bool failedBefore = ::testing::Test::HasFailure();
  const std::string failure = make(dir);
  if (!failure.empty()) return {"", failure};
  if (!failedBefore && ::testing::Test::HasFailure())
    return {"", "making the shared directory failed (see the failures above)"};
  // Written under another name and then renamed, since a rename within a directory takes effect at
  // once: a process that ends midway leaves no partial recipe file to be taken for a finished
  // directory.
  writeFile(recipeFile + ".new", fullRecipe);
  fs::rename(recipeFile + ".new", recipeFile);
  madeHere[fullRecipe] = dir;
  return {dir, ""};
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                      "/quorvel-test-XXXXXX";
  // mkdtemp creates the directory and replaces the X's in place, so templ holds the real name
  // afterwards.
  if (::mkdtemp(templ.data()) == nullptr) throwErrno("mkdtemp " + templ);
  path_ = templ;
}

TempDir::~TempDir() {
  makeRemovable(path_);
  // A destructor must not throw, so a failed removal is passed over.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& content) {
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing here brings a write error to light; the stream's destructor would swallow it.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// The newlines are left out, and a final one adds no empty line: "a\n\nb\n" gives "a", "" and "b",
// and an empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  if (start < text.size())
    out.push_back(text.substr(start));
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The end of a key tells the kind of entry: "/" a directory, "@" a symbolic link with its target
// as the value, "!" anything else, and no mark a regular file with its content. Comparing two maps
// thus compares names, kinds and contents at once.
std::map<std::string, std::string> readTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    // Looks at the entry itself and not at a link's target, so a link to a directory or to nothing
    // is still recorded as a link.
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status))
      tree[relative + "@"] = fs::read_symlink(entry.path()).string();
    else if (fs::is_directory(status))
      tree[relative + "/"] = "";
    else if (fs::is_regular_file(status))
      tree[relative] = readFile(entry.path().string());
    else
      tree[relative + "!"] = "";
  }
  return tree;
}

void makeSparseFile(const std::string& path, uint64_t size,
                    const std::vector<std::pair<uint64_t, std::string>>& writes) {
  SparseImage file;
  file.setSize(size);
  for (const auto& [offset, bytes] : writes) file.put(offset, bytes);
  file.writeTo(path);
}

std::string makeXorrisoImage(const std::string& srcDir, const std::string& outIso,
                             const std::vector<std::string>& extraArgs) {
  // "-as mkisofs" has to come first, as it makes xorriso read the arguments after it the way
  // mkisofs does.
  return makeImage(concat(concat({"xorriso", "-as", "mkisofs", "-quiet"}, extraArgs),
                          {"-o", outIso, srcDir}));
}

std::string makeGenisoImage(const std::string& srcDir, const std::string& outIso,
                            const std::vector<std::string>& extraArgs) {
  return makeImage(concat(concat({"genisoimage", "-quiet"}, extraArgs), {"-o", outIso, srcDir}));
}

std::vector<IsoinfoEntry> isoinfoListing(const std::string& iso,
                                         const std::vector<std::string>& extraArgs) {
  const RunResult r = runCommand(concat(concat({"isoinfo"}, extraArgs), {"-l", "-i", iso}));
  if (r.status != 0 || r.timedOut)
    throw std::runtime_error("isoinfo failed on " + iso + ": " + r.err);
  static const std::string heading = "Directory listing of ";
  std::vector<IsoinfoEntry> entries;
  std::istringstream lines(r.out);
  std::string dirPath;
  for (std::string line; std::getline(lines, line);) {
    // A fresh entry for each line, so that fields left by a line that failed to parse do not reach
    // the next one.
    IsoinfoEntry entry;
    if (line.compare(0, heading.size(), heading) == 0) {
      // The heading names the directory for the entries below it, up to the next heading.
      dirPath = line.substr(heading.size());
    } else if (parseIsoinfoLine(line, entry)) {
      entry.dirPath = dirPath;
      entries.push_back(entry);
    }
  }
  return entries;
}

// The recipe holds the tool and its arguments but not the tree. Within one suite, calls with the
// same tool and arguments must therefore want the same tree, or the later one gets the earlier
// one's image. Any tool other than "xorriso" is run as genisoimage.
SharedDir sharedMakerImage(const std::string& tool, const std::vector<std::string>& args,
                           const std::function<void(const std::string& tree)>& writeTree) {
  return sharedDirectory(commandLine(tool, args), [&](const std::string& dir) {
    writeTree(dir + "/tree");
    return tool == "xorriso" ? makeXorrisoImage(dir + "/tree", dir + "/image.iso", args)
                             : makeGenisoImage(dir + "/tree", dir + "/image.iso", args);
  });
}

// Adds no quoting, so one argument "a b" and the two arguments "a" and "b" give the same line.
std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

// A linear congruential generator whose unsigned arithmetic wraps at 32 bits, so a seed gives the
// same bytes everywhere. Bits 16 to 23 are used because the low bits of such a generator repeat
// quickly. Seed 1 becomes 1103527590, whose first byte is 0xC6.
std::string deterministicBytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 16);
    }
    return s;
}

// Makes a label fit for a gtest or file name: "a-b.c" becomes "a_b_c". Labels that differ only in
// punctuation come out the same.
std::string testNameOf(const char* label) {
  std::string name;
  for (const char* p = label; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

}  // namespace isotest
