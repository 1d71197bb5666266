// --names and --preserve on crafted images: Rock Ridge entries that no writer makes or
// that a writer gets wrong (continuations that loop or lead outside, names and links in
// pieces, names that would leave their directory, relocations that lead nowhere or
// round), special files, names that two records give, ISO names with versions, the
// times and modes that --preserve restores, and the option's own errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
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

const uint32_t DIRECTORY_MODE = 040755;
const uint32_t FILE_MODE = 0100644;

// The root's "." record marks the sharing protocol and Rock Ridge.
std::string rootEntries(uint8_t skip = 0) { return spEntry(skip) + pxEntry(DIRECTORY_MODE, 2, 0, 0); }

CraftedDirectory rrRoot(std::vector<CraftedRecord> records) {
    CraftedDirectory d;
    d.selfSystemUse = rootEntries();
    d.records = std::move(records);
    return d;
}

CraftedDirectory subdirectory(const std::string& name, int parent, std::vector<CraftedRecord> records) {
    CraftedDirectory d;
    d.name = name;
    d.parent = parent;
    d.records = std::move(records);
    return d;
}

std::string brokenAt(uint64_t byte, const std::string& reason) {
    return "Broken Rock Ridge entries in the directory record at byte " + std::to_string(byte) + ": " + reason + "\n";
}

// Lets a removal pass into directories that an extraction made read-only.
void makeWritable(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const fs::directory_entry& e : fs::directory_iterator(path, ec)) makeWritable(e.path().string());
}

// Runs the tool on an image with -f IMAGE -o OUT and the given options.
class Crafted : public ::testing::Test {
protected:
    RunResult run(const Image& image, std::vector<std::string> args, bool fromPipe = false) {
        image.writeTo(dir.path("image.iso"));
        makeWritable(out());
        fs::remove_all(out());
        fs::create_directory(out());
        std::vector<std::string> all = fromPipe ? std::vector<std::string>{"-s"}
                                                : std::vector<std::string>{"-f", dir.path("image.iso")};
        all.insert(all.end(), args.begin(), args.end());
        if (std::find(args.begin(), args.end(), "-x") != args.end()) {
            all.push_back("-o");
            all.push_back(out());
        }
        return runTool(all, fromPipe ? StdinSource::pipe(dir.path("image.iso")) : StdinSource{});
    }
    RunResult extract(const CraftedTree& tree, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"-x", "--names=auto"};
        args.insert(args.end(), more.begin(), more.end());
        return run(buildCrafted(tree).image, args);
    }

    std::string out() const { return dir.path("out"); }
    std::map<std::string, std::string> tree() const { return readTree(out()); }

    TempDir dir;
};

// ---------------------------------------------------------------- continuations

struct ContinuationFault {
    const char* what;
    std::string entries;  // after the record's NM entry
    std::vector<std::string> areas;
    const char* reason;
};

void PrintTo(const ContinuationFault& c, std::ostream* os) { *os << c.what; }

class CraftedContinuationFaults : public Crafted, public ::testing::WithParamInterface<ContinuationFault> {};

// The record's broken entries are named with its place, the run ends with status 1,
// and the files, the broken record's among them, are extracted.
TEST_P(CraftedContinuationFaults, AreReportedAndTheRestExtracted) {
    const ContinuationFault& c = GetParam();
    CraftedTree t;
    t.directories = {rrRoot({rrFile("A.;1", "before", "one"), rrFile("B.;1", "faulty", "two", c.entries),
                             rrFile("C.;1", "after", "three")})};
    t.areas = c.areas;
    const CraftedImage built = buildCrafted(t);
    const RunResult r = run(built.image, {"-x", "--names=auto"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(brokenAt(built.recordOffset[0][3], c.reason), r.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"before", "one"}, {"faulty", "two"}, {"after", "three"}}), tree());
    const RunResult listing = run(built.image, {"-l", "--names=rockridge"}, true);
    EXPECT_EQ(1, listing.status);
    EXPECT_EQ(brokenAt(built.recordOffset[0][3], c.reason), listing.err);
}

std::string area(const std::string& entries) { return entries + std::string(64, '\0'); }

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedContinuationFaults,
    ::testing::Values(
        ContinuationFault{"an area that names itself", ceEntry(craftedAreaBlock(0), 0, 28),
                          {area(ceEntry(craftedAreaBlock(0), 0, 28))}, "continuation areas form a loop"},
        ContinuationFault{"two areas that name each other", ceEntry(craftedAreaBlock(0), 0, 28),
                          {area(ceEntry(craftedAreaBlock(1), 100, 28)),
                           std::string(100, '\0') + area(ceEntry(craftedAreaBlock(0), 0, 28))},
                          "continuation areas form a loop"},
        ContinuationFault{"an area past the end of the image", ceEntry(5000, 0, 100), {},
                          "a continuation area lies outside the image"},
        ContinuationFault{"an area in the block after the image", ceEntry(kCraftedFirstDataBlock + 3, 0, 48), {},
                          "a continuation area lies outside the image"},
        ContinuationFault{"an area across the end of its block", ceEntry(craftedAreaBlock(0), 2000, 100),
                          {area("")}, "a continuation area does not lie within one block"},
        ContinuationFault{"an entry whose length runs past the area", suspEntry("ZZ", "ab", 200), {},
                          "a system use entry's length is wrong"}),
    [](const ::testing::TestParamInfo<ContinuationFault>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// An area inside the volume that the input ends before: the reading goes on after
// it, from a file and from a pipe, which has then read to its end.
TEST_F(Crafted, ContinuationPastTheEndOfACutImage) {
    CraftedTree t;
    t.directories = {rrRoot({rrFile("A.;1", "before", "one"), rrFile("B.;1", "faulty", "two", ceEntry(150, 0, 100)),
                             rrFile("C.;1", "after", "three"), rrDirectory("D", "d", 1)}),
                     subdirectory("D", 0, {rrFile("E.;1", "inner", "four")})};
    CraftedImage built = buildCrafted(t);
    std::string blocks;
    putBoth32(blocks, 0, 200);
    built.image.put(16 * kBlockSize + 80, blocks);
    for (bool fromPipe : {false, true}) {
        const RunResult r = run(built.image, {"-x", "--names=auto"}, fromPipe);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(brokenAt(built.recordOffset[0][3], "a continuation area lies outside the image"), r.err);
        EXPECT_EQ((std::map<std::string, std::string>{
                      {"before", "one"}, {"faulty", "two"}, {"after", "three"}, {"d/", ""}, {"d/inner", "four"}}),
                  tree());
    }
}

// ---------------------------------------------------------------- names and links in pieces

struct PiecedName {
    const char* what;
    std::string systemUse;
    std::vector<std::string> areas;
    std::string name;
};

void PrintTo(const PiecedName& c, std::ostream* os) { *os << c.what; }

class CraftedPiecedNames : public Crafted, public ::testing::WithParamInterface<PiecedName> {};

TEST_P(CraftedPiecedNames, AreJoined) {
    const PiecedName& c = GetParam();
    CraftedRecord r;
    r.ident = "PIECES.;1";
    r.systemUse = c.systemUse;
    r.content = "pieced";
    CraftedTree t;
    t.directories = {rrRoot({r})};
    t.areas = c.areas;
    // A pipe serves the areas, which lie past the directory, as a file does.
    for (bool fromPipe : {false, true}) {
        const RunResult result = run(buildCrafted(t).image, {"-x", "--names=auto"}, fromPipe);
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_EQ("", result.err);
        EXPECT_EQ("/" + c.name + "\n", result.out);
        EXPECT_EQ((std::map<std::string, std::string>{{c.name, "pieced"}}), tree());
    }
}

const std::string kLongPiece(200, 'L');

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedPiecedNames,
    ::testing::Values(
        PiecedName{"across entries", nmEntry(1, "first-") + nmEntry(1, "second-") + nmEntry(0, "third"), {},
                   "first-second-third"},
        PiecedName{"across a continuation area", nmEntry(1, "in-record-") + ceEntry(craftedAreaBlock(0), 0, 13),
                   {nmEntry(0, "in-area")}, "in-record-in-area"},
        PiecedName{"across two areas, CE first",
                   ceEntry(craftedAreaBlock(0), 512, 233) + nmEntry(1, "a-"),
                   {std::string(512, '\0') + nmEntry(1, kLongPiece) + ceEntry(craftedAreaBlock(1), 0, 8),
                    nmEntry(0, "end")},
                   "a-" + kLongPiece + "end"},
        PiecedName{"a later NM does not count", nmEntry(0, "first") + nmEntry(0, "second"), {}, "first"},
        PiecedName{"an NM after ST is not seen", nmEntry(0, "kept") + stEntry() + nmEntry(0, "unseen"), {},
                   "kept"},
        PiecedName{"a record without NM keeps its ISO name without version", pxEntry(FILE_MODE, 1, 0, 0), {},
                   "PIECES"}),
    [](const ::testing::TestParamInfo<PiecedName>& info) { return std::to_string(info.index); });

struct LinkCase {
    const char* what;
    std::string systemUse;
    std::vector<std::string> areas;
    std::string target;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class CraftedLinkTargets : public Crafted, public ::testing::WithParamInterface<LinkCase> {};

// The link is made as the image records it, and never followed.
TEST_P(CraftedLinkTargets, BecomeSymbolicLinks) {
    const LinkCase& c = GetParam();
    CraftedTree t;
    t.directories = {rrRoot({rrFile("LINK.;1", "link", "", pxEntry(0120777, 1, 0, 0) + c.systemUse)})};
    t.areas = c.areas;
    for (const char* preserve : {"--names=auto", "--preserve"}) {
        const RunResult r = extract(t, {preserve});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ((std::map<std::string, std::string>{{"link@", c.target}}), tree()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedLinkTargets,
    ::testing::Values(
        LinkCase{"components across entries", slEntry(1, {slComponent(0, "usr")}) + slEntry(0, {slComponent(0, "lib")}),
                 {}, "usr/lib"},
        LinkCase{"a component across entries",
                 slEntry(1, {slComponent(1, "ab")}) + slEntry(0, {slComponent(0, "cd"), slComponent(0, "e")}), {},
                 "abcd/e"},
        LinkCase{"root, parent and current", slEntry(0, {slComponent(8), slComponent(0, "etc"), slComponent(4),
                                                         slComponent(2), slComponent(0, "passwd")}),
                 {}, "/etc/.././passwd"},
        LinkCase{"across a continuation area",
                 slEntry(1, {slComponent(4), slComponent(0, "up")}) + ceEntry(craftedAreaBlock(0), 0, 12),
                 {slEntry(0, {slComponent(0, "there")})}, "../up/there"},
        LinkCase{"a target to a directory that does not exist", slEntry(0, {slComponent(0, "nowhere")}), {},
                 "nowhere"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::to_string(info.index); });

// A broken entry elsewhere in the record leaves a whole link a link; a link whose
// target the broken entries cut is none.
TEST_F(Crafted, BrokenEntriesAndLinks) {
    const std::string link = pxEntry(0120777, 1, 0, 0) + slEntry(0, {slComponent(0, "target")});
    CraftedTree t;
    t.directories = {rrRoot({rrFile("A.;1", "whole", "", link + suspEntry("PN", "ab")),
                             rrFile("B.;1", "cut", "",
                                    pxEntry(0120777, 1, 0, 0) + slEntry(1, {slComponent(1, "tar")}) +
                                        ceEntry(5000, 0, 20))})};
    const CraftedImage built = buildCrafted(t);
    const RunResult r = run(built.image, {"-x", "--names=auto"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(brokenAt(built.recordOffset[0][2], "a system use entry is too short for its kind") +
                  brokenAt(built.recordOffset[0][3], "a continuation area lies outside the image"),
              r.err);
    const std::map<std::string, std::string> got = tree();
    EXPECT_EQ(1u, got.count("whole@"));
    EXPECT_EQ("target", got.count("whole@") ? got.at("whole@") : "");
    EXPECT_EQ(0u, got.count("cut@"));
}

// ---------------------------------------------------------------- names that are never used

struct UnusableName {
    const char* what;
    std::string nm;  // the record's NM entry
    std::string shown;  // the name as the message shows it
};

void PrintTo(const UnusableName& c, std::ostream* os) { *os << c.what; }

class CraftedUnusableNames : public Crafted, public ::testing::WithParamInterface<UnusableName> {};

// A name that is empty, "." or "..", or holds a '/' or a zero byte is never used: the
// record is named, nothing is written for it anywhere, and the other files are
// extracted.
TEST_P(CraftedUnusableNames, AreReportedAndNotUsed) {
    const UnusableName& c = GetParam();
    CraftedRecord bad;
    bad.ident = "BAD.;1";
    bad.systemUse = c.nm;
    bad.content = "never written";
    CraftedTree t;
    t.directories = {rrRoot({rrDirectory("SUB", "sub", 1)}),
                     subdirectory("SUB", 0, {bad, rrFile("GOOD.;1", "good", "kept")})};
    for (const char* preserve : {"--names=auto", "--preserve"}) {
        const RunResult r = extract(t, {preserve});
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_EQ("Not extracted, its name would leave the extraction directory: /sub/" + c.shown + "\n", r.err)
            << c.what;
        EXPECT_EQ((std::map<std::string, std::string>{{"sub/", ""}, {"sub/good", "kept"}}), tree()) << c.what;
        EXPECT_EQ(std::vector<std::string>({"image.iso", "out"}), [&] {
            std::vector<std::string> names;
            for (const fs::directory_entry& e : fs::directory_iterator(dir.path()))
                names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        }()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedUnusableNames,
    ::testing::Values(UnusableName{"a slash", nmEntry(0, "a/b"), "a/b"},
                      UnusableName{"a leading slash", nmEntry(0, "/etc"), "/etc"},
                      UnusableName{"dot dot and a slash", nmEntry(0, "../../escaped"), "../../escaped"},
                      UnusableName{"a zero byte", nmEntry(0, std::string("x\0y", 3)), "x\\000y"},
                      UnusableName{"dot dot", nmEntry(0, ".."), ".."},
                      UnusableName{"dot", nmEntry(0, "."), "."},
                      UnusableName{"empty", nmEntry(0, ""), ""},
                      UnusableName{"pieces that join into a slash", nmEntry(1, "a") + nmEntry(0, "/b"), "a/b"},
                      UnusableName{"flagged as the current directory", nmEntry(2, ""), "."},
                      UnusableName{"flagged as the parent directory", nmEntry(4, ""), ".."}),
    [](const ::testing::TestParamInfo<UnusableName>& info) { return std::to_string(info.index); });

// A directory whose name cannot be used keeps every file below it from being written.
TEST_F(Crafted, FilesBelowAnUnusableDirectoryNameAreReported) {
    CraftedTree t;
    t.directories = {rrRoot({rrDirectory("UP", "..", 1), rrFile("GOOD.;1", "good", "kept")}),
                     subdirectory("UP", 0, {rrFile("F.;1", "escaped", "never written")})};
    for (const char* preserve : {"--names=auto", "--preserve"}) {
        const RunResult r = extract(t, {preserve});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Not extracted, its name would leave the extraction directory: /../escaped\n", r.err);
        EXPECT_EQ((std::map<std::string, std::string>{{"good", "kept"}}), tree());
        EXPECT_FALSE(fs::exists(dir.path("escaped")));
    }
}

// ---------------------------------------------------------------- SP skip

// The skip that the root's SP entry gives is passed over at the start of every other
// record's area, and not in the root's own.
TEST_F(Crafted, SkipLengthOfTheSpEntry) {
    const std::string junk = "\x01\x02\x03\x04\x05";
    CraftedTree t;
    CraftedDirectory root = rrRoot({rrDirectory("D", "directory", 1), rrFile("F.;1", "file", "data")});
    root.selfSystemUse = rootEntries(5);
    root.parentSystemUse = junk + pxEntry(DIRECTORY_MODE, 2, 0, 0);
    for (CraftedRecord& r : root.records) r.systemUse = junk + r.systemUse;
    CraftedDirectory sub = subdirectory("D", 0, {rrFile("G.;1", "inner", "inside")});
    sub.selfSystemUse = junk;
    sub.parentSystemUse = junk;
    sub.records[0].systemUse = junk + sub.records[0].systemUse;
    t.directories = {root, sub};
    const RunResult r = extract(t);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"directory/", ""}, {"directory/inner", "inside"}, {"file", "data"}}),
              tree());
}

// ---------------------------------------------------------------- relocations

// rr_moved (directory 2) holds the relocated "deep" (directory 3), whose real parent
// is "a" (directory 1); `clTarget` is where a's record for it points.
CraftedTree relocation(uint32_t clTarget) {
    CraftedRecord cl;
    cl.ident = "DEEP.;1";
    cl.systemUse = nmEntry(0, "deep") + clEntry(clTarget) + pxEntry(DIRECTORY_MODE, 2, 0, 0);
    CraftedTree t;
    t.directories = {rrRoot({rrDirectory("A", "a", 1), rrDirectory("RR_MOVED", "rr_moved", 2)}),
                     subdirectory("A", 0, {cl}),
                     subdirectory("RR_MOVED", 0, {rrDirectory("DEEP", "deep", 3, reEntry())}),
                     subdirectory("DEEP", 2, {rrFile("BOTTOM.;1", "bottom", "at the bottom")})};
    t.directories[3].parentSystemUse = plEntry(craftedDirectoryBlock(1));
    return t;
}

// The relocated directory stands at its real place; the relocation directory and the
// record it holds are neither listed nor extracted.
TEST_F(Crafted, RelocatedDirectoryStandsAtItsRealPlace) {
    const CraftedTree t = relocation(craftedDirectoryBlock(3));
    for (const char* preserve : {"--names=auto", "--preserve"}) {
        const RunResult r = extract(t, {preserve});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ("/a/deep/bottom\n", r.out);
        EXPECT_EQ((std::map<std::string, std::string>{{"a/", ""}, {"a/deep/", ""}, {"a/deep/bottom", "at the bottom"}}),
                  tree());
    }
    const RunResult listing = run(buildCrafted(t).image, {"-l", "--names=rockridge"});
    EXPECT_EQ(0, listing.status) << listing.err;
    EXPECT_EQ(std::string::npos, listing.out.find("rr_moved")) << listing.out;
    EXPECT_NE(std::string::npos, listing.out.find("\ndeep ")) << listing.out;
    EXPECT_NE(std::string::npos, listing.out.find("\nbottom ")) << listing.out;
    // Without long options the relocation stays as the ISO tree has it.
    const RunResult plain = run(buildCrafted(t).image, {"-x"});
    EXPECT_EQ(0, plain.status) << plain.err;
    EXPECT_EQ((std::map<std::string, std::string>{{"A/", ""},
                                                  {"A/DEEP.", ""},
                                                  {"RR_MOVED/", ""},
                                                  {"RR_MOVED/DEEP/", ""},
                                                  {"RR_MOVED/DEEP/BOTTOM.", "at the bottom"}}),
              tree());
}

// xorriso hides the relocation directory it is told to make (-rr_reloc_dir)
// by marking its own record as relocated, so that no record leads to it:
// the directory has no path, which it needs none of, and the run with
// --preserve, which finishes every directory, failed on it ("gives the
// directory at block N no path").
TEST_F(Crafted, AHiddenRelocationDirectoryNeedsNoPath) {
    CraftedTree t = relocation(craftedDirectoryBlock(3));
    t.directories[0].records[1].systemUse += reEntry();
    for (const char* names : {"--names=rockridge", "--names=auto"}) {
        SCOPED_TRACE(names);
        const RunResult r = extract(t, {names, "--preserve"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ("/a/deep/bottom\n", r.out);
        EXPECT_EQ((std::map<std::string, std::string>{{"a/", ""}, {"a/deep/", ""}, {"a/deep/bottom", "at the bottom"}}),
                  tree());
        const RunResult listing = run(buildCrafted(t).image, {"--files", names});
        EXPECT_EQ(0, listing.status) << listing.err;
        EXPECT_EQ("/a\n/a/deep\n/a/deep/bottom\n", listing.out);
    }
}

// --files -v shows each record's own attributes and size, the same whether
// the records are given back as the listing goes (nothing reads them after
// it) or kept for the extraction that follows: a second record of the
// relocated directory, read after that directory was walked and given back,
// is as long as its extent, and a link count beyond 16 bits is shown whole.
TEST_F(Crafted, DetailedFilesShowTheRecordsOwnFactsWhetherOrNotTheRecordsAreKept) {
    CraftedTree t = relocation(craftedDirectoryBlock(3));
    CraftedRecord again;
    again.ident = "AGAIN.;1";
    again.systemUse = nmEntry(0, "again") + clEntry(craftedDirectoryBlock(3)) + pxEntry(DIRECTORY_MODE, 2, 0, 0);
    t.directories[0].records.push_back(again);
    t.directories[0].records.push_back(rrFile("MANY.;1", "many", "linked", pxEntry(FILE_MODE, 70000, 1000, 100)));
    const std::string when = " 2013-05-04 12:30 ";
    const std::string expected = "dr-xr-xr-x   0        0        0         2048" + when + "/a\n" +
                                 "drwxr-xr-x   2        0        0         2048" + when + "/a/deep\n" +
                                 "-r--r--r--   0        0        0           13" + when + "/a/deep/bottom\n" +
                                 "drwxr-xr-x   2        0        0         2048" + when + "/again\n" +
                                 "-rw-r--r-- 70000     1000      100            6" + when + "/many\n";
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept for -x" : "given back");
        std::vector<std::string> args = {"--files", "-v", "--names=rockridge"};
        if (kept)
            args.push_back("-x");
        const RunResult r = run(buildCrafted(t).image, args);
        // The extraction names the directory's second record, which --files
        // lists as one that names it again.
        EXPECT_EQ(kept ? 1 : 0, r.status) << r.err;
        EXPECT_EQ(kept ? "Not read again, it names the directory /again a second time: /a/deep\n" : "", r.err);
        // The extraction's lines follow the listing.
        EXPECT_EQ(expected, r.out.substr(0, expected.size())) << r.out;
        if (!kept) {
            EXPECT_EQ(expected, r.out);
        }
    }
}

// Names of 255 bytes from continuation areas: the record in directory 15
// that leads to directory 16 would give it a path of 4,096 bytes, so it is
// left out and counted, and directory 16 is listed below the root's shorter
// record "s" that leads to it too, which comes later in the walk.
TEST_F(Crafted, FilesWalksADirectoryFromARecordWhosePathFits) {
    const std::string set = nmEntry(1, std::string(200, 'n')) + nmEntry(0, std::string(55, 'n'));
    const size_t perArea = 2048 / set.size();
    auto longName = [&](size_t n) {
        return ceEntry(craftedAreaBlock(int(n / perArea)), uint32_t(n % perArea * set.size()), uint32_t(set.size()));
    };
    CraftedTree t;
    t.areas.assign(16 / perArea + 1, "");
    for (std::string& area : t.areas)
        for (size_t i = 0; i < perArea; ++i)
            area += set;
    t.directories = {rrRoot({rrDirectory("D0", "", 1), rrDirectory("S", "s", 16)})};
    t.directories[0].records[0].systemUse = longName(0);
    for (int i = 1; i <= 16; ++i) {
        std::vector<CraftedRecord> records;
        if (i < 16) {
            records.push_back(rrDirectory("D" + std::to_string(i), "", i + 1));
            records.back().systemUse = longName(size_t(i));
        }
        records.push_back(rrFile("F.;1", "f", "f"));
        t.directories.push_back(subdirectory("D" + std::to_string(i - 1), i - 1, records));
    }
    // Depth first, each directory's records in order: a subdirectory and
    // what it holds come before the file recorded after it.
    std::string walked;
    std::string at;
    std::vector<std::string> files;
    for (int level = 1; level <= 15; ++level) {
        at += "/" + std::string(255, 'n');
        walked += at + "\n";
        files.push_back(at + "/f\n");
    }
    for (size_t k = files.size(); k-- > 0;)
        walked += files[k];
    walked += "/s\n/s/f\n";
    const RunResult r = run(buildCrafted(t).image, {"--files", "--names=rockridge"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Not listed, with what lies below them: 1 entries whose paths would be longer than a host path can be "
              "(4095 bytes)\n",
              r.err);
    EXPECT_EQ(walked, r.out);
}

std::string noPath(uint32_t block, const char* why) {
    return "The Rock Ridge tree gives the directory at block " + std::to_string(block) + " no path: " + why + "\n";
}

// A relocated directory that no CL entry leads to, or whose CL entries lead round,
// has no path: the run ends and says which directory.
TEST_F(Crafted, RelocationThatLeadsNowhere) {
    const RunResult r = extract(relocation(999));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(noPath(craftedDirectoryBlock(3), "no record leads to it, or a relocation points nowhere"), r.err);
    EXPECT_EQ("", r.out);
}

TEST_F(Crafted, RelocationsThatLeadRound) {
    // rr_moved holds X and Y, each relocated, each holding the CL entry of the other.
    CraftedRecord toX, toY;
    toX.ident = "X.;1";
    toX.systemUse = nmEntry(0, "x") + clEntry(craftedDirectoryBlock(2));
    toY.ident = "Y.;1";
    toY.systemUse = nmEntry(0, "y") + clEntry(craftedDirectoryBlock(3));
    CraftedTree t;
    t.directories = {rrRoot({rrDirectory("RR_MOVED", "rr_moved", 1), rrFile("TOP.;1", "top", "top")}),
                     subdirectory("RR_MOVED", 0, {rrDirectory("X", "x", 2, reEntry()), rrDirectory("Y", "y", 3, reEntry())}),
                     subdirectory("X", 1, {toY, rrFile("IN_X.;1", "in-x", "x")}),
                     subdirectory("Y", 1, {toX, rrFile("IN_Y.;1", "in-y", "y")})};
    const RunResult r = extract(t);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(noPath(craftedDirectoryBlock(2), "its parents lead round in a cycle"), r.err);
}

// ---------------------------------------------------------------- special files

CraftedTree specialFiles() {
    CraftedTree t;
    t.directories = {rrRoot({rrFile("FIFO.;1", "fifo", "", pxEntry(010640, 1, 0, 0)),
                             rrFile("SOCKET.;1", "socket", "", pxEntry(0140644, 1, 0, 0)),
                             rrFile("PLAIN.;1", "plain", "plain", pxEntry(0100600, 1, 0, 0))})};
    return t;
}

TEST_F(Crafted, FifoIsMadeOnlyWithPreserve) {
    const RunResult without = extract(specialFiles());
    EXPECT_EQ(1, without.status);
    EXPECT_EQ("Not created, it is a FIFO (--preserve creates it): /fifo\nNot created, it is a socket: /socket\n",
              without.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"plain", "plain"}}), tree());

    const RunResult with = extract(specialFiles(), {"--preserve"});
    EXPECT_EQ(1, with.status);
    EXPECT_EQ("Not created, it is a socket: /socket\n", with.err);
    struct stat st;
    ASSERT_EQ(0, ::lstat((out() + "/fifo").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    ASSERT_EQ(0, ::lstat((out() + "/plain").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_FALSE(fs::exists(fs::symlink_status(out() + "/socket")));
}

// A device is made only by root with --preserve, with the number PN gives.
TEST_F(Crafted, DeviceFile) {
    CraftedTree t;
    t.directories = {rrRoot({rrFile("NULL.;1", "null", "", pxEntry(020600, 1, 0, 0) + pnEntry(1, 3))})};
    const RunResult without = extract(t);
    EXPECT_EQ(1, without.status);
    EXPECT_EQ("Not created, it is a device file (--preserve creates it when run as root): /null\n", without.err);
    EXPECT_TRUE(tree().empty());
    REQUIRE_ROOT("devices are made by root only");
    if (::mknod(dir.path("probe").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        SKIP_FOR_MISSING("this host lets no one make devices");
    const RunResult with = extract(t, {"--preserve"});
    EXPECT_EQ(0, with.status) << with.err;
    struct stat st;
    ASSERT_EQ(0, ::lstat((out() + "/null").c_str(), &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(makedev(1, 3), st.st_rdev);
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

// As root, a file's owner is set unless the directory it is made in gives it
// that owner anyway. What a directory gives is learned for each directory,
// also when the next one's descriptor has the same number.
TEST_F(Crafted, OwnerIsRestoredInADirectoryThatHandsDownItsGroup) {
    REQUIRE_ROOT("owners are restored by root only");
    CraftedTree t;
    t.directories = {rrRoot({rrDirectory("D1", "d1", 1), rrDirectory("D2", "d2", 2)}),
                     subdirectory("D1", 0, {rrFile("A.;1", "a", "one", pxEntry(FILE_MODE, 1, 0, 0))}),
                     subdirectory("D2", 0, {rrFile("B.;1", "b", "two", pxEntry(FILE_MODE, 1, 0, 0))})};
    buildCrafted(t).image.writeTo(dir.path("image.iso"));
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        const std::string o = dir.path(std::string("out") + jobs);
        fs::create_directories(o + "/d2");
        ASSERT_EQ(0, ::chown((o + "/d2").c_str(), 0, 4321));
        ASSERT_EQ(0, ::chmod((o + "/d2").c_str(), 02755));
        const RunResult r =
            runTool({"-f", dir.path("image.iso"), "-x", "-o", o, "--names=auto", "--preserve", jobs});
        EXPECT_EQ(0, r.status) << r.err;
        struct stat st;
        ASSERT_EQ(0, ::stat((o + "/d2/b").c_str(), &st));
        EXPECT_EQ(0u, st.st_gid) << jobs;
    }
}

// ---------------------------------------------------------------- one name, two records

TEST_F(Crafted, TwoRecordsOfOneDirectoryGiveOneName) {
    CraftedTree t;
    t.directories = {rrRoot({rrDirectory("D", "d", 1)}),
                     subdirectory("D", 0, {rrFile("A.;1", "same", "first"), rrFile("B.;1", "same", "second"),
                                           rrFile("C.;1", "other", "other")})};
    const RunResult r = extract(t);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Not extracted, another record of its directory gives the same name: /d/same\n", r.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"d/", ""}, {"d/same", "first"}, {"d/other", "other"}}), tree());
}

// Plain ISO names under auto: the versions go, and of one name the highest version
// is kept wherever it stands; the others are named.
TEST_F(Crafted, HighestIsoVersionWins) {
    for (bool highestFirst : {false, true}) {
        CraftedRecord one, two, other;
        one.ident = "A.TXT;1";
        one.content = "version one";
        two.ident = "A.TXT;2";
        two.content = "version two";
        other.ident = "README.;1";
        other.content = "readme";
        CraftedTree t;
        t.directories = {CraftedDirectory{}};
        t.directories[0].records = highestFirst ? std::vector<CraftedRecord>{two, one, other}
                                                : std::vector<CraftedRecord>{one, two, other};
        const RunResult r = extract(t);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Not extracted, another record of its directory gives the same name: /A.TXT\n", r.err);
        EXPECT_EQ((std::map<std::string, std::string>{{"A.TXT", "version two"}, {"README", "readme"}}), tree());
    }
}

TEST_F(Crafted, IsoVersionsFromARealLayout) {
    BuiltImage built = buildImage({{"A.TXT;1", "version one"}, {"A.TXT;2", "version two"}, {"B.;1", "b"}});
    const RunResult r = run(built.image, {"-x", "--names=auto"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Not extracted, another record of its directory gives the same name: /A.TXT\n", r.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"A.TXT", "version two"}, {"B", "b"}}), tree());
}

// ---------------------------------------------------------------- what --preserve restores

int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return int64_t(::timegm(&t));
}

struct TimeCase {
    const char* what;
    Date7 recorded;
    std::string tf;
    int64_t mtime, atime;
    long mtimeNanoseconds;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.what; }

class CraftedTimes : public Crafted, public ::testing::WithParamInterface<TimeCase> {};

// Rock Ridge's modification and access times, else the record's recording date with
// its offset from GMT, for files and directories alike.
TEST_P(CraftedTimes, ComeFromTfOrTheRecordingDate) {
    const TimeCase& c = GetParam();
    CraftedRecord file = rrFile("F.;1", "file", "data", c.tf);
    file.date = c.recorded;
    CraftedRecord directory = rrDirectory("D", "directory", 1, c.tf);
    CraftedTree t;
    t.directories = {rrRoot({file, directory}), subdirectory("D", 0, {})};
    t.directories[1].selfSystemUse = nmEntry(2, "") + c.tf;
    // A directory's own record gives its times, so it carries the same date.
    const RunResult r = [&] {
        CraftedImage built = buildCrafted(t);
        const std::string dotRecord = dirRecord([&] {
            DirRecordFields f = rootRecordFields(craftedDirectoryBlock(1), kBlockSize, c.recorded);
            f.systemUse = t.directories[1].selfSystemUse;
            return f;
        }());
        built.image.put(built.recordOffset[1][0], dotRecord);
        return run(built.image, {"-x", "--names=auto", "--preserve"});
    }();
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* name : {"file", "directory"}) {
        struct stat st;
        ASSERT_EQ(0, ::lstat((out() + "/" + name).c_str(), &st)) << name;
        EXPECT_EQ(c.mtime, st.st_mtim.tv_sec) << c.what << " " << name;
        EXPECT_EQ(c.mtimeNanoseconds, st.st_mtim.tv_nsec) << c.what << " " << name;
        EXPECT_EQ(c.atime, st.st_atim.tv_sec) << c.what << " " << name;
    }
}

Date7 date(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, int zone) {
    return Date7{year, month, day, hour, minute, second, uint8_t(int8_t(zone))};
}

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedTimes,
    ::testing::Values(
        TimeCase{"recording date, two hours east", date(113, 5, 4, 12, 30, 0, 8), "", utc(2013, 5, 4, 10, 30, 0),
                 utc(2013, 5, 4, 10, 30, 0), 0},
        TimeCase{"recording date, five hours west", date(90, 3, 4, 5, 6, 7, -20), "", utc(1990, 3, 4, 10, 6, 7),
                 utc(1990, 3, 4, 10, 6, 7), 0},
        TimeCase{"recording date in 2040", date(140, 1, 2, 3, 4, 5, 0), "", utc(2040, 1, 2, 3, 4, 5),
                 utc(2040, 1, 2, 3, 4, 5), 0},
        TimeCase{"an offset below -12 hours counts as GMT", date(140, 1, 2, 3, 4, 5, -96), "",
                 utc(2040, 1, 2, 3, 4, 5), utc(2040, 1, 2, 3, 4, 5), 0},
        TimeCase{"an offset above +13 hours counts as GMT", date(140, 1, 2, 3, 4, 5, 53), "",
                 utc(2040, 1, 2, 3, 4, 5), utc(2040, 1, 2, 3, 4, 5), 0},
        TimeCase{"an offset of +13 hours counts", date(140, 1, 2, 3, 4, 5, 52), "", utc(2040, 1, 1, 14, 4, 5),
                 utc(2040, 1, 1, 14, 4, 5), 0},
        TimeCase{"TF modification and access",
                 date(113, 5, 4, 12, 30, 0, 0),
                 tfEntry(0x06, {recordTime(date(100, 1, 1, 0, 0, 1, 4)), recordTime(date(101, 2, 3, 4, 5, 6, 0))}),
                 utc(1999, 12, 31, 23, 0, 1), utc(2001, 2, 3, 4, 5, 6), 0},
        TimeCase{"TF modification alone gives both", date(113, 5, 4, 12, 30, 0, 0),
                 tfEntry(0x02, {recordTime(date(120, 7, 8, 9, 10, 11, 0))}), utc(2020, 7, 8, 9, 10, 11),
                 utc(2020, 7, 8, 9, 10, 11), 0},
        TimeCase{"TF long form with hundredths", date(113, 5, 4, 12, 30, 0, 0),
                 tfEntry(0x82, {descriptorTime(LongDate{"2021093017453025", 0})}), utc(2021, 9, 30, 17, 45, 30),
                 utc(2021, 9, 30, 17, 45, 30), 250000000},
        TimeCase{"TF with creation only keeps the recording date", date(113, 5, 4, 12, 30, 0, 0),
                 tfEntry(0x01, {recordTime(date(100, 1, 1, 0, 0, 0, 0))}), utc(2013, 5, 4, 12, 30, 0),
                 utc(2013, 5, 4, 12, 30, 0), 0}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::to_string(info.index); });

// Modes as PX gives them, special bits and owners for root; a directory's own mode is
// set once what is inside it is written, and every directory is made.
TEST_F(Crafted, ModesAndOwners) {
    CraftedTree t;
    t.directories = {rrRoot({rrFile("SETUID.;1", "setuid", "s", pxEntry(0104755, 1, 1234, 5678)),
                             rrDirectory("LOCKED", "locked", 1, pxEntry(040500, 2, 0, 0)),
                             rrDirectory("EMPTY", "empty", 2, pxEntry(040700, 2, 0, 0))}),
                     subdirectory("LOCKED", 0, {rrFile("IN.;1", "inside", "in", pxEntry(0100444, 1, 0, 0))}),
                     subdirectory("EMPTY", 0, {})};
    t.directories[1].selfSystemUse = pxEntry(040500, 2, 0, 0);
    t.directories[2].selfSystemUse = pxEntry(040700, 2, 0, 0);
    const RunResult r = extract(t, {"--preserve"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    struct stat st;
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(0, ::lstat((out() + "/setuid").c_str(), &st));
    EXPECT_EQ(root ? 04755u : 0755u, st.st_mode & 07777);
    if (root) {
        EXPECT_EQ(1234u, st.st_uid);
        EXPECT_EQ(5678u, st.st_gid);
    }
    ASSERT_EQ(0, ::lstat((out() + "/locked").c_str(), &st));
    EXPECT_EQ(0500u, st.st_mode & 07777);
    ASSERT_EQ(0, ::lstat((out() + "/locked/inside").c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 07777);
    ASSERT_EQ(0, ::lstat((out() + "/empty").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // Without --preserve an empty directory is not made, and modes are the host's.
    const RunResult plain = extract(t);
    EXPECT_EQ(0, plain.status) << plain.err;
    EXPECT_FALSE(fs::exists(out() + "/empty"));
    ASSERT_EQ(0, ::lstat((out() + "/setuid").c_str(), &st));
    EXPECT_EQ(0, st.st_mode & 07000);
}

// Records with the same data are hard links of one file, within a directory and
// across directories.
TEST_F(Crafted, IdenticalDataBecomesHardLinks) {
    CraftedRecord second = rrFile("B.;1", "second", "");
    second.lba = kCraftedFirstDataBlock;
    second.size = 11;
    CraftedRecord third = second;
    third.ident = "C.;1";
    third.systemUse = nmEntry(0, "third");
    CraftedTree t;
    t.directories = {rrRoot({rrFile("A.;1", "first", "shared data"), second, rrDirectory("D", "d", 1)}),
                     subdirectory("D", 0, {third})};
    const CraftedImage built = buildCrafted(t);
    for (const char* preserve : {"--names=auto", "--preserve"}) {
        const RunResult r = run(built.image, {"-x", "--names=auto", preserve});
        EXPECT_EQ(0, r.status) << r.err;
        struct stat a, b, c;
        ASSERT_EQ(0, ::lstat((out() + "/first").c_str(), &a));
        ASSERT_EQ(0, ::lstat((out() + "/second").c_str(), &b));
        ASSERT_EQ(0, ::lstat((out() + "/d/third").c_str(), &c));
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(a.st_ino, c.st_ino);
        EXPECT_EQ("shared data", readFile(out() + "/d/third"));
    }
}

// A file in several extents is one file, whether every record of it carries the NM
// entry or the first alone.
TEST_F(Crafted, FileInSeveralExtents) {
    for (bool nameOnEvery : {true, false}) {
        CraftedRecord first = rrFile("BIG.;1", "big", std::string(kBlockSize, 'a'));
        first.flags = 0x80;
        CraftedRecord last = rrFile("BIG.;1", "big", "end");
        if (!nameOnEvery) last.systemUse.clear();
        CraftedTree t;
        t.directories = {rrRoot({first, last, rrFile("BIG2.;1", "", "other", "")})};
        t.directories[0].records[2].systemUse.clear();
        const RunResult r = extract(t, {"--preserve"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ((std::map<std::string, std::string>{{"big", std::string(kBlockSize, 'a') + "end"}, {"BIG2", "other"}}),
                  tree())
            << nameOnEvery;
    }
}

// The Rock Ridge object that --json gives for the record named `name`.
std::string rockRidgeObjectOf(const std::string& json, const std::string& name) {
    size_t at = json.find("\"rock_ridge_name\":\"" + name + "\"");
    if (at == std::string::npos) return "(no record named " + name + ")";
    at = json.find("\"rock_ridge\":{", at);
    if (at == std::string::npos) return "(no Rock Ridge object for " + name + ")";
    size_t start = json.find('{', at), end = start;
    for (int depth = 0; end < json.size(); ++end) {
        depth += json[end] == '{' ? 1 : json[end] == '}' ? -1 : 0;
        if (depth == 0) break;
    }
    return json.substr(start, end + 1 - start);
}

// Records one after another that differ in one Rock Ridge fact alone each
// keep their own facts, and those that say the same say it alike.
TEST_F(Crafted, RecordsThatDifferInOneFactKeepTheirOwn) {
    const std::string px = pxEntry(FILE_MODE, 1, 10, 20);
    const std::string t1 = recordTime(date(110, 1, 2, 0, 0, 0, 0)), t2 = recordTime(date(111, 3, 4, 5, 6, 7, 0)),
                      t3 = recordTime(date(111, 3, 4, 5, 6, 8, 0));
    const std::string tf = tfEntry(0x06, {t1, t2});
    const std::string device = pxEntry(020600, 1, 0, 0) + tf;
    const std::string link = pxEntry(0120777, 1, 0, 0) + tf;
    const struct {
        const char* fact;
        std::string one, other;
    } cases[] = {
        {"mode", px + tf, pxEntry(0100600, 1, 10, 20) + tf},
        {"links", px + tf, pxEntry(FILE_MODE, 2, 10, 20) + tf},
        {"owner", px + tf, pxEntry(FILE_MODE, 1, 11, 20) + tf},
        {"group", px + tf, pxEntry(FILE_MODE, 1, 10, 21) + tf},
        {"attributes given or not", px + tf, tf},
        {"modification time", px + tfEntry(0x02, {t1}), px + tfEntry(0x02, {t2})},
        {"hundredths of a second", px + tfEntry(0x82, {descriptorTime(LongDate{"2021093017453025", 0})}),
         px + tfEntry(0x82, {descriptorTime(LongDate{"2021093017453026", 0})})},
        {"access time", px + tf, px + tfEntry(0x06, {t1, t3})},
        {"access time given or not", px + tfEntry(0x06, {t1, t1}), px + tfEntry(0x02, {t1})},
        {"device number's low part", device + pnEntry(1, 3), device + pnEntry(1, 5)},
        {"device number's high part", device + pnEntry(1, 3), device + pnEntry(2, 3)},
        {"link target", link + slEntry(0, {slComponent(0, "one")}), link + slEntry(0, {slComponent(0, "two")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fact);
        CraftedTree t;
        t.directories = {rrRoot({rrFile("A.;1", "a", "1", c.one), rrFile("B.;1", "b", "22", c.other),
                                 rrFile("C.;1", "c", "333", c.one), rrFile("D.;1", "d", "4444", c.other)})};
        const RunResult r = run(buildCrafted(t).image, {"--json"});
        EXPECT_EQ(0, r.status) << r.err;
        const std::string a = rockRidgeObjectOf(r.out, "a"), b = rockRidgeObjectOf(r.out, "b");
        EXPECT_NE(a, b);
        EXPECT_EQ(a, rockRidgeObjectOf(r.out, "c"));
        EXPECT_EQ(b, rockRidgeObjectOf(r.out, "d"));
    }
}

// A host name is kept apart from the record's stored identifier (the ISO
// name without a one-digit version) unless it is that identifier, whole.
TEST_F(Crafted, HostNamesBesideTheStoredIdentifier) {
    const struct {
        const char* ident;
        const char* nm;  // nullptr: no NM entry
        const char* name;
    } cases[] = {
        {"SAME.;1", "SAME.", "SAME."},  {"SHORT.;1", "SHORT", "SHORT"},
        {"LONG;1", "LONG.X", "LONG.X"}, {"LOWER.;1", "lower.", "lower."},
        {"ISO.TXT;1", nullptr, "ISO.TXT"}, {"DOT.;1", nullptr, "DOT"},
        {"TWO.TXT;12", nullptr, "TWO.TXT"}, {"NMTWO.TXT;12", "NMTWO.TXT;12", "NMTWO.TXT;12"},
    };
    CraftedTree t;
    t.directories = {rrRoot({})};
    std::map<std::string, std::string> expected;
    for (const auto& c : cases) {
        CraftedRecord r = rrFile(c.ident, c.nm == nullptr ? "" : c.nm, c.ident, pxEntry(FILE_MODE, 1, 0, 0));
        if (c.nm == nullptr) r.systemUse = pxEntry(FILE_MODE, 1, 0, 0);
        t.directories[0].records.push_back(r);
        expected[c.name] = c.ident;
    }
    const RunResult r = extract(t);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(expected, tree());
}

// ---------------------------------------------------------------- the default

// Without long options a Rock Ridge image extracts as before: ISO names, and every
// record a plain file.
TEST_F(Crafted, WithoutLongOptionsRockRidgeIsNotRead) {
    CraftedTree t = specialFiles();
    t.directories[0].records.push_back(
        rrFile("LINK.;1", "link", "", pxEntry(0120777, 1, 0, 0) + slEntry(0, {slComponent(0, "target")})));
    const CraftedImage built = buildCrafted(t);
    const RunResult r = run(built.image, {"-x"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::map<std::string, std::string>{{"FIFO.", ""}, {"SOCKET.", ""}, {"PLAIN.", "plain"}, {"LINK.", ""}}),
              tree());
    const RunResult listing = run(built.image, {"-l"});
    const RunResult iso = run(built.image, {"-l", "--names=iso"});
    EXPECT_EQ(listing.out, iso.out);
    EXPECT_NE(std::string::npos, listing.out.find("\nFIFO. ")) << listing.out;
}

// ---------------------------------------------------------------- Joliet names

// Joliet names that would leave their directory are never used either.
TEST_F(Crafted, JolietNamesThatCannotBeUsed) {
    auto file = [](const std::u16string& name, const std::string& content) {
        CraftedRecord r;
        r.ident = utf16be(name);
        r.content = content;
        return r;
    };
    CraftedTree t;
    t.joliet = true;
    t.directories = {CraftedDirectory{}};
    t.directories[0].records = {file(u"a/b;1", "slash"), file(std::u16string(u"x\0y;1", 5), "zero"),
                                file(u"..;1", "dots"), file(u"Grüße 日本;1", "fine")};
    const RunResult r = extract(t, {"--names=joliet"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(
        "Not extracted, its name would leave the extraction directory: /a/b\n"
        "Not extracted, its name would leave the extraction directory: /x\\000y\n"
        "Not extracted, its name would leave the extraction directory: /..\n",
        r.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"Grüße 日本", "fine"}}), tree());
}

// A Joliet file in several extents is one entry of the full-path listing,
// as long as all its sections, and the file after it is listed too: Joliet
// identifiers are told apart by their Joliet names, as the extraction tells
// them apart.
TEST_F(Crafted, JolietFileInSeveralExtentsIsListedOnce) {
    CraftedRecord first;
    first.ident = utf16be(u"big;1");
    first.content = std::string(kBlockSize, 'a');
    first.flags = 0x80;
    CraftedRecord last;
    last.ident = utf16be(u"big;1");
    last.content = "end";
    CraftedRecord other;
    other.ident = utf16be(u"other;1");
    other.content = "other";
    CraftedTree t;
    t.joliet = true;
    t.directories = {CraftedDirectory{}};
    t.directories[0].records = {first, last, other};
    const RunResult r = run(buildCrafted(t).image, {"--files", "--names=joliet"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("/big\n/other\n", r.out);
    const RunResult detailed = run(buildCrafted(t).image, {"--files", "-v", "--names=joliet"});
    EXPECT_NE(std::string::npos, detailed.out.find(" " + std::to_string(kBlockSize + 3) + " ")) << detailed.out;
    // A section flagged as not the last but followed by another name ends
    // the file there: the next record is a file of its own, as extracted.
    t.directories[0].records = {first, other};
    const RunResult cut = run(buildCrafted(t).image, {"--files", "--names=joliet"});
    EXPECT_EQ("/big\n/other\n", cut.out);
}

// Joliet directories are named by the Joliet path table; one whose name would leave
// its directory keeps the files below it from being written.
TEST_F(Crafted, JolietDirectoryNames) {
    auto record = [](const std::u16string& name, const std::string& content, int directory = -1) {
        CraftedRecord r;
        r.ident = utf16be(name);
        r.content = content;
        r.directory = directory;
        return r;
    };
    CraftedTree t;
    t.joliet = true;
    t.directories = {CraftedDirectory{}, subdirectory(utf16be(u"Übersicht"), 0, {record(u"inner.txt;1", "inner")}),
                     subdirectory(utf16be(u"a/b"), 0, {record(u"lost;1", "lost")})};
    t.directories[0].records = {record(u"Übersicht", "", 1), record(u"a/b", "", 2)};
    for (const char* preserve : {"--names=joliet", "--preserve"}) {
        const RunResult r = extract(t, {"--names=joliet", preserve});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Not extracted, its name would leave the extraction directory: /a/b/lost\n", r.err);
        EXPECT_EQ((std::map<std::string, std::string>{{"Übersicht/", ""}, {"Übersicht/inner.txt", "inner"}}), tree());
    }
}

// ---------------------------------------------------------------- option errors

struct OptionError {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const OptionError& c, std::ostream* os) {
    for (const std::string& arg : c.args) *os << arg << " ";
}

class NamesOptionErrors : public Crafted, public ::testing::WithParamInterface<OptionError> {};

// A plain image: no Rock Ridge, no Joliet.
TEST_P(NamesOptionErrors, EndTheRunWithAMessage) {
    const BuiltImage built = buildImage({{"A.TXT;1", "a"}});
    std::vector<std::string> args = GetParam().args;
    args.push_back("-l");
    const RunResult r = run(built.image, args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(GetParam().message + "\n", r.err);
    EXPECT_EQ("", r.out);
}

const std::string kNamesValues = "The option --names needs one of iso, rockridge, joliet, udf and auto: --names=auto";

INSTANTIATE_TEST_SUITE_P(
    Table, NamesOptionErrors,
    ::testing::Values(
        OptionError{{"--names=bogus"}, kNamesValues}, OptionError{{"--names"}, kNamesValues},
        OptionError{{"--names="}, kNamesValues}, OptionError{{"--names=ISO"}, kNamesValues},
        OptionError{{"--names=auto,joliet"}, kNamesValues}, OptionError{{"--preserve=yes"}, "The option --preserve needs no value"},
        OptionError{{"--names=rockridge"},
                    "The image has no Rock Ridge entries, so --names=rockridge has no names to give"},
        OptionError{{"--names=joliet"}, "The image has no Joliet tree, so --names=joliet has no names to give"},
        OptionError{{"-x", "--names=rockridge"},
                    "The image has no Rock Ridge entries, so --names=rockridge has no names to give"}),
    [](const ::testing::TestParamInfo<OptionError>& info) { return std::to_string(info.index); });

// auto falls back to ISO names on the same image, without a word.
TEST_F(Crafted, AutoOnAPlainImage) {
    const RunResult r = run(buildImage({{"A.TXT;1", "a"}, {"NOEXT.;1", "n"}}).image, {"-x", "--names=auto"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"A.TXT", "a"}, {"NOEXT", "n"}}), tree());
}

// Of two records of one directory that give one Rock Ridge name, the first is kept,
// whatever versions their ISO identifiers carry.
TEST_F(Crafted, FirstRockRidgeRecordWinsWhateverTheIsoVersions) {
    CraftedTree t;
    t.directories = {rrRoot({rrFile("A.;1", "same", "first"), rrFile("B.;2", "same", "second")})};
    const RunResult r = extract(t);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Not extracted, another record of its directory gives the same name: /same\n", r.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"same", "first"}}), tree());
}

// A file and a directory that one directory names alike: the first record is used,
// the later is reported, and the run goes on.
TEST_F(Crafted, FileAndDirectoryOfOneName) {
    CraftedTree t;
    t.directories = {rrRoot({rrFile("A.;1", "same", "file"), rrDirectory("D", "same", 1),
                             rrFile("Z.;1", "other", "other")}),
                     subdirectory("D", 0, {rrFile("X.;1", "x", "inside")})};
    const RunResult r = extract(t);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Not extracted, another record of its directory gives the same name: /same\n", r.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"same", "file"}, {"other", "other"}}), tree());
}

TEST_F(Crafted, IsoFileAndDirectoryOfOneNameUnderAuto) {
    const RunResult r = run(buildImage({{"X.;1", "file"}, {"X/Y.;1", "inside"}, {"Z.;1", "z"}}).image,
                            {"-x", "--names=auto"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string::npos, r.err.find("Cannot create directory")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("another record of its directory gives the same name: /X")) << r.err;
    EXPECT_EQ(1u, tree().count("Z"));
}

// Two directories that one directory names alike are not merged.
TEST_F(Crafted, TwoDirectoriesOfOneName) {
    CraftedTree t;
    t.directories = {rrRoot({rrDirectory("D1", "same", 1), rrDirectory("D2", "same", 2)}),
                     subdirectory("D1", 0, {rrFile("X.;1", "x", "in one")}),
                     subdirectory("D2", 0, {rrFile("X.;1", "x", "in two")})};
    const RunResult r = extract(t);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Not extracted, another record of its directory gives the same name: /same\n", r.err);
    EXPECT_EQ((std::map<std::string, std::string>{{"same/", ""}, {"same/x", "in one"}}), tree());
    // Standard output gets the kept directory's file alone, and the run fails alike.
    const RunResult toStdout = extract(t, {"--to-stdout"});
    EXPECT_EQ(1, toStdout.status);
    EXPECT_EQ("in one", toStdout.out);
    EXPECT_EQ(r.err, toStdout.err);
}

// --preserve makes every directory: one without a path ends the run, one whose name
// cannot be used is named.
TEST_F(Crafted, EmptyDirectoryWithoutAPathUnderPreserve) {
    CraftedTree t = relocation(999);
    t.directories[3].records.clear();
    const RunResult r = extract(t, {"--preserve"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(noPath(craftedDirectoryBlock(3), "no record leads to it, or a relocation points nowhere"), r.err);
}

TEST_F(Crafted, EmptyDirectoryWithAnUnusableNameUnderPreserve) {
    CraftedTree t;
    t.directories = {rrRoot({rrDirectory("D", "..", 1), rrDirectory("E", "x/y", 2)}), subdirectory("D", 0, {}),
                     subdirectory("E", 0, {})};
    const RunResult r = extract(t, {"--preserve"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("/..")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("/x/y")) << r.err;
}

}  // namespace
