// Inspecting and picking, end to end: the full-path listing (--files) against
// isoinfo and bsdtar on real images, the detailed form against the source tree,
// --include and --exclude against bsdtar's own selection, and --to-stdout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;

using Args = std::vector<std::string>;
using Lines = std::set<std::string>;

// Byte i is the seed plus i * 11 % 17, so the pattern repeats after 17 bytes: for 'q' it starts
// 'q', '|', 'v'. Since 17 does not divide 2048, neighbouring blocks start at different points of
// the pattern, and a swapped or repeated block changes the content.
std::string bytesOf(size_t n, char seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 11 % 17);
    return s;
}

// A small tree with nested directories, a link, an executable and a file
// larger than the input's look-ahead.
void makeSource(const std::string& src) {
    // These are 8 bytes, a size the detailed listing test looks for; a new text here means a new
    // number there.
    isotest::writeFile(src + "/README.txt", "read me\n");
    isotest::writeFile(src + "/docs/guide.txt", "guide\n");
    isotest::writeFile(src + "/docs/api/index.html", "<html/>\n");
    isotest::writeFile(src + "/src/main.c", "int main(void) { return 0; }\n");
    isotest::writeFile(src + "/src/lib/util.h", "#pragma once\n");
    // Both the size and the bytes come back in later cases: 200000 in the detailed listing, and
    // the same bytesOf call in the --to-stdout case.
    isotest::writeFile(src + "/src/lib/big.bin", bytesOf(200000, 'q'));
    isotest::writeFile(src + "/run.sh", "#!/bin/sh\n");
    // Set explicitly, because the detailed listing is checked for exactly "-rwxr-xr-x".
    fs::permissions(src + "/run.sh", fs::perms(0755));
    // The target is stored as this text, relative to the link, and the listing prints it after "
    // -> ".
    fs::create_symlink("docs/guide.txt", src + "/guide-link");
}

// Fixture with one image shared by the cases and a fresh TempDir for what a case writes.
class Inspect : public ::testing::Test {
protected:
    // The image is made once for all cases; what a case writes goes to tmp_.
    void SetUp() override {
        // xorriso makes the image and bsdtar gives the answers to compare with, so the fixture
        // needs both.
        if (!isotest::haveTool("xorriso") || !isotest::haveTool("bsdtar"))
            SKIP_FOR_MISSING("xorriso or bsdtar is not installed");
        // The string names the shared directory, and the callback fills it and returns an error
        // text, empty on success. A case that changed the image would change it for the others
        // too.
        const isotest::SharedDir shared = isotest::sharedDirectory("xorriso -R -J", [](const std::string& dir) {
            makeSource(dir + "/src");
            // -R adds Rock Ridge and -J Joliet, so one image carries several sets of names and a
            // case picks one with --names.
            return isotest::makeXorrisoImage(dir + "/src", dir + "/image.iso", {"-R", "-J"});
        });
        // A fatal failure in SetUp keeps the test body from running, so no case works on a
        // half-made image.
        ASSERT_EQ("", shared.failure);
        iso_ = shared.path + "/image.iso";
    }
    const std::string& iso() const { return iso_; }
    // Runs the tool on the shared image, either by path with -f or with -s and the image piped to
    // standard input. The input options come first, then the case's own.
    RunResult run(const Args& args, bool pipe = false) const {
        Args all = pipe ? Args{"-s"} : Args{"-f", iso()};
        all.insert(all.end(), args.begin(), args.end());
        return isotest::runTool(all, pipe ? StdinSource::pipe(iso()) : StdinSource{});
    }
    std::string iso_;
    TempDir tmp_;
};

// A set drops order and repeated lines, so a comparison through it shows which paths are listed
// but not where.
Lines linesOf(const std::string& text) {
    const std::vector<std::string> lines = isotest::splitLines(text);
    return Lines(lines.begin(), lines.end());
}

// bsdtar -tf lists "./x" or "x", directories with a trailing "/", and "." itself.
Lines bsdtarPaths(const std::string& text) {
    Lines out;
    for (std::string line : isotest::splitLines(text)) {
        if (line.rfind("./", 0) == 0)
            line = line.substr(2);
        // "./docs/api/" becomes "/docs/api", the form --files prints. "./" is empty by now and is
        // dropped, as "." is.
        while (!line.empty() && line.back() == '/')
            line.pop_back();
        if (!line.empty() && line != ".")
            out.insert("/" + line);
    }
    return out;
}

TEST_F(Inspect, FilesListsWhatBsdtarAndIsoinfoList) {
    const RunResult rr = run({"--files", "--names=rockridge"});
    ASSERT_EQ(0, rr.status) << rr.err;
    const RunResult tar = isotest::runCommand({"bsdtar", "-tf", iso()});
    ASSERT_EQ(0, tar.status) << tar.err;
    EXPECT_EQ(bsdtarPaths(tar.out), linesOf(rr.out));

    // Asked for here and not at the top, so that the comparison with bsdtar runs without isoinfo
    // too.
    REQUIRE_TOOL("isoinfo");
    // Without --names the listing is compared with the plain ISO 9660 names, which isoinfo gives
    // when it is run without -R or -J.
    const RunResult plain = run({"--files"});
    ASSERT_EQ(0, plain.status) << plain.err;
    const RunResult info = isotest::runCommand({"isoinfo", "-f", "-i", iso()});
    Lines expected;
    for (std::string line : isotest::splitLines(info.out)) {
        // isoinfo ends file names with a version, so "/README.TXT;1" is cut to "/README.TXT". The
        // size check keeps the index in range on short lines.
        if (line.size() > 2 && line[line.size() - 2] == ';')
            line.resize(line.size() - 2);
        expected.insert(line);
    }
    EXPECT_EQ(expected, linesOf(plain.out));
    // Depth first: every directory comes right before what it holds.
    const std::vector<std::string> order = isotest::splitLines(rr.out);
    // Looks for a path's parent at a smaller index: "/docs/api/index.html" needs "/docs/api"
    // before it. The loop starts at 1, since nothing can come before the first line.
    for (size_t i = 1; i < order.size(); ++i) {
        const std::string parent = order[i].substr(0, order[i].rfind('/'));
        // "/run.sh" has an empty parent, the root, which has no line of its own to look for.
        if (parent.empty())
            continue;
        const auto at = std::find(order.begin(), order.end(), parent);
        ASSERT_NE(order.end(), at) << order[i];
        EXPECT_LT(at - order.begin(), long(i)) << order[i];
    }
}

TEST_F(Inspect, DetailedFilesShowModesSizesAndLinkTargets) {
    const RunResult r = run({"--files", "-v", "--names=rockridge"});
    ASSERT_EQ(0, r.status) << r.err;
    std::map<std::string, std::string> byPath;
    for (const std::string& line : isotest::splitLines(r.out)) {
        // The first " /" ends the columns and starts the path. For a link the key therefore
        // includes the arrow and target, as in "/guide-link -> docs/guide.txt".
        const size_t slash = line.find(" /");
        ASSERT_NE(std::string::npos, slash) << line;
        byPath[line.substr(slash + 1)] = line.substr(0, slash);
    }
    // Gives column n of a path's line, counting from 0 and taking a run of spaces as one gap. An
    // unknown path or a column too far gives an empty string, whose [0] is a null character, so
    // the comparison fails without a crash.
    auto field = [&](const std::string& path, int n) {
        std::vector<std::string> words;
        std::string word;
        // The added space ends the last word, which would otherwise not be stored.
        for (char c : byPath[path] + " ") {
            if (c == ' ') {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return n < int(words.size()) ? words[size_t(n)] : std::string();
    };
    EXPECT_EQ("-rwxr-xr-x", field("/run.sh", 0));
    // Column 4 is the size, after the mode and three other columns.
    EXPECT_EQ("200000", field("/src/lib/big.bin", 4));
    EXPECT_EQ('d', field("/src/lib", 0)[0]);
    EXPECT_EQ('l', field("/guide-link -> docs/guide.txt", 0)[0]);
    // Without Rock Ridge the modes are an ISO 9660 file system's.
    const RunResult plain = run({"--files", "-v"});
    // The match includes the column widths, so a change of layout fails here too. The 8 is the
    // size of README.txt and also of index.html.
    EXPECT_NE(std::string::npos, plain.out.find("-r--r--r--   0        0        0            8 ")) << plain.out;
    EXPECT_NE(std::string::npos, plain.out.find("dr-xr-xr-x ")) << plain.out;
}

// One selection written twice, in the tool's options and in bsdtar's, which must mean the same
// files.
struct Selection {
    const char* label;
    Args patterns;      // as quorvel takes them
    Args bsdtarArgs;    // the same selection for bsdtar
};

// GoogleTest finds this by argument lookup and prints the label where it would otherwise dump the
// struct's bytes.
void PrintTo(const Selection& s, std::ostream* os) { *os << s.label; }

// SetUp and run() come from Inspect, GetParam() from the parameter interface.
class InspectSelection : public Inspect, public ::testing::WithParamInterface<Selection> {};

// The files a selection extracts are those bsdtar extracts for it, from a file
// and from a pipe.
TEST_P(InspectSelection, ExtractsWhatBsdtarExtracts) {
    const Selection& c = GetParam();
    const std::string tarOut = tmp_.path("tar");
    fs::create_directories(tarOut);
    Args tarArgs = {"bsdtar", "-xf", iso(), "-C", tarOut};
    tarArgs.insert(tarArgs.end(), c.bsdtarArgs.begin(), c.bsdtarArgs.end());
    const RunResult tar = isotest::runCommand(tarArgs);
    ASSERT_EQ(0, tar.status) << tar.err;
    std::map<std::string, std::string> expected;
    // readTree marks directories with a trailing '/'. They are left out on both sides, so the
    // comparison covers files and their contents.
    for (const auto& [path, content] : isotest::readTree(tarOut))
        if (path.back() != '/')
            expected[path] = content;
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        // A directory for each way of input, so files left by the first round cannot hide
        // something missing in the second.
        const std::string out = tmp_.path(pipe ? "pipe" : "file");
        Args args = {"-x", "-o", out, "--names=rockridge"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        const RunResult r = run(args, pipe);
        EXPECT_EQ(0, r.status) << r.err;
        std::map<std::string, std::string> got;
        for (const auto& [path, content] : isotest::readTree(out))
            if (path.back() != '/')
                got[path] = content;
        EXPECT_EQ(expected, got);
    }
}

// GoogleTest needs distinct test names, and these are made from the labels, so a new case needs a
// label of its own. Where a pattern ends in slashes, bsdtar gets the bare name: "docs//" stands
// against "docs".
INSTANTIATE_TEST_SUITE_P(
    Patterns, InspectSelection,
    ::testing::Values(Selection{"one file", {"--include=README.txt"}, {"README.txt"}},
                      Selection{"a leading slash", {"--include=/src/main.c"}, {"src/main.c"}},
                      Selection{"a directory takes what it holds", {"--include=src"}, {"src"}},
                      Selection{"wildcards", {"--include=*.txt"}, {"*.txt"}},
                      Selection{"two includes", {"--include=docs", "--include=run.sh"}, {"docs", "run.sh"}},
                      Selection{"an exclude alone", {"--exclude=src"}, {"--exclude", "src"}},
                      Selection{"an include less an exclude",
                                {"--include=src", "--exclude=*.bin"},
                                {"--exclude", "*.bin", "src"}},
                      Selection{"a trailing slash, as shell completion writes it", {"--include=src/lib/"}, {"src/lib"}},
                      Selection{"an exclude with a trailing slash", {"--exclude=docs//"}, {"--exclude", "docs"}},
                      Selection{"a wildcard with a trailing slash", {"--include=*c/"}, {"src"}}),
    [](const ::testing::TestParamInfo<Selection>& info) { return isotest::testNameOf(info.param.label); });

// One pattern without a match sets the exit status to 1, yet the other pattern's file is still
// extracted.
TEST_F(Inspect, AnIncludeThatMatchesNothingIsNamed) {
    const RunResult r = run({"-x", "-o", tmp_.path("out"), "--include=nothing*", "--include=run.sh",
                             "--names=rockridge"});
    EXPECT_EQ(1, r.status);
    // The whole of standard error is compared, so a second message would fail the case as well.
    EXPECT_EQ("Nothing in the image matches --include=nothing*\n", r.err);
    EXPECT_EQ("/run.sh\n", r.out);
}

// A pattern that ends in '/' matches directories only: a file of its name
// is not taken.
TEST_F(Inspect, APatternWithATrailingSlashLeavesFilesOut) {
    const RunResult r = run({"-x", "-o", tmp_.path("out"), "--include=README.txt/", "--include=run.sh",
                             "--names=rockridge"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Nothing in the image matches --include=README.txt/\n", r.err);
    EXPECT_EQ("/run.sh\n", r.out);
    // An --exclude ending in '/' leaves the file alone too, so --include still takes it; and an
    // exclude that matches nothing does not change the exit status.
    const RunResult excluded = run({"-x", "-o", tmp_.path("ex"), "--exclude=run.sh/", "--include=run.sh",
                                    "--names=rockridge"});
    EXPECT_EQ(0, excluded.status) << excluded.err;
    EXPECT_EQ("/run.sh\n", excluded.out);
}

// An empty directory named with a trailing slash, as shell completion writes
// it, is made with --preserve; nothing else is.
TEST_F(Inspect, AnEmptyDirectoryNamedWithATrailingSlashIsMade) {
    // The shared tree has no empty directory, so this case builds its own image. other/f.txt is
    // there to show that what was not chosen is not made.
    const std::string src = tmp_.path("empty-src");
    fs::create_directories(src + "/Mixed Case Dir");
    isotest::writeFile(src + "/other/f.txt", "f\n");
    ASSERT_EQ("", isotest::makeXorrisoImage(src, tmp_.path("empty.iso"), {"-R"}));
    const std::string out = tmp_.path("empty-out");
    // Calls runTool directly, because run() would add the shared image.
    const RunResult r = isotest::runTool({"-f", tmp_.path("empty.iso"), "-x", "-o", out, "--names=rockridge",
                                          "--preserve", "--include=Mixed Case Dir/"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    // An empty directory appears in readTree as its name with '/' and no content; other/ must be
    // absent.
    EXPECT_EQ((std::map<std::string, std::string>{{"Mixed Case Dir/", ""}}), isotest::readTree(out));
}

// The chosen files' bytes, one after the other in the order of the path lines;
// nothing is created.
TEST_F(Inspect, ToStdoutGivesTheFilesBytes) {
    const std::string work = tmp_.path("work");
    fs::create_directories(work);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        Args args = {"-x", "--to-stdout", "--names=rockridge", "--include=src/lib/big.bin", "--include=/run.sh"};
        Args all = pipe ? Args{"-s"} : Args{"-f", iso()};
        all.insert(all.end(), args.begin(), args.end());
        // run() has no parameter for the third argument, the empty directory checked at the end of
        // the round.
        const RunResult r = isotest::runTool(all, pipe ? StdinSource::pipe(iso()) : StdinSource{}, work);
        EXPECT_EQ(0, r.status) << r.err;
        // A second run without --to-stdout gives the path lines, and their order decides which
        // file's bytes are expected first. The order of the --include options is not relied on.
        const RunResult lines = run({"-x", "-o", tmp_.path("lines"), "--names=rockridge", "--include=src/lib/big.bin",
                                     "--include=/run.sh"});
        const std::string big = bytesOf(200000, 'q'), script = "#!/bin/sh\n";
        const std::string expected =
            lines.out.find("/run.sh") < lines.out.find("/src/lib/big.bin") ? script + big : big + script;
        // EXPECT_EQ would print both strings on failure, 200010 bytes each, so the message gives
        // just the size.
        EXPECT_TRUE(expected == r.out) << r.out.size() << " bytes";
        EXPECT_TRUE(fs::is_empty(work));
    }
}

}  // namespace
