// Extraction as an attacker drives it: tight limits, hostile layouts and an
// output tree that changes under the run. Each case here once left something
// behind, changed something outside the output directory, or gave another
// result on another thread count or another run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "craftedimage.h"
#include "isobuilder.h"
#include "suspbuilder.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace isotest;

#ifndef QUORVEL_SANITIZED
// The names below `root` that a run's private directories take.
std::vector<std::string> privateDirectoriesLeft(const std::string& root) {
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind(".quorvel-staging-", 0) == 0)
            left.push_back(it->path().string());
    return left;
}

// Symbolic links at the root and one level down, which --preserve makes in a
// private directory. With a descriptor limit that lets the run make that
// directory but not open it (5 from a pipe: the standard three, the root
// and the entry's directory; 6 from a file, which holds the image too), the
// directory was left behind under another random name for each of its 16
// tries, so that the tree differed from run to run; one made for the link at
// the root could not be opened again at the end to be removed, and was named
// ("Cannot remove the private directory .quorvel-staging-...") with a name
// that differed from run to run. Whatever the limit, no private directory
// stays, and eight threads give what one gives.
TEST(AttackFewDescriptors, PreserveLeavesNoPrivateDirectoryBehind) {
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    const std::string src = tmp.path("src");
    fs::create_directories(src + "/D");
    writeFile(src + "/D/file", "data\n");
    fs::create_symlink("file", src + "/D/link");
    fs::create_symlink("D/file", src + "/top");
    const std::string image = tmp.path("links.iso");
    ASSERT_EQ("", makeGenisoImage(src, image, {"-R"}));
    for (int limit : {5, 6, 7, 8, 12}) {
        for (bool pipe : {false, true}) {
            RunResult first;
            std::map<std::string, std::string> firstTree;
            for (int jobs : {1, 8}) {
                SCOPED_TRACE("ulimit -n " + std::to_string(limit) + (pipe ? ", from a pipe" : ", from a file") +
                             ", --jobs=" + std::to_string(jobs));
                const std::string out = tmp.path("out-" + std::to_string(limit) + (pipe ? "p" : "f") +
                                                 std::to_string(jobs));
                fs::create_directories(out);
                const std::string tool = std::string(QUORVEL_BIN) + (pipe ? " -s" : " -f '" + image + "'") +
                                         " -x -o '" + out + "' --names=rockridge --preserve --jobs=" +
                                         std::to_string(jobs);
                const std::string script = "ulimit -n " + std::to_string(limit) + "; " +
                                           (pipe ? "cat '" + image + "' | " : "") + "exec " + tool;
                RunResult r = runCommand({"sh", "-c", script});
                EXPECT_FALSE(r.timedOut);
                EXPECT_EQ(std::vector<std::string>{}, privateDirectoriesLeft(out)) << r.err;
                std::map<std::string, std::string> tree = readTree(out);
                if (jobs == 1) {
                    first = r;
                    firstTree = tree;
                    continue;
                }
                EXPECT_EQ(first.status, r.status);
                EXPECT_EQ(first.out, r.out);
                EXPECT_EQ(first.err, r.err);
                EXPECT_TRUE(firstTree == tree);
            }
        }
    }
}
#endif

// ---------------------------------------------------------------- the image ends inside a file

// A.TXT, B.TXT of 5,000 bytes and C.TXT, the image cut 1,000 bytes into
// B.TXT's data, and a directory standing at B.TXT's name in the output
// directory. One thread cannot create B.TXT, says so and goes on to C.TXT,
// where the image ends. Eight threads reading a pipe read B.TXT's data
// ahead for the threads to make it, met the end there, and ended the run
// with "The image ends inside the data of /B.TXT", never naming the file
// that could not be made nor reaching C.TXT. (A disk out of inodes did the
// same.)
TEST(AttackCutImage, AFileThatCannotBeCreatedFailsAsOnOneThread) {
    TempDir tmp;
    BuiltImage built = buildImage({{"A.TXT;1", "aaa\n"},
                                   {"B.TXT;1", deterministicBytes(5000, 1)},
                                   {"C.TXT;1", deterministicBytes(3000, 2)}});
    built.image.truncate(uint64_t(built.layout.fileLba.at("B.TXT;1")) * kBlockSize + 1000);
    built.image.writeTo(tmp.path("cut.iso"));
    for (bool pipe : {false, true}) {
        RunResult one;
        for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
            SCOPED_TRACE(std::string(pipe ? "from a pipe " : "from a file ") + jobs);
            const std::string out = tmp.path(std::string(pipe ? "pipe" : "file") + jobs);
            writeFile(out + "/B.TXT/keep", "keep\n");
            std::vector<std::string> args = pipe ? std::vector<std::string>{"-s"}
                                                 : std::vector<std::string>{"-f", tmp.path("cut.iso")};
            args.insert(args.end(), {"-x", "-o", out, jobs});
            RunResult r = runTool(args, pipe ? StdinSource::pipe(tmp.path("cut.iso")) : StdinSource{});
            EXPECT_EQ(1, r.status);
            EXPECT_EQ("Cannot create /B.TXT: Is a directory\nThe image ends inside the data of /C.TXT\n", r.err);
            EXPECT_EQ("keep\n", readFile(out + "/B.TXT/keep"));
            if (std::string(jobs) == "--jobs=1") {
                one = r;
                continue;
            }
            EXPECT_EQ(one.out, r.out);
        }
    }
}

// ---------------------------------------------------------------- a directory named twice

const uint32_t DIRECTORY_MODE = 040755;

// A record that Rock Ridge says stands for the directory `directory`.
CraftedRecord childLink(const std::string& ident, const std::string& name, int directory) {
    CraftedRecord r;
    r.ident = ident;
    r.systemUse = nmEntry(0, name) + clEntry(craftedDirectoryBlock(directory)) + pxEntry(DIRECTORY_MODE, 2, 0, 0);
    return r;
}

CraftedDirectory rrDirectoryOf(const std::string& name, int parent, std::vector<CraftedRecord> records) {
    CraftedDirectory d;
    d.name = name;
    d.parent = parent;
    if (name.empty())
        d.selfSystemUse = spEntry(0) + pxEntry(DIRECTORY_MODE, 2, 0, 0);
    d.records = std::move(records);
    return d;
}

struct NamedTwice {
    const char* label;
    CraftedTree tree;
    std::string err;
    std::map<std::string, std::string> extracted;
};

std::vector<NamedTwice> directoriesNamedTwice() {
    std::vector<NamedTwice> all;
    {
        // Two records of the root lead to the directory block of x.
        CraftedTree t;
        t.directories = {rrDirectoryOf("", 0, {rrDirectory("X", "x", 1), rrDirectory("Y", "y", 1)}),
                         rrDirectoryOf("X", 0, {rrFile("G.;1", "g", "in x")})};
        all.push_back({"two records of one directory", t,
                       "Not read again, it names the directory /x a second time: /y\n",
                       {{"x/", ""}, {"x/g", "in x"}}});
    }
    {
        // A record of a that Rock Ridge says stands for b, which the root
        // names first.
        CraftedTree t;
        t.directories = {rrDirectoryOf("", 0, {rrDirectory("A", "a", 1), rrDirectory("B", "b", 2)}),
                         rrDirectoryOf("A", 0, {childLink("TOB.;1", "tob", 2)}),
                         rrDirectoryOf("B", 0, {rrFile("G.;1", "g", "in b")})};
        all.push_back({"a child link to a directory named already", t,
                       "Not read again, it names the directory /b a second time: /a/tob\n",
                       {{"a/", ""}, {"b/", ""}, {"b/g", "in b"}}});
    }
    {
        // deep, relocated to rr_moved, has child links in a and in b.
        CraftedTree t;
        t.directories = {rrDirectoryOf("", 0,
                                       {rrDirectory("A", "a", 1), rrDirectory("B", "b", 2),
                                        rrDirectory("RR_MOVED", "rr_moved", 3)}),
                         rrDirectoryOf("A", 0, {childLink("DEEP.;1", "deep", 4)}),
                         rrDirectoryOf("B", 0, {childLink("DEEP.;1", "deep", 4)}),
                         rrDirectoryOf("RR_MOVED", 0, {rrDirectory("DEEP", "deep", 4, reEntry())}),
                         rrDirectoryOf("DEEP", 3, {rrFile("BOTTOM.;1", "bottom", "at the bottom")})};
        t.directories[4].parentSystemUse = plEntry(craftedDirectoryBlock(1));
        all.push_back({"two child links to one relocated directory", t,
                       "Not read again, it names the directory /a/deep a second time: /b/deep\n",
                       {{"a/", ""}, {"a/deep/", ""}, {"a/deep/bottom", "at the bottom"}, {"b/", ""}}});
    }
    {
        // A record of the root that leads back to the root.
        CraftedTree t;
        t.directories = {rrDirectoryOf("", 0, {rrDirectory("A", "a", 1), rrDirectory("LOOP", "loop", 0)}),
                         rrDirectoryOf("A", 0, {rrFile("G.;1", "g", "in a")})};
        all.push_back({"a record of the root that leads to the root", t,
                       "Not read again, it names the directory / a second time: /loop\n",
                       {{"a/", ""}, {"a/g", "in a"}}});
    }
    {
        // A record of a that leads to a itself.
        CraftedTree t;
        t.directories = {rrDirectoryOf("", 0, {rrDirectory("A", "a", 1)}),
                         rrDirectoryOf("A", 0, {rrDirectory("SELF", "self", 1), rrFile("G.;1", "g", "in a")})};
        all.push_back({"a record that leads to its own directory", t,
                       "Not read again, it names the directory /a a second time: /a/self\n",
                       {{"a/", ""}, {"a/g", "in a"}}});
    }
    {
        // A record of a/b that leads to a, its parent.
        CraftedTree t;
        t.directories = {rrDirectoryOf("", 0, {rrDirectory("A", "a", 1)}),
                         rrDirectoryOf("A", 0, {rrDirectory("B", "b", 2), rrFile("G.;1", "g", "in a")}),
                         rrDirectoryOf("B", 1, {rrDirectory("UP", "up", 1)})};
        all.push_back({"a record that leads to its parent", t,
                       "Not read again, it names the directory /a a second time: /a/b/up\n",
                       {{"a/", ""}, {"a/b/", ""}, {"a/g", "in a"}}});
    }
    {
        // Four records, in two directories, lead to b.
        CraftedTree t;
        t.directories = {rrDirectoryOf("", 0, {rrDirectory("A", "a", 1), rrDirectory("B", "b", 2),
                                               rrDirectory("B2", "b2", 2)}),
                         rrDirectoryOf("A", 0, {rrDirectory("B3", "b3", 2), rrDirectory("B4", "b4", 2)}),
                         rrDirectoryOf("B", 0, {rrFile("G.;1", "g", "in b")})};
        all.push_back({"many records to one directory", t,
                       "Not read again, it names the directory /b a second time: /b2\n"
                       "Not read again, it names the directory /b a second time: /a/b3\n"
                       "Not read again, it names the directory /b a second time: /a/b4\n",
                       {{"a/", ""}, {"b/", ""}, {"b/g", "in b"}}});
    }
    {
        // Records of the root name b again, then a: the messages follow the
        // records, not the blocks of the directories they name.
        CraftedTree t;
        t.directories = {rrDirectoryOf("", 0, {rrDirectory("A", "a", 1), rrDirectory("B", "b", 2),
                                               rrDirectory("Y", "y", 2), rrDirectory("Z", "z", 1)}),
                         rrDirectoryOf("A", 0, {}), rrDirectoryOf("B", 0, {})};
        all.push_back({"second names of two directories", t,
                       "Not read again, it names the directory /b a second time: /y\n"
                       "Not read again, it names the directory /a a second time: /z\n",
                       {{"a/", ""}, {"b/", ""}}});
    }
    return all;
}

// A directory that two records name is made and filled once, where its
// first name puts it, and each other name is reported, as UDF reports a
// directory that two identifiers name, on one thread and on eight. The
// Rock Ridge extraction once dropped the second name without a word, with
// status 0, though --files listed it.
TEST(AttackDirectoryNamedTwice, EachNameButTheFirstIsReported) {
    TempDir tmp;
    for (const NamedTwice& k : directoriesNamedTwice()) {
        buildCrafted(k.tree).image.writeTo(tmp.path("image.iso"));
        for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
            SCOPED_TRACE(std::string(k.label) + " " + jobs);
            const std::string out = tmp.path(testNameOf(k.label) + jobs);
            RunResult r = runTool({"-f", tmp.path("image.iso"), "-x", "-o", out, "--names=rockridge", "--preserve",
                                   jobs});
            EXPECT_EQ(1, r.status);
            EXPECT_EQ(k.err, r.err);
            EXPECT_EQ(k.extracted, readTree(out));
        }
    }
}

// A relocation directory whose own record is marked as relocated, as
// xorriso hides the one it is told to make, but which holds an ordinary
// file besides the directory relocated from it. The extraction ended on it
// ("gives the directory at block 22 no path") with nothing extracted, not
// even the relocated directory that a child link puts at /a/deep, and the
// listing left the file out without a word and with status 0. Whatever
// stands for the file, the rest is extracted and the file is either
// extracted or named (by its name, its directory's or that one's block).
TEST(AttackHiddenRelocationDirectory, AnOrdinaryFileInItIsNotLostWithoutAWord) {
    CraftedTree t;
    t.directories = {rrDirectoryOf("", 0, {rrDirectory("A", "a", 1), rrDirectory("RR_MOVED", "rr_moved", 2, reEntry())}),
                     rrDirectoryOf("A", 0, {childLink("DEEP.;1", "deep", 3)}),
                     rrDirectoryOf("RR_MOVED", 0,
                                   {rrDirectory("DEEP", "deep", 3, reEntry()), rrFile("LOOSE.;1", "loose", "loose file")}),
                     rrDirectoryOf("DEEP", 2, {rrFile("BOTTOM.;1", "bottom", "at the bottom")})};
    t.directories[3].parentSystemUse = plEntry(craftedDirectoryBlock(1));
    TempDir tmp;
    const std::string iso = tmp.path("image.iso");
    buildCrafted(t).image.writeTo(iso);
    const auto named = [](const RunResult& r) {
        return r.status != 0 &&
               (r.err.find("loose") != std::string::npos || r.err.find("rr_moved") != std::string::npos ||
                r.err.find("block 22") != std::string::npos);
    };
    for (const char* names : {"--names=rockridge", "--names=auto"}) {
        for (const char* preserve : {"", "--preserve"}) {
            SCOPED_TRACE(std::string(names) + " " + preserve);
            const std::string out = tmp.path(testNameOf((std::string(names) + preserve).c_str()));
            std::vector<std::string> args = {"-f", iso, "-x", "-o", out, names};
            if (*preserve != 0)
                args.push_back(preserve);
            const RunResult r = runTool(args);
            const std::map<std::string, std::string> extracted = readTree(out);
            EXPECT_EQ(1u, extracted.count("a/deep/bottom")) << r.err;
            bool looseExtracted = false;
            for (const auto& entry : extracted)
                looseExtracted = looseExtracted || entry.second == "loose file";
            EXPECT_TRUE(looseExtracted || named(r)) << r.status << " " << r.err;
        }
        SCOPED_TRACE(names);
        const RunResult listing = runTool({"-f", iso, "--files", names});
        EXPECT_NE(std::string::npos, listing.out.find("/a/deep/bottom\n")) << listing.out;
        EXPECT_TRUE(listing.out.find("/loose\n") != std::string::npos || named(listing))
            << listing.status << " " << listing.out << listing.err;
    }
}

}  // namespace
