// Extraction end to end: real images that xorriso and genisoimage make from generated
// trees come out as the same files with the same bytes, in block order, from a file,
// from standard input and from a pipe; crafted images show how names that would leave
// the extraction directory, files that cannot be created, empty files, files in
// several extents, associated files, input that ends inside a file's data and data
// beyond 4 GiB are handled; and -o picks, creates or refuses the output directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using isotest::BuiltImage;
using isotest::Image;
using isotest::Layout;
using isotest::LayoutOptions;
using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;
using isotest::TreeFile;

using Args = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;

const uint32_t kBlock = isotest::kBlockSize;
const char* const kUnsafe = "Not extracted, its name would leave the extraction directory: ";

// ---------------------------------------------------------------- small helpers

class Fnv1a {
public:
    void add(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i)
            hash_ = (hash_ ^ uint8_t(data[i])) * 1099511628211ull;
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 14695981039346656037ull;
};

uint64_t fnv1a(const std::string& bytes) {
    Fnv1a h;
    h.add(bytes.data(), bytes.size());
    return h.value();
}

// A tree as a failure message can show it: long contents by their size and checksum.
Tree shown(const Tree& tree) {
    Tree out;
    for (const auto& [path, content] : tree)
        out[path] = content.size() <= 64 ? content
                                         : std::to_string(content.size()) + " bytes, FNV-1a " +
                                               std::to_string(fnv1a(content));
    return out;
}

Tree treeOf(const std::string& root) { return shown(isotest::readTree(root)); }

Tree filesOnly(const Tree& tree) {
    Tree out;
    for (const auto& [path, content] : tree)
        if (path.back() != '/')
            out[path] = content;
    return out;
}

// Files (relative path -> content) and the directories on the way to them, as
// readTree shows them below `prefix`.
Tree withParents(const Tree& files, const std::string& prefix = "") {
    Tree out;
    if (!prefix.empty())
        out[prefix.substr(0, prefix.size() - 1) + "/"] = "";
    for (const auto& [path, content] : files) {
        out[prefix + path] = content;
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            out[prefix + path.substr(0, slash) + "/"] = "";
    }
    return shown(out);
}

// Reproducible bytes of every value, different for each seed.
std::string randomBytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return out;
}

std::string both32(uint32_t value) {
    std::string out;
    isotest::putBoth32(out, 0, value);
    return out;
}

enum class Input { File, Stdin, Pipe };

const char* nameOf(Input input) {
    switch (input) {
    case Input::File: return "-f FILE";
    case Input::Stdin: return "-s with the file on standard input";
    case Input::Pipe: return "-s with a pipe";
    }
    return "";
}

// Runs an extraction of `iso` read the way `input` says, with `extra` switches.
RunResult extract(const std::string& iso, Input input, const Args& extra = {}, const std::string& cwd = "",
                  int timeoutSeconds = 60) {
    Args args = input == Input::File ? Args{"-f", iso} : Args{"-s"};
    args.push_back("-x");
    args.insert(args.end(), extra.begin(), extra.end());
    const StdinSource in = input == Input::File    ? StdinSource{}
                           : input == Input::Stdin ? StdinSource::file(iso)
                                                   : StdinSource::pipe(iso);
    return isotest::runTool(args, in, cwd, timeoutSeconds);
}

// ---------------------------------------------------------------- real images

// ISO 9660 names (upper case, 8.3), so that every maker keeps them and the path
// on the host is the path in the source tree.
Tree sourceFiles() {
    const std::string readme = "quorvel extraction test\n";
    const std::string big1 = randomBytes(100000, 1);
    return {
        {"README.TXT", readme},
        {"ZERO.DAT", ""},
        {"BIG3.BIN", randomBytes(3000000, 3)},
        {"DIR1/B2048.BIN", randomBytes(2048, 4)},
        {"DIR1/B2049.BIN", randomBytes(2049, 5)},
        {"DIR1/SUB/EMPTY.DAT", ""},
        {"DIR1/SUB/DEEP/NOTE.TXT", "deep down\n"},
        {"DIR1/SUB/BIGLINK.BIN", big1},
        {"DIR2/BIG1.BIN", big1},
        {"DIR2/BIG2.BIN", randomBytes(1048577, 2)},
        {"DIR2/LINK.TXT", readme},
        {"ONLYDIRS/INNER/F.TXT", "inner\n"},
    };
}

const char* const kEmptyDirs[] = {"EMPTY", "ONLYDIRS/LEAF", "DIR1/SUB/NOTHING"};
const std::pair<const char*, const char*> kHardLinks[] = {{"README.TXT", "DIR2/LINK.TXT"},
                                                          {"DIR2/BIG1.BIN", "DIR1/SUB/BIGLINK.BIN"}};

void writeSourceTree(const std::string& root) {
    std::set<std::string> links;
    for (const auto& link : kHardLinks)
        links.insert(link.second);
    for (const auto& [path, content] : sourceFiles())
        if (links.count(path) == 0)
            isotest::writeFile(root + "/" + path, content);
    for (const auto& [target, link] : kHardLinks)
        fs::create_hard_link(root + "/" + target, root + "/" + link);
    for (const char* dir : kEmptyDirs)
        fs::create_directories(root + "/" + dir);
}

struct Maker {
    const char* label;
    const char* tool;
    Args args;
};

void PrintTo(const Maker& m, std::ostream* os) { *os << m.label; }

class ExtractRealImage : public ::testing::TestWithParam<Maker> {
protected:
    // Each maker's image is made once for all cases; what a case extracts goes to
    // its own directory.
    void SetUp() override {
        const Maker& m = GetParam();
        REQUIRE_TOOL(m.tool);
        const isotest::SharedDir shared =
            isotest::sharedMakerImage(m.tool, m.args, writeSourceTree);
        ASSERT_EQ("", shared.failure);
        iso_ = shared.path + "/image.iso";
    }

    const std::string& iso() const { return iso_; }
    std::string out(const std::string& name) const { return dir_.path(name); }

    // Extracts into a fresh directory `name` and checks the run went well.
    RunResult extractInto(const std::string& name, Input input = Input::File) const {
        const RunResult r = extract(iso(), input, {"-o", out(name)});
        EXPECT_EQ(0, r.status) << nameOf(input) << ": " << r.err;
        EXPECT_EQ("", r.err) << nameOf(input);
        EXPECT_FALSE(r.timedOut) << nameOf(input);
        return r;
    }

    std::string iso_;
    TempDir dir_;
};

// Directories come only on the way to files: EMPTY, ONLYDIRS/LEAF and
// DIR1/SUB/NOTHING hold none, ONLYDIRS holds only directories.
TEST_P(ExtractRealImage, SameFilesWithTheSameBytesAsTheSourceTree) {
    const RunResult r = extractInto("out");
    EXPECT_EQ(withParents(sourceFiles()), treeOf(out("out")));
    std::set<std::string> expectedLines, gotLines;
    for (const auto& file : sourceFiles())
        expectedLines.insert("/" + file.first);
    const std::vector<std::string> printed = isotest::splitLines(r.out);
    gotLines.insert(printed.begin(), printed.end());
    EXPECT_EQ(expectedLines, gotLines);
    EXPECT_EQ(expectedLines.size(), printed.size()) << "one line per file";
}

TEST_P(ExtractRealImage, PathLinesComeInAscendingBlockOrder) {
    REQUIRE_TOOL("isoinfo");
    std::map<std::string, uint32_t> blockOf;
    for (const isotest::IsoinfoEntry& e : isotest::isoinfoListing(iso()))
        if (!e.isDir)
            blockOf[e.dirPath + e.name.substr(0, e.name.rfind(';'))] = e.lba;
    ASSERT_EQ(sourceFiles().size(), blockOf.size());
    const RunResult r = extractInto("out");
    const std::vector<std::string> printed = isotest::splitLines(r.out);
    ASSERT_EQ(blockOf.size(), printed.size()) << r.out;
    uint32_t previous = 0;
    for (const std::string& line : printed) {
        const auto found = blockOf.find(line);
        ASSERT_NE(blockOf.end(), found) << "not a file of the image: " << line;
        EXPECT_LE(previous, found->second) << line << " comes after a file at block " << previous << "\n" << r.out;
        previous = found->second;
    }
}

TEST_P(ExtractRealImage, FileStandardInputAndPipeGiveTheSameTreeAndLines) {
    const RunResult fromFile = extractInto("file");
    const Tree expected = treeOf(out("file"));
    EXPECT_EQ(withParents(sourceFiles()), expected);
    for (Input input : {Input::Stdin, Input::Pipe}) {
        const std::string name = input == Input::Stdin ? "stdin" : "pipe";
        const RunResult r = extractInto(name, input);
        EXPECT_EQ(fromFile.out, r.out) << nameOf(input);
        EXPECT_EQ(expected, treeOf(out(name))) << nameOf(input);
    }
}

INSTANTIATE_TEST_SUITE_P(, ExtractRealImage,
                         ::testing::Values(Maker{"xorriso", "xorriso", {}}, Maker{"xorriso_R", "xorriso", {"-R"}},
                                           Maker{"genisoimage", "genisoimage", {}},
                                           Maker{"genisoimage_R", "genisoimage", {"-R"}}),
                         [](const ::testing::TestParamInfo<Maker>& info) { return std::string(info.param.label); });

// bsdtar reads Rock Ridge and Joliet names where they exist, so it is held against
// images that have only ISO 9660 names.
class ExtractPlainImage : public ExtractRealImage {};

TEST_P(ExtractPlainImage, SameFilesAsBsdtarExtracts) {
    REQUIRE_TOOL("bsdtar");
    fs::create_directory(out("bsdtar"));
    const RunResult tar = isotest::runCommand({"bsdtar", "-xf", iso(), "-C", out("bsdtar")});
    ASSERT_EQ(0, tar.status) << tar.err;
    extractInto("out");
    const Tree theirs = filesOnly(treeOf(out("bsdtar")));
    EXPECT_EQ(filesOnly(withParents(sourceFiles())), theirs) << "bsdtar itself disagrees with the source tree";
    EXPECT_EQ(theirs, filesOnly(treeOf(out("out"))));
}

INSTANTIATE_TEST_SUITE_P(, ExtractPlainImage,
                         ::testing::Values(Maker{"xorriso", "xorriso", {}}, Maker{"genisoimage", "genisoimage", {}}),
                         [](const ::testing::TestParamInfo<Maker>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- crafted images

// A scratch directory holding the image; the tool runs in `work`, three levels
// below it, so that a name climbing out of the extraction root lands inside the
// scratch directory where the tree comparison sees it.
class ExtractCrafted : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(work()); }

    std::string scratch() const { return dir_.path(); }
    std::string work() const { return dir_.path("w/a/b"); }
    std::string iso() const { return dir_.path("image.iso"); }

    void save(const Image& image) {
        image.writeTo(iso());
        isoShown_ = shown({{"image.iso", image.bytes()}}).at("image.iso");
    }

    RunResult run(Input input, const Args& extra = {}) const { return extract(iso(), input, extra, work()); }

    // The whole scratch directory, given what the working directory should hold.
    Tree expectedScratch(const Tree& workFiles) const {
        Tree out = withParents(workFiles, "w/a/b/");
        out["w/"] = "";
        out["w/a/"] = "";
        out["image.iso"] = isoShown_;
        return out;
    }
    Tree scratchTree() const { return treeOf(scratch()); }

    // Empties the working directory between runs of the same image.
    void clearWork() const {
        fs::remove_all(work());
        fs::create_directories(work());
    }

    TempDir dir_;
    std::string isoShown_;
};

void expectClean(const RunResult& r, const std::string& expectedOut, const std::string& what) {
    EXPECT_EQ(0, r.status) << what << ": " << r.err;
    EXPECT_EQ("", r.err) << what;
    EXPECT_EQ(expectedOut, r.out) << what;
    EXPECT_FALSE(r.timedOut) << what;
}

// ---- names that would leave the extraction directory

// Directory names are taken from the path table, file names from the directory
// records; each case replaces the names of one file's directories and its own
// identifier, after the image is laid out, by bytes the builder cannot take.
// "@" stands for the scratch directory's absolute path.
struct UnsafeName {
    const char* label;
    std::vector<std::string> dirs;  // path table names, outermost first
    std::string file;               // identifier of the file
    bool zeroLengthIdentifier = false;
};

void PrintTo(const UnsafeName& c, std::ostream* os) { *os << c.label; }

std::string expandRoot(const std::string& text, const std::string& scratch) {
    std::string out;
    for (char c : text)
        out += c == '@' ? scratch : std::string(1, c);
    return out;
}

// A name of the same length the builder accepts: only letters, digits and ';'.
std::string placeholderOf(const std::string& name) {
    if (name.empty())
        return "Q";
    std::string out = name;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ';')
            c = 'Q';
    return out;
}

// The name the tool shows and would use: the identifier without its ";N" version.
std::string cleaned(const std::string& identifier) {
    const size_t n = identifier.size();
    return n >= 2 && identifier[n - 2] == ';' ? identifier.substr(0, n - 2) : identifier;
}

// Byte offset of each directory's record in a path table, keyed like Layout::dirLba.
std::map<std::string, uint64_t> pathTableOffsets(const Layout& layout, const std::string& table) {
    std::map<std::string, uint64_t> at;
    uint64_t offset = 0;
    for (const std::string& dir : layout.pathTableOrder) {
        at[dir] = offset;
        const uint8_t nameLength = uint8_t(table[offset]);
        offset += 8 + nameLength + nameLength % 2;
    }
    return at;
}

void renameInPathTables(Image& image, const Layout& layout, const std::string& dir, const std::string& name) {
    for (uint32_t lba : {layout.pathTableLba, layout.mPathTableLba}) {
        const uint64_t start = uint64_t(lba) * kBlock;
        const std::string table = image.bytes().substr(start, layout.pathTableSize);
        image.put(start + pathTableOffsets(layout, table).at(dir) + 8, name);
    }
}

class ExtractUnsafeName : public ExtractCrafted, public ::testing::WithParamInterface<UnsafeName> {};

TEST_P(ExtractUnsafeName, IsNotWrittenAndTheOtherFilesAre) {
    const UnsafeName& c = GetParam();
    std::vector<std::string> dirs;
    std::string key, shownPath;
    for (const std::string& dir : c.dirs) {
        dirs.push_back(expandRoot(dir, scratch()));
        key += placeholderOf(dirs.back()) + "/";
        shownPath += "/" + dirs.back();
    }
    const std::string file = expandRoot(c.file, scratch());
    key += c.zeroLengthIdentifier ? "Z" : placeholderOf(file);
    shownPath += "/" + (c.zeroLengthIdentifier ? std::string() : cleaned(file));

    BuiltImage built = isotest::buildImage(
        {{"GOOD.TXT;1", "good\n", 0}, {"OK/FINE.TXT;1", "fine\n", 0}, {key, "must not appear\n", 0}});
    const uint64_t record = built.layout.recordOffset.at(key);
    if (c.zeroLengthIdentifier)
        built.image.put(record + 32, std::string(1, '\0'));
    else
        built.image.put(record + 33, file);
    std::string dirKey;
    for (const std::string& dir : dirs) {
        dirKey += (dirKey.empty() ? "" : "/") + placeholderOf(dir);
        renameInPathTables(built.image, built.layout, dirKey, dir.empty() ? std::string(1, '\0') : dir);
    }
    save(built.image);
    fs::create_directory(work() + "/OK");

    const RunResult r = run(Input::File);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(kUnsafe + shownPath + "\n", r.err);
    EXPECT_EQ("/GOOD.TXT\n/OK/FINE.TXT\n", r.out);
    EXPECT_EQ(expectedScratch({{"GOOD.TXT", "good\n"}, {"OK/FINE.TXT", "fine\n"}}), scratchTree());
    const fs::path parent = fs::path(scratch()).parent_path();
    const std::string leaf = fs::path(shownPath).filename().string();
    if (!leaf.empty() && leaf != "." && leaf != "..") {
        EXPECT_FALSE(fs::exists(parent / leaf)) << (parent / leaf);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ExtractUnsafeName,
    ::testing::Values(UnsafeName{"FileDotDot", {}, ".."}, UnsafeName{"FileDot", {}, "."},
                      UnsafeName{"FileOfOnlyAVersion", {}, ";1"},
                      UnsafeName{"FileWithAnEmptyIdentifier", {}, "", true},
                      UnsafeName{"FileClimbingUp", {}, "../UP1.TXT;1"},
                      UnsafeName{"FileWithASlash", {}, "OK/SLASH.TXT;1"},
                      UnsafeName{"FileAbsolute", {}, "@/ABS1.TXT;1"},
                      UnsafeName{"DirectoryDotDot", {".."}, "UP2.TXT;1"},
                      UnsafeName{"DirectoryDot", {"."}, "DOT.TXT;1"},
                      UnsafeName{"DirectoryEmpty", {""}, "NONAME.TXT;1"},
                      UnsafeName{"DirectoryWithASlash", {"OK/X"}, "SLASHDIR.TXT;1"},
                      UnsafeName{"DirectoryAbsolute", {"@"}, "ABS2.TXT;1"},
                      UnsafeName{"TwoDirectoriesDotDot", {"..", ".."}, "UP3.TXT;1"},
                      UnsafeName{"SafeDirectoryBelowAnUnsafeOne", {"..", "SUB"}, "UP4.TXT;1"},
                      UnsafeName{"UnsafeDirectoryBelowASafeOne", {"SAFE", ".."}, "UP5.TXT;1"}),
    [](const ::testing::TestParamInfo<UnsafeName>& info) { return std::string(info.param.label); });

TEST_F(ExtractCrafted, AOneCharacterIdentifierIsExtractedUnderThatCharacter) {
    save(isotest::buildImage({{"A", "one\n", 0}, {"DIR/B", "bee\n", 0}, {"C.TXT;1", "see\n", 0}}).image);
    const RunResult r = run(Input::File);
    expectClean(r, "/A\n/C.TXT\n/DIR/B\n", "extraction");
    EXPECT_EQ(expectedScratch({{"A", "one\n"}, {"C.TXT", "see\n"}, {"DIR/B", "bee\n"}}), scratchTree());
}

// A path longer than the host can open is refused for that file alone; the
// measuring climbs each chain of parents once, so a deep tree stays cheap.
TEST_F(ExtractCrafted, AFileWhosePathIsLongerThanTheHostAllowsIsLeftOut) {
    auto nested = [](int depth) {
        std::string path;
        for (int i = 0; i < depth; ++i)
            path += "DEEP/";
        return path;
    };
    BuiltImage built = isotest::buildImage({{"TOP.TXT;1", "top\n", 0},
                                            {nested(700) + "MID.TXT;1", "mid\n", 0},
                                            {nested(1030) + "LOW.TXT;1", "low\n", 0}});
    save(built.image);
    const RunResult r = run(Input::File);
    EXPECT_EQ(1, r.status);
    const uint32_t lowBlock = built.layout.dirLba.at(nested(1030).substr(0, 1030 * 5 - 1));
    EXPECT_EQ("Not extracted, its path is longer than the host allows (4095 bytes): LOW.TXT in the directory at block " +
                  std::to_string(lowBlock) + "\n",
              r.err);
    EXPECT_EQ("/TOP.TXT\n/" + nested(700) + "MID.TXT\n", r.out);
    EXPECT_EQ("mid\n", isotest::readFile(work() + "/" + nested(700) + "MID.TXT"));
}

// Records that name one extent are hard links to one host file: a small image
// that repeats a large extent a thousand times writes its data once.
TEST_F(ExtractCrafted, RecordsSharingAnExtentBecomeHardLinksOfOneFile) {
    std::vector<isotest::TreeFile> files = {{"DATA.BIN;1", randomBytes(1 << 20, 5), 0}};
    for (int i = 0; i < 1000; ++i)
        files.push_back({"COPIES/C" + std::to_string(1000 + i) + ".BIN;1", "x", 0});
    BuiltImage built = isotest::buildImage(files);
    for (int i = 0; i < 1000; ++i) {
        uint64_t record = built.layout.recordOffset.at("COPIES/C" + std::to_string(1000 + i) + ".BIN;1");
        isotest::putBoth32(built.image.bytes(), record + 2, built.layout.fileLba.at("DATA.BIN;1"));
        isotest::putBoth32(built.image.bytes(), record + 10, 1 << 20);
    }
    save(built.image);
    for (Input input : {Input::File, Input::Pipe}) {
        clearWork();
        const RunResult r = run(input);
        EXPECT_EQ(0, r.status) << nameOf(input) << ": " << r.err;
        struct stat first, copy;
        ASSERT_EQ(0, stat((work() + "/DATA.BIN").c_str(), &first));
        ASSERT_EQ(0, stat((work() + "/COPIES/C1999.BIN").c_str(), &copy));
        EXPECT_EQ(first.st_ino, copy.st_ino) << nameOf(input);
        EXPECT_EQ(1001u, first.st_nlink) << nameOf(input);
        EXPECT_EQ(randomBytes(1 << 20, 5), isotest::readFile(work() + "/COPIES/C1999.BIN"));
    }
}

// ---- output files that cannot be created

TEST_F(ExtractCrafted, AFileThatCannotBeCreatedIsNamedAndTheNextOnesAreExtracted) {
    save(isotest::buildImage({{"FIRST.TXT;1", "first\n", 0},
                              {"DIR/CLASH.TXT;1", "clash\n", 0},
                              {"DIR/LAST.TXT;1", randomBytes(5000, 9), 0}})
             .image);
    isotest::writeFile(work() + "/DIR/CLASH.TXT/INSIDE.TXT", "untouched\n");
    const RunResult r = run(Input::File);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.err.rfind("Cannot create /DIR/CLASH.TXT: ", 0)) << r.err;
    EXPECT_EQ(1u, isotest::splitLines(r.err).size()) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("/DIR/LAST.TXT\n")) << r.out;
    EXPECT_EQ(expectedScratch({{"FIRST.TXT", "first\n"},
                               {"DIR/CLASH.TXT/INSIDE.TXT", "untouched\n"},
                               {"DIR/LAST.TXT", randomBytes(5000, 9)}}),
              scratchTree());
}

TEST_F(ExtractCrafted, AFileThatExistsIsReplacedAndAnExistingDirectoryIsKept) {
    save(isotest::buildImage({{"A.TXT;1", "new\n", 0}, {"DIR/B.TXT;1", "bee\n", 0}}).image);
    isotest::writeFile(work() + "/A.TXT", "an old content, much longer than the new one\n");
    isotest::writeFile(work() + "/DIR/OTHER.TXT", "kept\n");
    expectClean(run(Input::File), "/A.TXT\n/DIR/B.TXT\n", "extraction");
    EXPECT_EQ(expectedScratch({{"A.TXT", "new\n"}, {"DIR/B.TXT", "bee\n"}, {"DIR/OTHER.TXT", "kept\n"}}),
              scratchTree());
}

// ---- zero-length files

enum class EmptyAt { BlockZero, ImageEnd, InsideAnotherFile };

const char* nameOf(EmptyAt where) {
    switch (where) {
    case EmptyAt::BlockZero: return "empty files at block 0";
    case EmptyAt::ImageEnd: return "empty files at the next file's block and at the image's end";
    case EmptyAt::InsideAnotherFile: return "an empty file inside another file's data";
    }
    return "";
}

// An empty file needs no data, so the input does not move for it. At block 0 it
// sorts first and a move would go back to the start of the image, at the end of the
// image a move would pass the input's end, and inside another file's data (blocks
// that file's copy has already consumed) a move would go back past what a pipe keeps.
TEST_F(ExtractCrafted, ZeroLengthFilesAreCreatedWithoutMovingTheInput) {
    const std::string big = randomBytes(400000, 7);
    const std::vector<TreeFile> files = {
        {"A.TXT;1", "a\n", 0}, {"ZERO.DAT;1", "", 0}, {"DIR/B.BIN;1", big, 0}, {"DIR/EMPTY.DAT;1", "", 0}};
    const Tree expected = {{"A.TXT", "a\n"}, {"ZERO.DAT", ""}, {"DIR/B.BIN", big}, {"DIR/EMPTY.DAT", ""}};
    for (EmptyAt where : {EmptyAt::BlockZero, EmptyAt::ImageEnd, EmptyAt::InsideAnotherFile}) {
        LayoutOptions options;
        options.zeroLengthFilesAtLbaZero = where == EmptyAt::BlockZero;
        BuiltImage built = isotest::buildImage(files, {}, options);
        const Layout& layout = built.layout;
        if (where == EmptyAt::InsideAnotherFile) {
            built.image.put(layout.recordOffset.at("DIR/EMPTY.DAT;1") + 2, both32(layout.fileLba.at("DIR/B.BIN;1") + 2));
        } else {
            ASSERT_EQ(where == EmptyAt::BlockZero ? 0u : layout.volumeSpaceSize, layout.fileLba.at("DIR/EMPTY.DAT;1"));
        }
        save(built.image);
        for (Input input : {Input::File, Input::Stdin, Input::Pipe}) {
            const std::string what = std::string(nameOf(where)) + ", " + nameOf(input);
            clearWork();
            const RunResult r = run(input);
            EXPECT_EQ(0, r.status) << what << ": " << r.err;
            EXPECT_EQ("", r.err) << what;
            const std::vector<std::string> printed = isotest::splitLines(r.out);
            ASSERT_EQ(4u, printed.size()) << what << "\n" << r.out;
            if (where == EmptyAt::BlockZero) {
                EXPECT_EQ((std::set<std::string>{"/ZERO.DAT", "/DIR/EMPTY.DAT"}),
                          (std::set<std::string>{printed[0], printed[1]}))
                    << what << ": the empty files sort first\n"
                    << r.out;
                EXPECT_EQ("/A.TXT", printed[2]) << what;
                EXPECT_EQ("/DIR/B.BIN", printed[3]) << what;
            }
            if (where == EmptyAt::InsideAnotherFile) {
                EXPECT_EQ("/DIR/EMPTY.DAT", printed[3]) << what << "\n" << r.out;
            }
            EXPECT_EQ(expectedScratch(expected), scratchTree()) << what;
        }
    }
}

// ---- files in several extents

struct Sections {
    BuiltImage built;
    std::vector<std::string> keys;   // builder keys of the sections, in record order
    std::vector<std::string> bytes;  // data of each section, in the same order
};

// DIR/BIG.BIN in three sections of 2048, 4096 and 1000 bytes, all but the last
// flagged as continued, between a file before and one after it. The builder wants
// distinct names, so the sections get versions 1-3 and then all become ";1".
Sections multiExtentImage() {
    Sections s;
    s.keys = {"DIR/BIG.BIN;1", "DIR/BIG.BIN;2", "DIR/BIG.BIN;3"};
    s.bytes = {randomBytes(2048, 11), randomBytes(4096, 12), randomBytes(1000, 13)};
    s.built = isotest::buildImage({{"DIR/AFTER.TXT;1", "after\n", 0},
                                   {s.keys[0], s.bytes[0], 0x80},
                                   {s.keys[1], s.bytes[1], 0x80},
                                   {s.keys[2], s.bytes[2], 0},
                                   {"DIR/ZED.TXT;1", "zed\n", 0},
                                   {"TOP.TXT;1", "top\n", 0}});
    for (const std::string& key : s.keys)
        s.built.image.put(s.built.layout.recordOffset.at(key) + 33, "BIG.BIN;1");
    return s;
}

TEST_F(ExtractCrafted, SectionsOfAMultiExtentFileAreJoinedIntoOneFile) {
    const Sections s = multiExtentImage();
    save(s.built.image);
    for (Input input : {Input::File, Input::Pipe}) {
        clearWork();
        expectClean(run(input), "/TOP.TXT\n/DIR/AFTER.TXT\n/DIR/BIG.BIN\n/DIR/ZED.TXT\n", nameOf(input));
        EXPECT_EQ(expectedScratch({{"TOP.TXT", "top\n"},
                                   {"DIR/AFTER.TXT", "after\n"},
                                   {"DIR/BIG.BIN", s.bytes[0] + s.bytes[1] + s.bytes[2]},
                                   {"DIR/ZED.TXT", "zed\n"}}),
                  scratchTree())
            << nameOf(input);
    }
}

// The records, not the blocks, give the order of the sections: here the first
// record names the data of the second block range and the second the first.
TEST_F(ExtractCrafted, SectionsAreJoinedInTheOrderOfTheirRecords) {
    Sections s = multiExtentImage();
    const Layout& layout = s.built.layout;
    const uint64_t first = layout.recordOffset.at(s.keys[0]), second = layout.recordOffset.at(s.keys[1]);
    s.built.image.put(first + 2, both32(layout.fileLba.at(s.keys[1])));
    s.built.image.put(first + 10, both32(uint32_t(s.bytes[1].size())));
    s.built.image.put(second + 2, both32(layout.fileLba.at(s.keys[0])));
    s.built.image.put(second + 10, both32(uint32_t(s.bytes[0].size())));
    save(s.built.image);
    expectClean(run(Input::File), "/TOP.TXT\n/DIR/AFTER.TXT\n/DIR/BIG.BIN\n/DIR/ZED.TXT\n", "extraction");
    EXPECT_EQ(expectedScratch({{"TOP.TXT", "top\n"},
                               {"DIR/AFTER.TXT", "after\n"},
                               {"DIR/BIG.BIN", s.bytes[1] + s.bytes[0] + s.bytes[2]},
                               {"DIR/ZED.TXT", "zed\n"}}),
              scratchTree());
}

// ---- associated files

// The associated file carries the same name as the file it belongs to; whether its
// record and data come before or after the file's, it is left out.
TEST_F(ExtractCrafted, AnAssociatedFileIsNotWrittenOverItsFile) {
    for (bool associatedFirst : {true, false}) {
        const std::string what = associatedFirst ? "associated record first" : "associated record second";
        const uint8_t firstFlags = associatedFirst ? 0x04 : 0, secondFlags = associatedFirst ? 0 : 0x04;
        const std::string normal = "the file itself\n", associated = randomBytes(3000, 21);
        BuiltImage built = isotest::buildImage({{"DOC.TXT;1", associatedFirst ? associated : normal, firstFlags},
                                                {"DOC.TXT;2", associatedFirst ? normal : associated, secondFlags},
                                                {"NEXT.TXT;1", "next\n", 0}});
        built.image.put(built.layout.recordOffset.at("DOC.TXT;2") + 33, "DOC.TXT;1");
        save(built.image);
        clearWork();
        expectClean(run(Input::File), "/DOC.TXT\n/NEXT.TXT\n", what);
        EXPECT_EQ(expectedScratch({{"DOC.TXT", normal}, {"NEXT.TXT", "next\n"}}), scratchTree()) << what;
    }
}

// ---- input that ends inside a file's data

TEST_F(ExtractCrafted, InputEndingInsideAFileKeepsExactlyTheBytesThatArrived) {
    const std::string big = randomBytes(5000, 31);
    BuiltImage built = isotest::buildImage({{"A.TXT;1", "complete\n", 0},
                                            {"C.TXT;1", randomBytes(2500, 32), 0},
                                            {"DIR/B.BIN;1", big, 0},
                                            {"DIR/Z.TXT;1", "never reached\n", 0}});
    const uint64_t cut = uint64_t(built.layout.fileLba.at("DIR/B.BIN;1")) * kBlock + 3000;
    ASSERT_LT(built.layout.fileLba.at("C.TXT;1"), built.layout.fileLba.at("DIR/B.BIN;1"));
    built.image.truncate(cut);
    save(built.image);
    for (Input input : {Input::File, Input::Stdin, Input::Pipe}) {
        clearWork();
        const RunResult r = run(input);
        EXPECT_EQ(1, r.status) << nameOf(input);
        EXPECT_EQ("The image ends inside the data of /DIR/B.BIN\n", r.err) << nameOf(input);
        EXPECT_EQ("/A.TXT\n/C.TXT\n/DIR/B.BIN\n", r.out) << nameOf(input);
        EXPECT_EQ(expectedScratch({{"A.TXT", "complete\n"},
                                   {"C.TXT", randomBytes(2500, 32)},
                                   {"DIR/B.BIN", big.substr(0, 3000)}}),
                  scratchTree())
            << nameOf(input);
    }
}

// ---- data beyond 4 GiB

// FAR.BIN lies exactly 4 GiB past NEAR.TXT, so a position cut to 32 bits reads
// NEAR.TXT's data instead. The image is sparse on disk.
TEST_F(ExtractCrafted, FileDataBeyondFourGiBIsReadFromTheRightPlace) {
    const std::string near = "near the start\n", far = randomBytes(5000, 41);
    const BuiltImage built = isotest::buildImage({{"NEAR.TXT;1", near, 0}, {"FAR.BIN;1", std::string(far.size(), 'x'), 0}});
    const uint32_t farLba = (uint32_t(1) << 21) + built.layout.fileLba.at("NEAR.TXT;1");
    ASSERT_EQ(uint64_t(4) << 30, uint64_t(farLba - built.layout.fileLba.at("NEAR.TXT;1")) * kBlock);
    isotest::SparseImage sparse;
    sparse.put(0, built.image.bytes());
    sparse.put(uint64_t(16) * kBlock + 80, both32(farLba + 3));
    sparse.put(built.layout.recordOffset.at("FAR.BIN;1") + 2, both32(farLba));
    sparse.put(uint64_t(farLba) * kBlock, far);
    sparse.setSize(uint64_t(farLba + 3) * kBlock);
    sparse.writeTo(iso());
    for (Input input : {Input::File, Input::Stdin}) {
        clearWork();
        expectClean(run(input), "/NEAR.TXT\n/FAR.BIN\n", nameOf(input));
        EXPECT_EQ(withParents({{"FAR.BIN", far}, {"NEAR.TXT", near}}), treeOf(work())) << nameOf(input);
    }
}

// ---- the output directory

TEST_F(ExtractCrafted, AnExistingOutputDirectoryIsUsed) {
    save(isotest::buildImage({{"A.TXT;1", "a\n", 0}, {"DIR/B.TXT;1", "b\n", 0}}).image);
    isotest::writeFile(work() + "/out/KEEP.TXT", "kept\n");
    expectClean(run(Input::File, {"-o", "out"}), "/A.TXT\n/DIR/B.TXT\n", "extraction");
    EXPECT_EQ(expectedScratch({{"out/KEEP.TXT", "kept\n"}, {"out/A.TXT", "a\n"}, {"out/DIR/B.TXT", "b\n"}}),
              scratchTree());
}

TEST_F(ExtractCrafted, AMissingOutputDirectoryIsCreated) {
    save(isotest::buildImage({{"A.TXT;1", "a\n", 0}, {"DIR/B.TXT;1", "b\n", 0}}).image);
    for (const std::string& out : {std::string("out"), work() + "/absolute"}) {
        clearWork();
        expectClean(run(Input::File, {"-o", out}), "/A.TXT\n/DIR/B.TXT\n", out);
        const std::string name = fs::path(out).filename().string();
        EXPECT_EQ(expectedScratch({{name + "/A.TXT", "a\n"}, {name + "/DIR/B.TXT", "b\n"}}), scratchTree()) << out;
    }
}

TEST_F(ExtractCrafted, AnOutputDirectoryWhoseParentIsMissingIsRefused) {
    save(isotest::buildImage({{"A.TXT;1", "a\n", 0}, {"DIR/B.TXT;1", "b\n", 0}}).image);
    const RunResult r = run(Input::File, {"-o", "missing/out"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Cannot create directory\nmissing/out: No such file or directory\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(expectedScratch({}), scratchTree());
}

// ---------------------------------------------------------------- a real file over 4 GiB

bool slowTestsWanted() {
    const char* slow = std::getenv("QUORVEL_SLOW_TESTS");
    const char* ci = std::getenv("CI");
    return (slow != nullptr && std::string(slow) == "1") || (ci != nullptr && std::string(ci) == "true");
}

uint64_t freeBytes(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return 0;
    return uint64_t(st.f_bavail) * st.f_frsize;
}

// Reads the file in pieces, so that 4 GiB never has to fit in memory.
std::pair<uint64_t, uint64_t> sizeAndChecksum(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(1 << 20);
    Fnv1a hash;
    uint64_t size = 0;
    while (in) {
        in.read(piece.data(), std::streamsize(piece.size()));
        const size_t got = size_t(in.gcount());
        hash.add(piece.data(), got);
        size += got;
    }
    return {size, hash.value()};
}

// xorriso writes a file over 4 GiB as several sections of one name; the joined
// file must be the source file byte for byte, and the file after it unharmed.
TEST(ExtractHugeFile, MultiExtentFileOverFourGiBSlow) {
    if (!slowTestsWanted())
        SKIP_ON_PURPOSE("slow test: set QUORVEL_SLOW_TESTS=1 (or CI=true) to run it");
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    TempDir dir;
    const uint64_t available = freeBytes(dir.path());
    if (available < uint64_t(10) * 1000 * 1000 * 1000)
        SKIP_ON_PURPOSE("needs 10 GB of free disk space in " << dir.path() << ", has " << available);

    const uint64_t four = uint64_t(4) << 30;
    const uint64_t size = four + (uint64_t(1) << 20) + 4097;
    const uint64_t sectionEnd = 0xFFFFF800ull;  // the largest section xorriso writes
    fs::create_directory(dir.path("src"));
    isotest::makeSparseFile(dir.path("src/HUGE.BIN"), size,
                          {{0, randomBytes(5000, 51)},
                           {uint64_t(1) << 30, randomBytes(7777, 52)},
                           {sectionEnd - 300, randomBytes(600, 53)},
                           {four - 5, randomBytes(10, 54)},
                           {size - 1000, randomBytes(1000, 55)}});
    isotest::writeFile(dir.path("src/SMALL.TXT"), "small after huge\n");
    ASSERT_EQ("", isotest::makeXorrisoImage(dir.path("src"), dir.path("huge.iso"), {"-iso-level", "3"}));

    const RunResult listing = isotest::runCommand({"isoinfo", "-l", "-i", dir.path("huge.iso")});
    ASSERT_EQ(0, listing.status) << listing.err;
    size_t sections = 0;
    for (const std::string& line : isotest::splitLines(listing.out))
        sections += line.find("HUGE.BIN;1") != std::string::npos;
    ASSERT_GE(sections, 2u) << "xorriso did not write several sections:\n" << listing.out;

    const RunResult r = extract(dir.path("huge.iso"), Input::File, {"-o", dir.path("out")}, "", 1800);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(r.timedOut);
    const std::vector<std::string> printed = isotest::splitLines(r.out);
    EXPECT_EQ(1, std::count(printed.begin(), printed.end(), "/HUGE.BIN")) << r.out;
    EXPECT_EQ(sizeAndChecksum(dir.path("src/HUGE.BIN")), sizeAndChecksum(dir.path("out/HUGE.BIN")));
    EXPECT_EQ("small after huge\n", isotest::readFile(dir.path("out/SMALL.TXT")));
}

}  // namespace

namespace {

// A hard link of a file over 4 GiB (xorriso -R -J): both names become one host
// file, written once, from a file and from a pipe, and the files after them are
// extracted.
TEST(ExtractHugeFile, HardLinkedMultiExtentFileIsWrittenOnceSlow) {
    if (!slowTestsWanted())
        SKIP_ON_PURPOSE("slow test: set QUORVEL_SLOW_TESTS=1 (or CI=true) to run it");
    REQUIRE_TOOL("xorriso");
    TempDir dir;
    const uint64_t available = freeBytes(dir.path());
    if (available < uint64_t(16) * 1000 * 1000 * 1000)
        SKIP_ON_PURPOSE("needs 16 GB of free disk space in " << dir.path() << ", has " << available);
    const uint64_t size = (uint64_t(9) << 29) + 12345;  // 4.5 GiB and a bit
    fs::create_directories(dir.path("src/sub"));
    isotest::makeSparseFile(dir.path("src/huge.bin"), size,
                            {{0, randomBytes(4000, 61)}, {uint64_t(4) << 30, randomBytes(3000, 62)},
                             {size - 100, randomBytes(100, 63)}});
    fs::create_hard_link(dir.path("src/huge.bin"), dir.path("src/sub/huge_link.bin"));
    isotest::writeFile(dir.path("src/zlater.txt"), "after the huge file\n");
    ASSERT_EQ("", isotest::makeXorrisoImage(dir.path("src"), dir.path("huge.iso"),
                                            {"-iso-level", "3", "-R", "-J"}));
    for (Input input : {Input::File, Input::Pipe}) {
        const std::string out = dir.path(std::string("out-") + nameOf(input));
        const RunResult r = extract(dir.path("huge.iso"), input, {"-o", out}, "", 1800);
        EXPECT_EQ(0, r.status) << nameOf(input) << ": " << r.err;
        struct stat a {}, b {};
        ASSERT_EQ(0, stat((out + "/HUGE.BIN").c_str(), &a)) << nameOf(input);
        ASSERT_EQ(0, stat((out + "/SUB/HUGE_LINK.BIN").c_str(), &b)) << nameOf(input) << "\n" << r.out;
        EXPECT_EQ(a.st_ino, b.st_ino) << nameOf(input);
        EXPECT_EQ(sizeAndChecksum(dir.path("src/huge.bin")), sizeAndChecksum(out + "/HUGE.BIN"));
        EXPECT_EQ("after the huge file\n", isotest::readFile(out + "/ZLATER.TXT"));
        fs::remove_all(out);
    }
}

}  // namespace
