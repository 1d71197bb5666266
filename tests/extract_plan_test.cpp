// The extraction's plan on trees of entries built in code, with no image of
// a format: which entry is written, linked, refused or left out, and what
// each message says, whatever name space the tree came from.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "extract/extract.h"
#include "testsupport.h"
#include "tree/entrytree.h"
#include "stringoutput.h"

namespace {

using isotest::TempDir;

using isotest::StringOutput;

// A piece of a file's data in the plan: bytes at an offset of the image, or
// a run of zeros.
struct Piece {
    uint64_t start;
    uint64_t length;
};
const uint64_t ZEROS = DataSection::ZEROS;

// One entry of a case's tree, below the entry `parent` (0 is the root).
struct Node {
    uint32_t parent;
    const char* name;
    EntryKind kind;
    std::vector<Piece> data;
    Refusal refusal = Refusal::NONE;
    uint64_t identity = 0;
};

struct PlanCase {
    const char* label;
    std::vector<Node> nodes;
    bool toStdout;
    const char* out;  // the path lines, or what --to-stdout writes
    const char* err;
    int failures;
    std::map<std::string, std::string> tree;  // what the output directory holds
    std::vector<std::pair<const char*, const char*>> sameFile;  // names of one host file
    // Directories that stand in the output directory before the run.
    std::vector<const char*> inTheWay = {};
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.label; }

// The image: block n holds the letter 'a' + n % 26, 200 blocks of 2 KiB.
std::string imageBytes() {
    std::string image;
    for (int block = 0; block < 200; ++block)
        image.append(2048, char('a' + block % 26));
    return image;
}

uint64_t at(int block) { return uint64_t(block) * 2048; }

// A file's expected contents: the text, or "@BLOCK+LENGTH" for that many
// bytes of the image from the block, made only when the test runs.
std::string contentsOf(const std::string& expected) {
    if (expected.empty() || expected[0] != '@')
        return expected;
    size_t plus = expected.find('+');
    return imageBytes().substr(at(std::stoi(expected.substr(1, plus - 1))), std::stoul(expected.substr(plus + 1)));
}

// How the extraction runs: its threads and who does their work, and
// whether it reads the image from a file or from a pipe, which a tap may
// follow (a tapped pipe moves nothing into files inside the kernel, so
// the threads write its large files).
struct Mode {
    unsigned jobs;
    CopyWorkers::Runner runner;
    bool pipe;
    bool tapped = false;
    std::string name() const {
        return std::to_string(jobs) + (runner == CopyWorkers::Runner::THREADS ? "-threads" : "-latest-first") +
               (pipe ? "-pipe" : "-file") + (tapped ? "-tapped" : "");
    }
};

// Takes what a tapped stream hands it, and drops it.
class DroppingTap : public StreamTap {
public:
    void take(const char*, size_t) override {}
};

// Names live in the tree's pool, as a builder keeps them.
void build(const std::vector<Node>& nodes, EntryTree& tree) {
    NewEntry root;
    root.kind = EntryKind::DIRECTORY;
    tree.add(root, EntryAttributes());
    for (const Node& n : nodes) {
        NewEntry e;
        e.name = tree.pool().keep(n.name, std::strlen(n.name));
        e.nameLength = uint16_t(std::strlen(n.name));
        e.parent = n.parent;
        e.kind = n.kind;
        e.refusal = n.refusal;
        e.identity = n.identity;
        tree.add(e, EntryAttributes());
        for (const Piece& p : n.data)
            tree.addSection(DataSection{p.start, p.length});
    }
    tree.settleLeftOut();
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs the extraction of the case's tree with standard output sent to a
// file, which --to-stdout writes to.
struct Outcome {
    std::string out;
    std::string err;
    std::string written;
    int failures;
};

// From a pipe, a thread writes the image into it while the extraction runs.
Outcome extract(const PlanCase& c, const TempDir& tmp, const Mode& mode) {
    const std::string image = imageBytes();
    isotest::writeFile(tmp.path("image"), image);
    EntryTree tree;
    build(c.nodes, tree);
    ifstream2 file;
    int ends[2] = {-1, -1};
    FILE* piped = nullptr;
    std::thread feeder;
    if (mode.pipe) {
        EXPECT_EQ(0, pipe(ends));
        piped = fdopen(ends[0], "r");
        feeder = std::thread([&image, &ends] {
            for (size_t put = 0; put < image.size();) {
                ssize_t w = ::write(ends[1], image.data() + put, image.size() - put);
                if (w <= 0)
                    break;
                put += size_t(w);
            }
            close(ends[1]);
        });
    } else {
        file.open(tmp.path("image").c_str(), ifstream2::in);
    }
    istream2 fromPipe(piped);
    istream2& input = mode.pipe ? fromPipe : file;
    DroppingTap tap;
    if (mode.tapped)
        fromPipe.tap(&tap);
    StringOutput out, err;
    ExtractOptions choices{false, c.toStdout, {}, {}, mode.jobs};
    choices.runner = mode.runner;
    const std::string dir = tmp.path("out-" + mode.name());
    mkdir(dir.c_str(), 0755);
    for (const char* path : c.inTheWay)
        EXPECT_EQ(0, mkdir((dir + "/" + path).c_str(), 0755)) << path;
    int saved = dup(STDOUT_FILENO);
    int into = open(tmp.path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(into, STDOUT_FILENO);
    close(into);
    int failures = Extractor(tree, choices, out, err).run(input, dir.c_str());
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (mode.pipe) {
        // What the run did not read is drained, so that the feeder ends.
        char rest[4096];
        while (fread(rest, 1, sizeof rest, piped) > 0) {
        }
        feeder.join();
        fclose(piped);
    }
    return Outcome{out.text, err.text, isotest::readFile(tmp.path("stdout")), failures};
}

class ExtractPlan : public ::testing::TestWithParam<PlanCase> {};

// Whatever the threads, whichever order their jobs end in (the latest
// first, done by the owner as it waits), and from a file or a pipe,
// tapped or not.
TEST_P(ExtractPlan, GivesWhatTheTreeSays) {
    const PlanCase& c = GetParam();
    const CopyWorkers::Runner THREADS = CopyWorkers::Runner::THREADS, LATEST = CopyWorkers::Runner::LATEST_BY_OWNER;
    for (const Mode& mode : {Mode{1, THREADS, false}, Mode{4, THREADS, false}, Mode{4, LATEST, false},
                             Mode{1, THREADS, true}, Mode{4, THREADS, true}, Mode{4, LATEST, true},
                             Mode{4, THREADS, true, true}, Mode{4, LATEST, true, true}}) {
        SCOPED_TRACE(mode.name());
        TempDir tmp;
        Outcome o = extract(c, tmp, mode);
        EXPECT_EQ(c.toStdout ? "" : c.out, o.out);
        EXPECT_EQ(c.toStdout ? c.out : "", o.written);
        EXPECT_EQ(c.err, o.err);
        EXPECT_EQ(c.failures, o.failures);
        const std::string dir = tmp.path("out-" + mode.name());
        std::map<std::string, std::string> expected;
        for (const auto& [name, contents] : c.tree)
            expected[name] = contentsOf(contents);
        EXPECT_EQ(expected, isotest::readTree(dir));
        for (const auto& [a, b] : c.sameFile)
            EXPECT_EQ(inodeOf(dir + "/" + a), inodeOf(dir + "/" + b)) << a << " " << b;
    }
}

const EntryKind F = EntryKind::FILE;
const EntryKind D = EntryKind::DIRECTORY;

INSTANTIATE_TEST_SUITE_P(
    Trees, ExtractPlan,
    ::testing::Values(
        PlanCase{"a name given twice",
                 {{0, "a", F, {{at(1), 3}}}, {0, "a", F, {{at(2), 3}}, Refusal::NAME_GIVEN_TWICE}},
                 false,
                 "/a\n",
                 "Not extracted, another record of its directory gives the same name: /a\n",
                 1,
                 {{"a", "bbb"}},
                 {}},
        PlanCase{"a refused directory takes its contents with it, named once",
                 {{0, "d", D, {}, Refusal::NAME_GIVEN_TWICE}, {1, "x", F, {{at(3), 2}}}, {0, "y", F, {{at(4), 2}}}},
                 false,
                 "/y\n",
                 "Not extracted, another record of its directory gives the same name: /d\n",
                 1,
                 {{"y", "ee"}},
                 {}},
        PlanCase{"identical data is one file of two names",
                 {{0, "a", F, {{at(5), 100}}}, {0, "b", F, {{at(5), 100}}}},
                 false,
                 "/a\n/b\n",
                 "",
                 0,
                 {{"a", std::string(100, 'f')}, {"b", std::string(100, 'f')}},
                 {{"a", "b"}}},
        PlanCase{"data overlapping another file's is refused",
                 {{0, "a", F, {{at(6), 3000}}}, {0, "b", F, {{at(6) + 100, 10}}}},
                 false,
                 "/a\n",
                 "Not extracted, its data overlaps that of /a: /b\n",
                 1,
                 {{"a", std::string(2048, 'g') + std::string(952, 'h')}},
                 {}},
        PlanCase{"data overlapping itself is refused",
                 {{0, "c", F, {{at(7), 2048}, {at(7) + 1000, 10}}}, {0, "d", F, {{at(9), 1}}}},
                 false,
                 "/d\n",
                 "Not extracted, its data overlaps itself: /c\n",
                 1,
                 {{"d", "j"}},
                 {}},
        PlanCase{"a hole is zeros at its place",
                 {{0, "h", F, {{at(10), 2}, {ZEROS, 5000}, {at(11), 3}}}},
                 false,
                 "/h\n",
                 "",
                 0,
                 {{"h", "kk" + std::string(5000, '\0') + "lll"}},
                 {}},
        PlanCase{"names of one file go to standard output once",
                 {{0, "a", F, {{at(12), 4}}, Refusal::NONE, 7}, {0, "b", F, {{at(12), 4}}, Refusal::NONE, 7}},
                 true,
                 "mmmm",
                 "Not written again, its data is that of /a: /b\n",
                 1,
                 {},
                 {}},
        PlanCase{"a hole is not written to standard output",
                 {{0, "h", F, {{at(13), 2}, {ZEROS, 10}}}, {0, "i", F, {{at(14), 2}}}},
                 true,
                 "oo",
                 "Not written, its data has unrecorded extents, which --to-stdout does not fill: /h\n",
                 1,
                 {},
                 {}},
        PlanCase{"small and large files of several directories, one file blocked by a directory",
                 {{0, "d1", D, {}},
                  {0, "d2", D, {}},
                  {1, "a", F, {{at(20), 10}}},
                  {1, "b", F, {{at(21), 10}}},
                  {2, "c", F, {{at(22), 10}}},
                  {0, "big", F, {{at(30), 300000}}},
                  {2, "e", F, {{at(190), 5}}},
                  {1, "f", F, {{at(191), 5}}},
                  {2, "g", F, {{at(192), 5}}},
                  {0, "h", F, {{at(193), 5}}}},
                 false,
                 "/d1/a\n/d1/b\n/d2/c\n/big\n/d2/e\n/d1/f\n/d2/g\n/h\n",
                 "Cannot create /d2/g: Is a directory\n",
                 1,
                 {{"big", "@30+300000"},
                  {"d1/", ""},
                  {"d1/a", "uuuuuuuuuu"},
                  {"d1/b", "vvvvvvvvvv"},
                  {"d1/f", "jjjjj"},
                  {"d2/", ""},
                  {"d2/c", "wwwwwwwwww"},
                  {"d2/e", "iiiii"},
                  {"d2/g/", ""},
                  {"d2/g/x/", ""},
                  {"h", "lllll"}},
                 {},
                 {"d2", "d2/g", "d2/g/x"}},
        PlanCase{"empty names of one file are one host file",
                 {{0, "g", D, {}}, {0, "e", F, {}, Refusal::NONE, 9}, {1, "f", F, {}, Refusal::NONE, 9}},
                 false,
                 "/e\n/g/f\n",
                 "",
                 0,
                 {{"e", ""}, {"g/", ""}, {"g/f", ""}},
                 {{"e", "g/f"}}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return isotest::testNameOf(info.param.label); });

}  // namespace
