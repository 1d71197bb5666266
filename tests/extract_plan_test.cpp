// The extraction's plan on trees of entries built in code, with no image of
// a format: which entry is written, linked, refused or left out, and what
// each message says, whatever name space the tree came from.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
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
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.label; }

// The image: block n holds the letter 'a' + n, 64 blocks of 2 KiB.
std::string imageBytes() {
    std::string image;
    for (int block = 0; block < 64; ++block)
        image.append(2048, char('a' + block % 26));
    return image;
}

uint64_t at(int block) { return uint64_t(block) * 2048; }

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

Outcome extract(const PlanCase& c, const TempDir& tmp, unsigned jobs) {
    isotest::writeFile(tmp.path("image"), imageBytes());
    EntryTree tree;
    build(c.nodes, tree);
    ifstream2 image;
    image.open(tmp.path("image").c_str(), ifstream2::in);
    StringOutput out, err;
    ExtractOptions choices{false, c.toStdout, {}, {}, jobs};
    const std::string dir = tmp.path("out-" + std::to_string(jobs));
    mkdir(dir.c_str(), 0755);
    int saved = dup(STDOUT_FILENO);
    int into = open(tmp.path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(into, STDOUT_FILENO);
    close(into);
    int failures = Extractor(tree, choices, out, err).run(image, dir.c_str());
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return Outcome{out.text, err.text, isotest::readFile(tmp.path("stdout")), failures};
}

class ExtractPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ExtractPlan, GivesWhatTheTreeSays) {
    const PlanCase& c = GetParam();
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        TempDir tmp;
        Outcome o = extract(c, tmp, jobs);
        EXPECT_EQ(c.toStdout ? "" : c.out, o.out);
        EXPECT_EQ(c.toStdout ? c.out : "", o.written);
        EXPECT_EQ(c.err, o.err);
        EXPECT_EQ(c.failures, o.failures);
        const std::string dir = tmp.path("out-" + std::to_string(jobs));
        EXPECT_EQ(c.tree, isotest::readTree(dir));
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
