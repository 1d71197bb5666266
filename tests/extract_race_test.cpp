// Another process that writes into the output directory while --preserve
// runs (LeakSanitizer cannot run under strace, so sanitizer builds run the
// tool without it there): the moment a symbolic link, FIFO or device appears, it renames a hard
// link of a file outside the output directory over the entry's name. The
// creating call is slowed down (strace's fault injection), so the swap lands
// between making the entry and giving it its attributes, every time. The
// outside file must keep its mode, owner and times, and the entry must still
// be extracted.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "udfbuilder.h"

namespace {

namespace fs = std::filesystem;
using namespace isotest;
using namespace udftest;

const uid_t IMAGE_OWNER = 1234;
const time_t IMAGE_TIME = 631152000;  // 1990-01-01 00:00:00 UTC
const time_t OUTSIDE_TIME = 1577836800;  // 2020-01-01

// An entry to race for: its name in the tree and the file type it has.
struct Target {
    std::string name;
    mode_t type;
};

// The first entry of `type` anywhere below `dir` (the entry being made,
// wherever the tool makes it), or "".
std::string findEntry(const std::string& dir, mode_t type) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if ((st.st_mode & S_IFMT) == type) {
            found = path;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            found = findEntry(path, type);
            if (!found.empty()) break;
        }
    }
    closedir(d);
    return found;
}

struct Race {
    RunResult result;
    int swapped = 0;
};

// Runs the tool under strace with every link and node creation slowed by a
// fifth of a second, and swaps each target's name as soon as the entry
// shows up, once per target.
Race runRacing(const std::vector<std::string>& args, const std::string& out, const std::string& outside,
               const std::vector<Target>& targets) {
    std::vector<std::string> argv = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=mknodat,symlinkat",
                                     "-e", "inject=mknodat,symlinkat:delay_exit=200000", QUORVEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string errPath = out + ".err", outPath = out + ".out";
    pid_t child = fork();
    if (child == 0) {
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        dup2(o, 1);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(&a[0]);
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    Race race;
    std::vector<bool> done(targets.size(), false);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            race.result.timedOut = true;
            break;
        }
        for (size_t k = 0; k < targets.size(); ++k) {
            if (done[k] || findEntry(out, targets[k].type).empty()) continue;
            std::string swap = out + "/swap";
            if (link(outside.c_str(), swap.c_str()) == 0 && rename(swap.c_str(), (out + "/" + targets[k].name).c_str()) == 0)
                ++race.swapped;
            done[k] = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    race.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    race.result.out = readFile(outPath);
    race.result.err = readFile(errPath);
    return race;
}

void makeOutsideFile(const std::string& path) {
    writeFile(path, "outside\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    struct timespec times[2] = {{OUTSIDE_TIME, 0}, {OUTSIDE_TIME, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

void expectUntouched(const std::string& path) {
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(getuid(), st.st_uid);
    EXPECT_EQ(OUTSIDE_TIME, st.st_mtim.tv_sec);
    EXPECT_EQ("outside\n", readFile(path));
}

void expectExtracted(const std::string& out, const std::vector<Target>& targets) {
    for (const Target& t : targets) {
        struct stat st;
        ASSERT_EQ(0, lstat((out + "/" + t.name).c_str(), &st)) << t.name;
        EXPECT_EQ(t.type, st.st_mode & S_IFMT) << t.name;
        EXPECT_EQ(IMAGE_TIME, st.st_mtim.tv_sec) << t.name;
        if (geteuid() == 0) {
            EXPECT_EQ(IMAGE_OWNER, st.st_uid) << t.name;
        }
    }
    // The private directory the entries were finished in is gone.
    size_t entries = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(out)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(targets.size(), entries);
}

// A Rock Ridge image of the targets, mode 0777, owned by 1234 and dated 1990.
std::string makeRockRidgeImage(const TempDir& tmp, const std::vector<Target>& targets) {
    std::string src = tmp.path("src");
    fs::create_directories(src);
    for (const Target& t : targets) {
        std::string path = src + "/" + t.name;
        if (t.type == S_IFLNK) {
            if (symlink("target", path.c_str()) != 0) return "symlink failed";
        } else if (mknod(path.c_str(), t.type | 0777, makedev(1, 3)) != 0) {
            return "mknod failed";
        } else {
            chmod(path.c_str(), 0777);
        }
        if (geteuid() == 0 && lchown(path.c_str(), IMAGE_OWNER, IMAGE_OWNER) != 0) return "lchown failed";
        struct timespec times[2] = {{IMAGE_TIME, 0}, {IMAGE_TIME, 0}};
        if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return "utimensat failed";
    }
    return makeXorrisoImage(src, tmp.path("rr.iso"), {"-R"});
}

std::vector<Target> rockRidgeTargets() {
    std::vector<Target> targets = {{"fifo", S_IFIFO}, {"link", S_IFLNK}};
    if (geteuid() == 0) targets.push_back({"dev", S_IFCHR});
    return targets;
}

TEST(PreserveRace, RockRidgeEntriesSwappedWhileMadeKeepOutsideFilesUntouched) {
    REQUIRE_TOOL("strace");
    REQUIRE_TOOL("xorriso");
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        SCOPED_TRACE(jobs);
        TempDir tmp;
        std::vector<Target> targets = rockRidgeTargets();
        ASSERT_EQ("", makeRockRidgeImage(tmp, targets));
        makeOutsideFile(tmp.path("outside"));
        std::string out = tmp.path("out");
        fs::create_directories(out);
        Race race = runRacing({"-f", tmp.path("rr.iso"), "-x", "-o", out, "--names=rockridge", "--preserve", jobs}, out,
                              tmp.path("outside"), targets);
        ASSERT_FALSE(race.result.timedOut);
        EXPECT_EQ(int(targets.size()), race.swapped);
        EXPECT_EQ(0, race.result.status) << race.result.err;
        EXPECT_EQ("", race.result.err);
        expectUntouched(tmp.path("outside"));
        expectExtracted(out, targets);
    }
}

// The UDF volume of the image builder with a root of a FIFO and a link,
// both mode 0777, owned by 1234 and dated 1990.
std::string udfSpecialFiles() {
    UdfImage u;
    auto entry = [](uint8_t type, const std::string& data) {
        FileEntry f;
        f.fileType = type;
        f.size = data.size();
        f.ads = data;
        f.adType = 3;
        f.permissions = 0x1CE7;  // 0777
        f.uid = f.gid = IMAGE_OWNER;
        f.modified = timestamp(0, 1990, 1, 1, 0, 0, 0);
        return f;
    };
    u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0, name8("fifo"), 100, 2), fid(0, name8("link"), 101, 2)});
    u.putEntry(100, entry(9, ""));
    std::string target = std::string(1, char(5)) + char(name8("target").size()) + std::string(2, '\0') + name8("target");
    u.putEntry(101, entry(12, target));
    return u.image;
}

TEST(PreserveRace, UdfEntriesSwappedWhileMadeKeepOutsideFilesUntouched) {
    REQUIRE_TOOL("strace");
    TempDir tmp;
    writeFile(tmp.path("u.udf"), udfSpecialFiles());
    makeOutsideFile(tmp.path("outside"));
    std::vector<Target> targets = {{"fifo", S_IFIFO}, {"link", S_IFLNK}};
    std::string out = tmp.path("out");
    fs::create_directories(out);
    Race race = runRacing({"-f", tmp.path("u.udf"), "-x", "-o", out, "--names=udf", "--preserve"}, out,
                          tmp.path("outside"), targets);
    ASSERT_FALSE(race.result.timedOut);
    EXPECT_EQ(int(targets.size()), race.swapped);
    EXPECT_EQ(0, race.result.status) << race.result.err;
    expectUntouched(tmp.path("outside"));
    expectExtracted(out, targets);
    EXPECT_EQ("target", fs::read_symlink(out + "/link").string());
}

// rr.iso of D/fifo and D/link, with `top`, a FIFO at the root, and D dated
// 1990 where `dated` says so.
std::string makeFifoAndLinkImage(const TempDir& tmp, bool dated) {
    std::string src = tmp.path("src");
    fs::create_directories(src + "/D");
    if (mkfifo((src + "/D/fifo").c_str(), 0640) != 0 || symlink("fifo", (src + "/D/link").c_str()) != 0)
        return "cannot make the source tree";
    if (dated) {
        struct timespec times[2] = {{IMAGE_TIME, 0}, {IMAGE_TIME, 0}};
        if (mkfifo((src + "/top").c_str(), 0600) != 0 || utimensat(AT_FDCWD, (src + "/D").c_str(), times, 0) != 0)
            return "cannot make the source tree";
    }
    return makeXorrisoImage(src, tmp.path("rr.iso"), {"-R"});
}

// A rename does not cross mounts: a directory of the tree that is a mount
// point (of another file system, or a bind mount of the same one) gets a
// private directory of its own, and every private directory is gone before
// the directories get their times.
TEST(PreserveStaging, ADirectoryOnAnotherMountGetsItsOwnPrivateDirectory) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_ROOT("mounting a file system needs root");
    TempDir tmp;
    ASSERT_EQ("", makeFifoAndLinkImage(tmp, true));
    for (bool bind : {false, true}) {
        SCOPED_TRACE(bind ? "a bind mount" : "a tmpfs");
        std::string out = tmp.path(bind ? "out-bind" : "out-tmpfs");
        fs::create_directories(out + "/D");
        fs::create_directories(tmp.path("bound"));
        int mounted = bind ? mount(tmp.path("bound").c_str(), (out + "/D").c_str(), nullptr, MS_BIND, nullptr)
                           : mount("tmpfs", (out + "/D").c_str(), "tmpfs", 0, "size=1m");
        ASSERT_EQ(0, mounted) << strerror(errno);
        RunResult r = runTool({"-f", tmp.path("rr.iso"), "-x", "-o", out, "--names=rockridge", "--preserve"});
        std::vector<std::string> inD, inOut;
        for (const fs::directory_entry& e : fs::directory_iterator(out + "/D")) inD.push_back(e.path().filename());
        for (const fs::directory_entry& e : fs::directory_iterator(out)) inOut.push_back(e.path().filename());
        struct stat d, fifo;
        bool statted = lstat((out + "/D").c_str(), &d) == 0 && lstat((out + "/D/fifo").c_str(), &fifo) == 0;
        umount((out + "/D").c_str());
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        std::sort(inD.begin(), inD.end());
        std::sort(inOut.begin(), inOut.end());
        EXPECT_EQ((std::vector<std::string>{"fifo", "link"}), inD);
        EXPECT_EQ((std::vector<std::string>{"D", "top"}), inOut);
        ASSERT_TRUE(statted);
        EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
        EXPECT_EQ(IMAGE_TIME, d.st_mtim.tv_sec);
        fs::remove_all(tmp.path("bound"));
    }
}

// An output directory the user may not write, with a directory below it the
// user owns: the private directory goes where the entries go.
TEST(PreserveStaging, ARootThatCannotHoldOneGivesWayToTheEntrysDirectory) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("setpriv");
    REQUIRE_ROOT("running the tool as another user needs root");
    TempDir tmp;
    ASSERT_EQ(0, chmod(tmp.path().c_str(), 0755));
    ASSERT_EQ("", makeFifoAndLinkImage(tmp, false));
    ASSERT_EQ(0, chmod(tmp.path("rr.iso").c_str(), 0644));
    std::string out = tmp.path("out");
    fs::create_directories(out + "/D");
    ASSERT_EQ(0, chmod(out.c_str(), 0755));
    ASSERT_EQ(0, chown((out + "/D").c_str(), 65534, 65534));
    RunResult r = runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QUORVEL_BIN, "-f",
                              tmp.path("rr.iso"), "-x", "-o", out, "--names=rockridge", "--preserve"});
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> inD;
    for (const fs::directory_entry& e : fs::directory_iterator(out + "/D")) inD.push_back(e.path().filename());
    std::sort(inD.begin(), inD.end());
    EXPECT_EQ((std::vector<std::string>{"fifo", "link"}), inD);
}

// The builder's UDF volume (/file.txt, /sub/inner) with a FIFO at the root.
std::string udfTreeWithFifo() {
    UdfImage u;
    FileEntry fifo;
    fifo.fileType = 9;
    fifo.adType = 3;
    u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0, name8("file.txt"), 3, 2), fid(0x02, name8("sub"), 4, 2),
                       fid(0, name8("fifo"), 100, 2)});
    u.putEntry(100, fifo);
    return u.image;
}

// Another process moves a directory of its own to the path of a directory
// the extraction made, after its files are written and before it gets its
// attributes: that directory keeps its own, and the swap is named. The
// private directory's removal comes between the two, and is slowed down.
TEST(PreserveRace, ADirectorySwappedInBeforeItsAttributesKeepsItsOwn) {
    REQUIRE_TOOL("strace");
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    std::string src = tmp.path("src");
    fs::create_directories(src + "/sub");
    writeFile(src + "/sub/inner", "data\n");
    ASSERT_EQ(0, mkfifo((src + "/fifo").c_str(), 0640));
    ASSERT_EQ(0, chmod((src + "/sub").c_str(), 0700));
    ASSERT_EQ("", makeXorrisoImage(src, tmp.path("rr.iso"), {"-R"}));
    writeFile(tmp.path("u.udf"), udfTreeWithFifo());
    struct Case {
        const char* label;
        std::vector<std::string> args;
    };
    for (const Case& c : {Case{"iso, one thread", {"-f", tmp.path("rr.iso"), "--names=rockridge", "--jobs=1"}},
                          Case{"iso, eight", {"-f", tmp.path("rr.iso"), "--names=rockridge", "--jobs=8"}},
                          Case{"udf", {"-f", tmp.path("u.udf"), "--names=udf"}}}) {
        SCOPED_TRACE(c.label);
        std::string out = tmp.path(std::string("out-") + testNameOf(c.label));
        std::string victim = tmp.path(std::string("victim-") + testNameOf(c.label));
        fs::create_directories(out);
        fs::create_directories(victim);
        ASSERT_EQ(0, chmod(victim.c_str(), 0777));
        struct timespec times[2] = {{OUTSIDE_TIME, 0}, {OUTSIDE_TIME, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, victim.c_str(), times, 0));
        std::thread racer([&] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline && !fs::exists(out + "/sub/inner"))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            rename((out + "/sub").c_str(), (out + "/sub.old").c_str());
            rename(victim.c_str(), (out + "/sub").c_str());
        });
        std::vector<std::string> argv = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                                         "inject=unlinkat:delay_exit=300000", QUORVEL_BIN, "-x", "-o", out, "--preserve"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = runCommand(argv);
        racer.join();
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Cannot restore the attributes of /sub: another directory stands at its path\n", r.err);
        struct stat st;
        ASSERT_EQ(0, lstat((out + "/sub").c_str(), &st));
        EXPECT_EQ(0777u, st.st_mode & 07777);
        EXPECT_EQ(OUTSIDE_TIME, st.st_mtim.tv_sec);
    }
}

// Another process removes the file that holds a hard-link set's data before
// the next name of the set is linked to it: from a file the name is given
// the data again; a pipe has passed the data, so the name is reported and
// the run goes on. The directory of the next name is made slowly.
TEST(PreserveRace, AHolderRemovedBeforeItsLinkIsNamedFromAPipe) {
    REQUIRE_TOOL("strace");
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    std::string src = tmp.path("src");
    fs::create_directories(src + "/x");
    fs::create_directories(src + "/y");
    std::string data(100000, 'h');
    writeFile(src + "/x/a", data);
    fs::create_hard_link(src + "/x/a", src + "/y/b");
    writeFile(src + "/y/c", "after\n");
    ASSERT_EQ("", makeGenisoImage(src, tmp.path("links.iso"), {"-R"}));
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        std::string out = tmp.path(pipe ? "out-pipe" : "out-file");
        fs::create_directories(out);
        std::thread racer([&] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::error_code ec;
            while (std::chrono::steady_clock::now() < deadline && fs::file_size(out + "/y/b", ec) != data.size())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            unlink((out + "/y/b").c_str());
        });
        std::string tool = std::string("env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=mkdirat -e inject=mkdirat:delay_exit=300000 ") +
                           QUORVEL_BIN + (pipe ? " -s" : " -f " + tmp.path("links.iso")) + " -x -o " + out +
                           " --names=rockridge --pipe-keep=64K";
        RunResult r = runCommand({"sh", "-c", pipe ? "cat " + tmp.path("links.iso") + " | " + tool : tool});
        racer.join();
        // Both names are of one block; the first record read holds the data.
        EXPECT_EQ("/y/b\n/x/a\n/y/c\n", r.out);
        EXPECT_EQ("after\n", readFile(out + "/y/c"));
        if (pipe) {
            EXPECT_EQ(1, r.status);
            EXPECT_EQ("Cannot link /x/a to /y/b, which holds its data: it was removed or replaced\n", r.err);
        } else {
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ(data, readFile(out + "/x/a"));
        }
    }
}

// Another user who can write into the output directory renames the private
// directory away the moment it is made and puts one of its own, with a link
// to an outside file as the entry, in its place: the tool must notice that
// the directory is not its own and never finish an entry in it.
TEST(PreserveRace, APrivateDirectoryTakenOverIsNotUsed) {
    REQUIRE_TOOL("strace");
    REQUIRE_TOOL("xorriso");
    REQUIRE_ROOT("another user's racer needs root to start it");
    TempDir tmp;
    ASSERT_EQ(0, chmod(tmp.path().c_str(), 0755));
    std::vector<Target> targets = {{"fifo", S_IFIFO}};
    ASSERT_EQ("", makeRockRidgeImage(tmp, targets));
    makeOutsideFile(tmp.path("outside"));
    std::string out = tmp.path("out");
    fs::create_directories(out);
    ASSERT_EQ(0, chmod(out.c_str(), 0777));
    pid_t racer = fork();
    if (racer == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            DIR* d = opendir(out.c_str());
            while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
                std::string name = e->d_name;
                if (name.rfind(".quorvel-staging-", 0) != 0) continue;
                std::string path = out + "/" + name;
                if (rename(path.c_str(), (out + "/stolen").c_str()) == 0 && mkdir(path.c_str(), 0777) == 0 &&
                    chmod(path.c_str(), 0777) == 0 && symlink(tmp.path("outside").c_str(), (path + "/entry").c_str()) == 0)
                    _exit(0);
            }
            if (d != nullptr) closedir(d);
            usleep(200);
        }
        _exit(1);
    }
    RunResult r = runCommand({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=mkdirat", "-e",
                              "inject=mkdirat:delay_exit=300000", QUORVEL_BIN, "-f", tmp.path("rr.iso"), "-x", "-o", out,
                              "--names=rockridge", "--preserve"});
    int status = 0;
    waitpid(racer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the racer did not take the directory over";
    EXPECT_EQ(0, r.status) << r.err;
    expectUntouched(tmp.path("outside"));
    struct stat st;
    ASSERT_EQ(0, lstat((out + "/fifo").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(0777u, st.st_mode & 07777);
}

}  // namespace
