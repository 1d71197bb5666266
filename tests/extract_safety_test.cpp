// Extraction under attack, end to end: an output tree changed while the run
// works in it, names already taken by links, FIFOs and devices, records that
// alias or repeat data, directories named twice, cut or left out of the path
// table. Nothing may be written outside the extraction root, no data another
// name holds may change, and nothing may be lost without a message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using isotest::BuiltImage;
using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;
using isotest::TreeFile;
using isotest::kBlockSize;

using Args = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;

std::string bytesOf(size_t n, char seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 7 % 13);
    return s;
}

RunResult extractFrom(const std::string& iso, bool pipe, const std::string& out) {
    return pipe ? isotest::runTool({"-s", "-x", "-o", out}, StdinSource::pipe(iso))
                : isotest::runTool({"-f", iso, "-x", "-o", out});
}

// Points a record at other data: its block and its length.
void aim(BuiltImage& built, const std::string& file, uint32_t lba, uint32_t length) {
    const uint64_t record = built.layout.recordOffset.at(file);
    isotest::putBoth32(built.image.bytes(), record + 2, lba);
    isotest::putBoth32(built.image.bytes(), record + 10, length);
}

// ---------------------------------------------------------------- the output tree changed during the run

// The tool reading an image from a pipe that the test feeds: the run stops where
// the bytes fed so far end, so the test can change the output tree between two
// files.
class FedRun {
public:
    FedRun(const Args& args, const std::string& outFile, const std::string& errFile) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[0], 0);
            int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv{const_cast<char*>("quorvel")};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QUORVEL_BIN, argv.data());
            _exit(127);
        }
        close(fds[0]);
        feed_ = fds[1];
        signal(SIGPIPE, SIG_IGN);
    }
    ~FedRun() {
        if (feed_ >= 0)
            close(feed_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void feed(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(feed_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;  // the tool has stopped reading
            done += size_t(n);
        }
    }

    // Closes the input and returns the exit status.
    int finish() {
        close(feed_);
        feed_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int feed_ = -1;
    bool waited_ = false;
};

bool appears(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(fs::symlink_status(path)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

enum class Change { RenameAway, SwapForALink };

// Files in block order: A/1.TXT, A/2.TXT, B/3.TXT, then A/4.TXT, whose data the
// test moves to the end of the image. The run is held while it writes A/2.TXT,
// which is large enough to be made before its data is read from the pipe (the
// threads make small files from data read ahead); then A is renamed out of the
// root, or swapped for a link to the outside.
TEST(ExtractRaces, AChangedDirectoryNeverCarriesLaterFilesOutOfTheRoot) {
    for (Change change : {Change::RenameAway, Change::SwapForALink}) {
        SCOPED_TRACE(change == Change::RenameAway ? "renamed away" : "swapped for a link");
        TempDir tmp;
        BuiltImage built = isotest::buildImage({{"A/1.TXT;1", "one\n"},
                                                {"A/2.TXT;1", bytesOf(160 * kBlockSize, 'b')},
                                                {"A/4.TXT;1", "four\n"},
                                                {"B/3.TXT;1", "three\n"}});
        const uint32_t last = uint32_t(built.image.size() / kBlockSize);
        built.image.putBlock(last, "four\n");
        aim(built, "A/4.TXT;1", last, 5);
        const std::string image = built.image.bytes();
        const uint64_t held = uint64_t(built.layout.fileLba.at("A/2.TXT;1")) * kBlockSize;
        fs::create_directories(tmp.path("outside"));
        const std::string out = tmp.path("root/out");
        fs::create_directories(out);

        FedRun run({"-s", "-x", "-o", out}, tmp.path("stdout"), tmp.path("stderr"));
        run.feed(image.substr(0, held));
        ASSERT_TRUE(appears(out + "/A/2.TXT"));
        if (change == Change::RenameAway) {
            fs::rename(out + "/A", tmp.path("moved"));
        } else {
            fs::rename(out + "/A", out + "/A.old");
            fs::create_directory_symlink("../../outside", out + "/A");
        }
        run.feed(image.substr(held));
        const int status = run.finish();

        EXPECT_TRUE(fs::is_empty(tmp.path("outside")));
        EXPECT_EQ("three\n", isotest::readFile(out + "/B/3.TXT"));
        EXPECT_FALSE(fs::exists(tmp.path("root/B")));
        EXPECT_FALSE(fs::exists(tmp.path("B")));
        if (change == Change::RenameAway) {
            // A later file of A makes A again, in the root.
            EXPECT_EQ(0, status) << isotest::readFile(tmp.path("stderr"));
            EXPECT_EQ("four\n", isotest::readFile(out + "/A/4.TXT"));
            EXPECT_FALSE(fs::exists(tmp.path("moved/4.TXT")));
        } else {
            EXPECT_EQ(1, status);
            EXPECT_EQ("Refusing to enter a symbolic link below the extraction root\n/A: Is a symbolic link\n",
                      isotest::readFile(tmp.path("stderr")));
            EXPECT_TRUE(bytesOf(160 * kBlockSize, 'b') == isotest::readFile(out + "/A.old/2.TXT"));
        }
    }
}

// ---------------------------------------------------------------- names already taken

enum class Taken { HardLinkToOutside, SymbolicLinkToOutside, Fifo, CharacterDevice };

const char* nameOf(Taken taken) {
    switch (taken) {
    case Taken::HardLinkToOutside: return "a hard link of a file outside";
    case Taken::SymbolicLinkToOutside: return "a symbolic link to a file outside";
    case Taken::Fifo: return "a FIFO";
    case Taken::CharacterDevice: return "a character device";
    }
    return "";
}

// Whatever stands at a file's name is replaced by a new file: nothing outside
// changes, the run never blocks on a FIFO, and no device receives the data.
TEST(ExtractTakenNames, AreReplacedNeverWrittenThrough) {
    TempDir tmp;
    isotest::buildImage({{"A.TXT;1", "image data\n"}, {"B.TXT;1", "bee\n"}}).image.writeTo(tmp.path("image.iso"));
    for (Taken taken : {Taken::HardLinkToOutside, Taken::SymbolicLinkToOutside, Taken::Fifo, Taken::CharacterDevice}) {
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(taken)) + (pipe ? ", pipe" : ", file"));
            if (taken == Taken::CharacterDevice && geteuid() != 0)
                continue;
            const std::string out = tmp.path("out"), victim = tmp.path("victim.txt");
            fs::remove_all(out);
            fs::create_directories(out);
            isotest::writeFile(victim, "victim\n");
            const std::string name = out + "/A.TXT";
            switch (taken) {
            case Taken::HardLinkToOutside: fs::create_hard_link(victim, name); break;
            case Taken::SymbolicLinkToOutside: fs::create_symlink(victim, name); break;
            case Taken::Fifo: ASSERT_EQ(0, mkfifo(name.c_str(), 0644)); break;
            case Taken::CharacterDevice: ASSERT_EQ(0, mknod(name.c_str(), S_IFCHR | 0644, makedev(1, 3))); break;
            }
            const RunResult r = pipe ? isotest::runTool({"-s", "-x", "-o", out}, StdinSource::pipe(tmp.path("image.iso")), "", 10)
                                     : isotest::runTool({"-f", tmp.path("image.iso"), "-x", "-o", out}, {}, "", 10);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ("victim\n", isotest::readFile(victim));
            EXPECT_EQ((Tree{{"A.TXT", "image data\n"}, {"B.TXT", "bee\n"}}), isotest::readTree(out));
        }
    }
}

// ---------------------------------------------------------------- data shared, aliased or repeated

struct Aliasing {
    const char* label;
    std::vector<TreeFile> files;
    // (record, file whose data it takes, length) applied in order
    std::vector<std::tuple<std::string, std::string, uint32_t>> aims;
    std::string cutAt;  // the image ends where this file's data starts, unless empty
    Tree expected;
    int status;
    std::string err;
};

void PrintTo(const Aliasing& a, std::ostream* os) { *os << a.label; }

class ExtractAliasing : public ::testing::TestWithParam<Aliasing> {};

// A later record may replace a name, but never the data another name holds.
TEST_P(ExtractAliasing, NoNameChangesTheDataOfAnother) {
    const Aliasing& c = GetParam();
    TempDir tmp;
    BuiltImage built = isotest::buildImage(c.files);
    for (const auto& [record, target, length] : c.aims)
        aim(built, record, built.layout.fileLba.at(target), length);
    if (!c.cutAt.empty())
        built.image.truncate(uint64_t(built.layout.fileLba.at(c.cutAt)) * kBlockSize);
    built.image.writeTo(tmp.path("image.iso"));
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const std::string out = tmp.path(pipe ? "pipe" : "file");
        const RunResult r = extractFrom(tmp.path("image.iso"), pipe, out);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.expected, isotest::readTree(out));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractAliasing,
    ::testing::Values(
        // A and the first B share block 30's data; the second B has its own.
        Aliasing{"a later record of a linked name gets a file of its own",
                 {{"A.TXT;1", "AAAAA"}, {"B.TXT;2", "x"}, {"B.TXT;1", "BBBBB"}},
                 {{"B.TXT;2", "A.TXT;1", 5}},
                 "",
                 {{"A.TXT", "AAAAA"}, {"B.TXT", "BBBBB"}},
                 0,
                 ""},
        Aliasing{"a later record cut off by the end of the image leaves the linked file whole",
                 {{"A.TXT;1", "AAAAA"}, {"B.TXT;2", "x"}, {"B.TXT;1", "BBBBB"}},
                 {{"B.TXT;2", "A.TXT;1", 5}},
                 "B.TXT;1",
                 {{"A.TXT", "AAAAA"}, {"B.TXT", ""}},
                 1,
                 "The image ends inside the data of /B.TXT\n"},
        Aliasing{"a shorter record of the shared data is refused",
                 {{"A.TXT;2", std::string(100, 'a')}, {"B.TXT;1", "x"}, {"A.TXT;1", "y"}},
                 {{"B.TXT;1", "A.TXT;2", 100}, {"A.TXT;1", "A.TXT;2", 50}},
                 "",
                 {{"A.TXT", std::string(100, 'a')}, {"B.TXT", std::string(100, 'a')}},
                 1,
                 "Not extracted, its data overlaps that of /A.TXT: /A.TXT\n"},
        Aliasing{"a file starting inside another's data is refused",
                 {{"A.BIN;1", std::string(3 * 2048, 'a')}, {"B.BIN;1", "b"}, {"C.TXT;1", "c"}},
                 {{"B.BIN;1", "A.BIN;1", 2048}},
                 "",
                 {{"A.BIN", std::string(3 * 2048, 'a')}, {"C.TXT", "c"}},
                 1,
                 "Not extracted, its data overlaps that of /A.BIN: /B.BIN\n"}),
    [](const ::testing::TestParamInfo<Aliasing>& info) { return isotest::testNameOf(info.param.label); });

// One record whose thousands of sections all name one extent: written once it
// would be megabytes, repeated it would be gigabytes. It is refused at once.
TEST(ExtractAmplification, SectionsRepeatingOneExtentAreRefused) {
    TempDir tmp;
    std::vector<TreeFile> files = {{"DATA.BIN;1", bytesOf(64 * kBlockSize, 'd')}};
    const int sections = 3000;
    // Sections of one file share its name: the records are made under names of
    // one length, then renamed alike and aimed at DATA.BIN's extent.
    for (int i = 0; i < sections; ++i)
        files.push_back({"Z" + std::to_string(10000 + i), "x", uint8_t(i + 1 < sections ? 0x80 : 0)});
    BuiltImage built = isotest::buildImage(files);
    const uint32_t data = built.layout.fileLba.at("DATA.BIN;1");
    for (int i = 0; i < sections; ++i) {
        const std::string name = "Z" + std::to_string(10000 + i);
        aim(built, name, data, 64 * kBlockSize);
        isotest::putBytes(built.image.bytes(), built.layout.recordOffset.at(name) + 33, "ZZZZZZ");
    }
    built.image.writeTo(tmp.path("image.iso"));
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const std::string out = tmp.path(pipe ? "pipe" : "file");
        const RunResult r = isotest::runTool(pipe ? Args{"-s", "-x", "-o", out} : Args{"-f", tmp.path("image.iso"), "-x", "-o", out},
                                             pipe ? StdinSource::pipe(tmp.path("image.iso")) : StdinSource{}, "", 20);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Not extracted, its data overlaps itself: /ZZZZZZ\n", r.err);
        EXPECT_EQ((Tree{{"DATA.BIN", bytesOf(64 * kBlockSize, 'd')}}), isotest::readTree(out));
    }
}

// Two names of one file written in several sections (a hard-linked file over
// 4 GiB) are one host file, from a file and from a pipe.
TEST(ExtractSharedData, NamesOfOneMultiExtentFileBecomeHardLinks) {
    TempDir tmp;
    const std::string first = bytesOf(2 * kBlockSize, 'p'), second = "tail of the file\n";
    BuiltImage built = isotest::buildImage({{"HUGE.BIN;1", first, 0x80},
                                            {"HUGE.BIN;2", second},
                                            {"SUB/LINK.BIN;1", "x", 0x80},
                                            {"SUB/LINK.BIN;2", "y"},
                                            {"SUB/LATER.TXT;1", "later\n"}});
    aim(built, "SUB/LINK.BIN;1", built.layout.fileLba.at("HUGE.BIN;1"), uint32_t(first.size()));
    aim(built, "SUB/LINK.BIN;2", built.layout.fileLba.at("HUGE.BIN;2"), uint32_t(second.size()));
    built.image.writeTo(tmp.path("image.iso"));
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const std::string out = tmp.path(pipe ? "pipe" : "file");
        const RunResult r = extractFrom(tmp.path("image.iso"), pipe, out);
        EXPECT_EQ(0, r.status) << r.err;
        // Both names start at one block: their order is the sort's.
        std::vector<std::string> lines = isotest::splitLines(r.out);
        std::sort(lines.begin(), lines.begin() + std::min<size_t>(2, lines.size()));
        EXPECT_EQ((std::vector<std::string>{"/HUGE.BIN", "/SUB/LINK.BIN", "/SUB/LATER.TXT"}), lines);
        EXPECT_EQ(first + second, isotest::readFile(out + "/SUB/LINK.BIN"));
        EXPECT_EQ("later\n", isotest::readFile(out + "/SUB/LATER.TXT"));
        struct stat a {}, b {};
        ASSERT_EQ(0, stat((out + "/HUGE.BIN").c_str(), &a));
        ASSERT_EQ(0, stat((out + "/SUB/LINK.BIN").c_str(), &b));
        EXPECT_EQ(a.st_ino, b.st_ino);
    }
}

// ---------------------------------------------------------------- directories named twice, cut or unnamed

// A path table that names one directory again and again: each directory block is
// read once, so the second name is refused before any record is held twice.
TEST(ExtractDirectories, ADirectoryNamedTwiceByThePathTableIsRefused) {
    TempDir tmp;
    BuiltImage built = isotest::buildImage({{"SUB/A.TXT;1", "a\n"}, {"OTHER/B.TXT;1", "b\n"}});
    const uint64_t table = uint64_t(built.layout.pathTableLba) * kBlockSize;
    // Records: root (10 bytes), OTHER (14), SUB (12): SUB is made to name OTHER's block.
    const uint32_t other = built.layout.dirLba.at("OTHER");
    isotest::putLE32(built.image.bytes(), table + 10 + 14 + 2, other);
    built.image.writeTo(tmp.path("image.iso"));
    for (const Args& args : {Args{"-l"}, Args{"-x", "-o", tmp.path("out")}}) {
        Args all{"-f", tmp.path("image.iso")};
        all.insert(all.end(), args.begin(), args.end());
        const RunResult r = isotest::runTool(all);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("The directory at block " + std::to_string(other) + " starts inside the directory at block " +
                      std::to_string(other) + ": the image names overlapping directories\n",
                  r.err);
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- names printed

// A newline in a name cannot forge a path line and an escape sequence cannot
// reach the terminal: path lines and messages print control bytes escaped,
// while the host file keeps the name's own bytes.
TEST(ExtractNamesPrinted, ControlBytesAreEscapedInPathLinesAndMessages) {
    TempDir tmp;
    BuiltImage built = isotest::buildImage({{"A\nFORGED;1", "a"},
                                            {"B\033[31m;1", std::string(3000, 'b')},
                                            {"C\\D;1", "c"},
                                            {"E\001E;1", "e"}});
    aim(built, "E\001E;1", built.layout.fileLba.at("B\033[31m;1"), 100);
    built.image.writeTo(tmp.path("image.iso"));
    const RunResult r = extractFrom(tmp.path("image.iso"), false, tmp.path("out"));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("/A\\012FORGED\n/B\\033[31m\n/C\\\\D\n", r.out);
    EXPECT_EQ("Not extracted, its data overlaps that of /B\\033[31m: /E\\001E\n", r.err);
    EXPECT_EQ((Tree{{"A\nFORGED", "a"}, {"B\033[31m", std::string(3000, 'b')}, {"C\\D", "c"}}),
              isotest::readTree(tmp.path("out")));
}

}  // namespace

namespace {

// ---------------------------------------------------------------- nothing lost without a word

// A root of several blocks, the image cut after its first: the root's own record
// says how long it is, so the cut is an error, not a shorter directory.
TEST(ExtractDirectories, ADirectoryCutByTheEndOfTheImageIsAnError) {
    TempDir tmp;
    std::vector<TreeFile> files;
    for (int i = 0; i < 80; ++i)
        files.push_back({"FILE" + std::to_string(1000 + i) + ".TXT;1", "x"});
    BuiltImage built = isotest::buildImage(files);
    ASSERT_GT(built.layout.dirSize.at(""), kBlockSize);
    built.image.truncate(uint64_t(built.layout.rootLba + 1) * kBlockSize);
    built.image.writeTo(tmp.path("image.iso"));
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const RunResult r = extractFrom(tmp.path("image.iso"), pipe, tmp.path(pipe ? "pipe" : "file"));
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("The image ends inside the directory at block " + std::to_string(built.layout.rootLba) + "\n", r.err);
        EXPECT_EQ("", r.out);
    }
}

// What the reading leaves out is named: a directory record whose directory the
// path table does not name, and a directory whose first two records are not its
// own and its parent's. The files that are read are extracted.
TEST(ExtractDirectories, RecordsTheReadingLeavesOutAreReported) {
    TempDir tmp;
    BuiltImage built = isotest::buildImage({{"SUB/A.TXT;1", "a\n"}, {"TOP.TXT;1", "top\n"}, {"ODD/B.TXT;1", "b\n"}});
    std::string& bytes = built.image.bytes();
    // SUB's record in the root now names a copy of SUB's extent that no path
    // table record names.
    const uint32_t copy = uint32_t(built.image.size() / kBlockSize);
    built.image.putBlock(copy, built.image.block(built.layout.dirLba.at("SUB")));
    isotest::putBoth32(bytes, built.layout.recordOffset.at("SUB") + 2, copy);
    // ODD's own record gets a name.
    isotest::putU8(bytes, uint64_t(built.layout.dirLba.at("ODD")) * kBlockSize + 33, 'X');
    built.image.writeTo(tmp.path("image.iso"));
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const std::string out = tmp.path(pipe ? "pipe" : "file");
        const RunResult r = extractFrom(tmp.path("image.iso"), pipe, out);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("The path table does not name the directory /SUB (block " + std::to_string(copy) +
                      "): it is not read\n"
                      "The directory /ODD does not start with its own and its parent's records: its first two "
                      "records are not read as files\n",
                  r.err);
        EXPECT_EQ("top\n", isotest::readFile(out + "/TOP.TXT"));
        EXPECT_EQ("a\n", isotest::readFile(out + "/SUB/A.TXT"));
    }
    // A listing shows every record it reads, so it loses nothing and says nothing.
    const RunResult listing = isotest::runTool({"-f", tmp.path("image.iso"), "-l"});
    EXPECT_EQ(0, listing.status);
    EXPECT_EQ("", listing.err);
}

}  // namespace

namespace {

// Names of identical data give its bytes once on standard output as well: an
// image that repeats one extent under many names cannot multiply the output.
TEST(ExtractAmplification, ToStdoutGivesIdenticalDataOnce) {
    TempDir tmp;
    std::vector<TreeFile> files = {{"DATA.BIN;1", bytesOf(70000, 'd')}};
    for (int i = 0; i < 50; ++i)
        files.push_back({"COPY" + std::to_string(1000 + i) + ".BIN;1", "x"});
    BuiltImage built = isotest::buildImage(files);
    for (int i = 0; i < 50; ++i)
        aim(built, "COPY" + std::to_string(1000 + i) + ".BIN;1", built.layout.fileLba.at("DATA.BIN;1"), 70000);
    built.image.writeTo(tmp.path("image.iso"));
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const RunResult r = pipe ? isotest::runTool({"-s", "-x", "--to-stdout"}, StdinSource::pipe(tmp.path("image.iso")))
                                 : isotest::runTool({"-f", tmp.path("image.iso"), "-x", "--to-stdout"});
        EXPECT_EQ(1, r.status);
        EXPECT_TRUE(r.out == bytesOf(70000, 'd')) << r.out.size() << " bytes";
        EXPECT_EQ(50u, isotest::splitLines(r.err).size()) << r.err;
        EXPECT_EQ(0u, r.err.rfind("Not written again, its data is that of /", 0)) << r.err;
    }
}

}  // namespace

namespace {

// More names of one extent than the host links to one file (ext4: 65,000):
// the names beyond are reported, and the data is still written only once.
TEST(ExtractAmplification, NamesBeyondTheHostsLinkLimitAreNotGivenTheDataAgain) {
    TempDir tmp;
    const int names = 66000;
    std::vector<TreeFile> files = {{"DATA.BIN;1", bytesOf(65536, 'l')}};
    for (int i = 0; i < names; ++i)
        files.push_back({"D" + std::to_string(i / 5000) + "/C" + std::to_string(100000 + i) + ".BIN;1", ""});
    BuiltImage built = isotest::buildImage(files);
    const uint32_t data = built.layout.fileLba.at("DATA.BIN;1");
    for (int i = 0; i < names; ++i)
        aim(built, "D" + std::to_string(i / 5000) + "/C" + std::to_string(100000 + i) + ".BIN;1", data, 65536);
    built.image.writeTo(tmp.path("image.iso"));
    const std::string out = tmp.path("out");
    const RunResult r = isotest::runTool({"-f", tmp.path("image.iso"), "-x", "-o", out}, {}, "", 120);
    EXPECT_FALSE(r.timedOut);
    std::set<ino_t> inodes;
    uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        struct stat st {};
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0 && inodes.insert(st.st_ino).second)
            bytes += uint64_t(st.st_size);
    }
    EXPECT_EQ(65536u, bytes);
    if (r.status != 0) {
        EXPECT_EQ(0u, r.err.rfind("Cannot link /D", 0)) << r.err.substr(0, 300);
    }
}

}  // namespace
