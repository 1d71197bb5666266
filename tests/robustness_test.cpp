// Broken and hostile input and failing output, end to end: images cut short at
// every block and inside records, images whose sizes and tables claim far more
// than they hold, and output that cannot be written.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_TESTS_UNDER_ASAN 1
#endif
#endif

using namespace isotest;

namespace {

// ---------------------------------------------------------------- shared checks

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What every run on a broken image must do: end by itself, with status 0, or
// with status 1 and a message of the tool's own (a sanitizer also ends with 1
// and a message, and running out of memory is a bound that did not hold).
// Returns what went wrong, or "".
std::string badEnding(const RunResult& r) {
    const std::string message = r.err.substr(0, r.err.find('\n'));
    if (r.timedOut)
        return "did not end in time";
    if (r.status != 0 && r.status != 1)
        return "ended with status " + std::to_string(r.status) + ": " + message;
    if (r.status == 1 && r.err.empty())
        return "status 1 without a message";
    if (contains(r.err, "Sanitizer") || contains(r.err, "runtime error"))
        return "sanitizer report: " + message;
    if (contains(r.err, "Out of memory"))
        return "ran out of memory";
    return "";
}

// ---------------------------------------------------------------- truncation sweep

// ISO 9660 names of every file of the tree (8.3, upper case) so that both tools
// keep them and the extracted path names the source file directly.
std::map<std::string, std::string> sweepTree() {
    std::map<std::string, std::string> files;
    const char* dirs[] = {"", "/DIR1", "/DIR1/SUB1", "/DIR2", "/DIR3/DEEP/DEEPER"};
    int n = 0;
    for (const char* dir : dirs)
        for (int i = 0; i < 4; ++i, ++n) {
            const std::string name = std::string(n < 10 ? "/F0" : "/F") + std::to_string(n) + ".TXT";
            files[dir + name] = "file " + std::to_string(n) + " " + std::string(size_t(n) * 37, char('a' + n));
        }
    std::string big;
    for (int i = 0; big.size() < 12345; ++i)
        big += "block " + std::to_string(i) + ";";
    files["/DIR2/BIG.BIN"] = big.substr(0, 12345);
    files["/DIR2/EMPTY.DAT"] = "";
    return files;
}

void writeTree(const std::string& root, const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files)
        writeFile(root + path, content);
}

uint32_t le32At(const std::string& b, uint64_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Cuts inside the records an image is made of, found by walking its L path
// table and the extents it names: the head, the numbers and the name of each.
std::vector<uint64_t> recordCuts(const std::string& image) {
    std::vector<uint64_t> cuts;
    const uint64_t pvd = 16 * kBlockSize;
    const uint64_t tableStart = uint64_t(le32At(image, pvd + 140)) * kBlockSize;
    const uint64_t tableEnd = tableStart + le32At(image, pvd + 132);
    std::vector<uint32_t> extents;
    for (uint64_t at = tableStart; at + 8 <= tableEnd;) {
        const uint8_t nameLength = uint8_t(image[at]);
        for (uint64_t inside : {1, 5, 9})
            cuts.push_back(at + inside);
        extents.push_back(le32At(image, at + 2));
        at += 8 + nameLength + nameLength % 2;
    }
    for (uint32_t lba : extents) {
        const uint64_t start = uint64_t(lba) * kBlockSize;
        const uint64_t end = start + std::max<uint32_t>(kBlockSize, le32At(image, start + 10));
        for (uint64_t at = start; at < end && at < image.size();) {
            const uint8_t length = uint8_t(image[at]);
            if (length == 0) {
                at = (at / kBlockSize + 1) * kBlockSize;
                continue;
            }
            for (uint64_t inside : {uint64_t(1), uint64_t(11), uint64_t(33), uint64_t(length - 1)})
                cuts.push_back(at + inside);
            at += length;
        }
    }
    return cuts;
}

std::vector<uint64_t> sweepCuts(const std::string& image, uint32_t bigFileLba) {
    std::vector<uint64_t> cuts = recordCuts(image);
    for (uint64_t at = 0; at <= image.size(); at += kBlockSize)
        cuts.push_back(at);
    const uint64_t big = uint64_t(bigFileLba) * kBlockSize;
    for (uint64_t inside : {1, 4097, 12344})
        cuts.push_back(big + inside);
    cuts.push_back(image.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

struct SweepImage {
    std::string name;
    std::string bytes;
    std::vector<uint64_t> cuts;
};

struct SweepCase {
    const SweepImage* image;
    uint64_t cut;
    bool pipe;
};

std::string describe(const SweepCase& c) {
    return c.image->name + " cut at byte " + std::to_string(c.cut) + (c.pipe ? " (pipe)" : "");
}

class SweepChecker {
public:
    SweepChecker(const std::map<std::string, std::string>& source, const std::string& scratch)
        : _source(source), _scratch(scratch) {}

    std::vector<std::string> check(const SweepCase& c, size_t number) const {
        std::vector<std::string> problems;
        const std::string base = _scratch + "/case" + std::to_string(number);
        const std::string iso = base + ".iso", out = base + ".out";
        writeFile(iso, c.image->bytes.substr(0, size_t(c.cut)));
        const StdinSource in = c.pipe ? StdinSource::pipe(iso) : StdinSource{};
        const std::vector<std::string> input = c.pipe ? std::vector<std::string>{"-s"} : std::vector<std::string>{"-f", iso};
        // The whole image is one of the cuts, and it must simply work.
        const bool whole = c.cut == c.image->bytes.size();
        if (!c.pipe) {
            std::vector<std::string> reports = {"-d", "-p", "-l", "-v"};
            reports.insert(reports.end(), input.begin(), input.end());
            const RunResult r = runTool(reports, in, "", 10);
            const std::string bad = badEnding(r);
            if (!bad.empty())
                problems.push_back(describe(c) + ", reports: " + bad);
            else if (whole && r.status != 0)
                problems.push_back(describe(c) + ", reports failed: " + r.err);
        }
        std::vector<std::string> extract = {"-x", "-o", out};
        extract.insert(extract.end(), input.begin(), input.end());
        const RunResult r = runTool(extract, in, "", 10);
        const std::string bad = badEnding(r);
        if (!bad.empty())
            problems.push_back(describe(c) + ", extraction: " + bad);
        else if (whole && r.status != 0)
            problems.push_back(describe(c) + ", extraction failed: " + r.err);
        else
            checkExtraction(c, r, out, problems);
        std::error_code ec;
        std::filesystem::remove_all(out, ec);
        std::filesystem::remove(iso, ec);
        return problems;
    }

private:
    // A file is complete once a later file started or the run succeeded; only
    // the file the run ended in may be shorter, and only because the image
    // ended inside its data.
    void checkExtraction(const SweepCase& c, const RunResult& r, const std::string& out,
                         std::vector<std::string>& problems) const {
        const std::vector<std::string> paths = splitLines(r.out);
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string& path = paths[i];
            const auto source = _source.find(path);
            if (source == _source.end()) {
                problems.push_back(describe(c) + ": unexpected line " + path);
                continue;
            }
            std::string got;
            try {
                got = readFile(out + path);
            } catch (const std::exception&) {
                problems.push_back(describe(c) + ": " + path + " was not created");
                continue;
            }
            const bool complete = i + 1 < paths.size() || r.status == 0;
            if (complete && got != source->second)
                problems.push_back(describe(c) + ": " + path + " differs from the source (" +
                                   std::to_string(got.size()) + " bytes)");
            if (!complete && source->second.compare(0, got.size(), got) != 0)
                problems.push_back(describe(c) + ": " + path + " is not a prefix of the source");
            if (!complete && got.size() < source->second.size() &&
                !contains(r.err, "The image ends inside the data of " + path))
                problems.push_back(describe(c) + ": " + path + " cut short, but stderr says: " + r.err);
        }
        if (r.status == 0 && paths.size() != _source.size())
            problems.push_back(describe(c) + ": succeeded with " + std::to_string(paths.size()) + " of " +
                               std::to_string(_source.size()) + " files");
        if (!std::filesystem::exists(out))
            return;
        for (const auto& [path, content] : readTree(out))
            if (path.back() != '/' && std::find(paths.begin(), paths.end(), "/" + path) == paths.end())
                problems.push_back(describe(c) + ": " + path + " was created without its line");
    }

    const std::map<std::string, std::string>& _source;
    std::string _scratch;
};

SweepImage sweepImage(const std::string& name, const std::string& path) {
    SweepImage image{name, readFile(path), {}};
    uint32_t bigLba = 0;
    for (const IsoinfoEntry& e : isoinfoListing(path))
        if (e.dirPath + e.name == "/DIR2/BIG.BIN;1")
            bigLba = e.lba;
    EXPECT_NE(0u, bigLba) << "isoinfo does not list /DIR2/BIG.BIN;1 in " << name;
    image.cuts = sweepCuts(image.bytes, bigLba);
    return image;
}

TEST(RobustTruncation, EveryCutEndsCleanlyAndKeepsFinishedFilesWhole) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("isoinfo");
    TempDir tmp;
    const std::map<std::string, std::string> source = sweepTree();
    writeTree(tmp.path("tree"), source);
    ASSERT_EQ("", makeXorrisoImage(tmp.path("tree"), tmp.path("xorriso.iso"), {"-R"}));
    ASSERT_EQ("", makeGenisoImage(tmp.path("tree"), tmp.path("genisoimage.iso")));
    const std::vector<SweepImage> images = {sweepImage("xorriso -R", tmp.path("xorriso.iso")),
                                            sweepImage("genisoimage", tmp.path("genisoimage.iso"))};

    std::vector<SweepCase> cases;
    for (const SweepImage& image : images)
        for (uint64_t cut : image.cuts) {
            cases.push_back({&image, cut, false});
            if (cut % kBlockSize == 0)
                cases.push_back({&image, cut, true});
        }

    const SweepChecker checker(source, tmp.path());
    std::vector<std::string> problems;
    std::mutex lock;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < cases.size();) {
                std::vector<std::string> found = checker.check(cases[i], i);
                std::lock_guard<std::mutex> guard(lock);
                problems.insert(problems.end(), found.begin(), found.end());
            }
        });
    for (std::thread& w : workers)
        w.join();

    std::sort(problems.begin(), problems.end());
    const size_t shown = std::min<size_t>(problems.size(), 40);
    for (size_t i = 0; i < shown; ++i)
        ADD_FAILURE() << problems[i];
    EXPECT_EQ(0u, problems.size()) << "problems in all (the first " << shown << " are shown above)";
    EXPECT_GT(cases.size(), 500u) << "the sweep should cover every block of both images";
}

// ---------------------------------------------------------------- resource bombs

// Runs the tool with its address space bounded, so that an allocation the
// image does not justify fails ("Out of memory") instead of succeeding. Under
// AddressSanitizer, whose shadow memory needs far more address space, the
// resident size is bounded instead. Standard output is discarded: only how
// the run ends counts here.
RunResult runBounded(const std::vector<std::string>& args, const StdinSource& in = {}, const std::string& cwd = "") {
#ifdef QUORVEL_TESTS_UNDER_ASAN
    const std::string script =
        "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=1000\"; exec \"$0\" \"$@\" >/dev/null";
#else
    const std::string script = "ulimit -v 1000000; exec \"$0\" \"$@\" >/dev/null";
#endif
    std::vector<std::string> argv = {"bash", "-c", script, QUORVEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // Generous: these images take well under a second (seconds under a
    // sanitizer, whose runs share the machine with each other), and one that
    // is not bounded runs for minutes or for ever.
#ifdef QUORVEL_SANITIZED
    const int seconds = 120;
#else
    const int seconds = 30;
#endif
    return runCommand(argv, in, cwd, seconds);
}

std::string isoPath(const TempDir& tmp) { return tmp.path("bomb.iso"); }

// An image of one directory at block 20 and its path table at block 18:
// `blocks` are the directory's blocks, the first beginning with its own and
// its parent's records.
Image imageOfOneDirectory(const std::vector<PathRecordFields>& entries, uint32_t dirLba,
                          const std::vector<std::string>& blocks) {
    const uint32_t tableLba = 18;
    const uint32_t dirBlocks = uint32_t(blocks.size());
    const std::string table = pathTableL(entries);
    Image image;
    VolumeFields volume;
    volume.volumeSpaceSize = dirLba + dirBlocks;
    volume.pathTableSize = uint32_t(table.size());
    volume.lPath = tableLba;
    volume.mPath = 0;
    volume.root = rootRecordFields(dirLba, dirBlocks * kBlockSize);
    image.putBlock(16, volumeDescriptor(volume));
    image.putBlock(17, rawDescriptor(255));
    image.putBlock(tableLba, table);
    for (uint32_t b = 0; b < dirBlocks; ++b)
        image.putBlock(dirLba + b, blocks[b]);
    image.resize(uint64_t(volume.volumeSpaceSize) * kBlockSize);
    return image;
}

// `count` records of empty files, as many to a block as fit, after the
// directory's own two records.
std::vector<std::string> blocksOfRecords(uint32_t dirLba, uint32_t count, uint32_t dirBlocks) {
    std::vector<std::string> blocks;
    std::string block = dotRecord(dirLba, dirBlocks * kBlockSize) + dotdotRecord(dirLba, dirBlocks * kBlockSize);
    for (uint32_t n = 0; n < count; ++n) {
        DirRecordFields file;
        file.ident = "F" + std::to_string(1000000 + n) + ";1";
        const std::string record = dirRecord(file);
        if (block.size() + record.size() > kBlockSize) {
            blocks.push_back(block);
            block.clear();
        }
        block += record;
    }
    blocks.push_back(block);
    return blocks;
}

// One directory of 200 blocks full of records, named by 10,000 path table
// entries: unbounded, every entry would read all of its records again.
Image manyEntriesForOneDirectory() {
    const uint32_t dirLba = 70, dirBlocks = 200;
    std::vector<PathRecordFields> entries(10000);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = PathRecordFields{i == 0 ? "" : "D", dirLba, 1};
    std::vector<std::string> blocks = blocksOfRecords(dirLba, 9000, dirBlocks);
    blocks.resize(dirBlocks);
    return imageOfOneDirectory(entries, dirLba, blocks);
}

BuiltImage smallImage() {
    return buildImage({{"A.TXT;1", "alpha\n"}, {"DIR/B.TXT;1", std::string(5000, 'b')}, {"DIR/C.TXT;1", "c\n"}});
}

Image rootClaimingFourGiB(bool volumeClaimsTooMuch) {
    BuiltImage built = smallImage();
    std::string& bytes = built.image.bytes();
    putBoth32(bytes, uint64_t(built.layout.rootLba) * kBlockSize + 10, 0xFFFFFFFFu);
    putBoth32(bytes, 16 * kBlockSize + 156 + 10, 0xFFFFFFFFu);
    if (volumeClaimsTooMuch)
        putBoth32(bytes, 16 * kBlockSize + 80, 0xFFFFFFFFu);
    return built.image;
}

// The claimed table runs on through the rest of the image; a zero tail reads
// as a run of empty 8-byte records.
Image pathTableClaimingFourGiB(uint64_t zeroTail) {
    BuiltImage built = smallImage();
    putBoth32(built.image.bytes(), 16 * kBlockSize + 132, 0xFFFFFFFFu);
    built.image.resize(built.image.size() + zeroTail);
    return built.image;
}

// Image tools give every empty file the same block, so a tree of many empty
// files is a run of records that all start at one block.
Image manyEmptyFiles() {
    std::vector<TreeFile> files;
    for (int i = 0; i < 150000; ++i)
        files.push_back({"E" + std::to_string(1000000 + i) + ".DAT;1", ""});
    return buildImage(files).image;
}

// Every level's path is printed whole by the listings of full paths, so
// they bound the paths they print as the extraction bounds the paths it makes.
Image deepTree(int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i)
        path += "D/";
    return buildImage({{path + "LEAF.TXT;1", "leaf\n"}}).image;
}

struct Bomb {
    const char* name;
    void (*write)(const std::string& path);
};

// Any large file that is not an image reads as blocks of descriptors that
// never end the set; a sparse one costs no disk.
void sparseZeros(const std::string& path) { makeSparseFile(path, uint64_t(4) << 30); }

const Bomb bombs[] = {
    {"a path table of 10,000 entries naming one directory of 200 blocks",
     [](const std::string& p) { manyEntriesForOneDirectory().writeTo(p); }},
    {"a root directory claiming 4 GiB", [](const std::string& p) { rootClaimingFourGiB(false).writeTo(p); }},
    {"a root directory and volume claiming 4 GiB and more",
     [](const std::string& p) { rootClaimingFourGiB(true).writeTo(p); }},
    {"a path table claiming 4 GiB", [](const std::string& p) { pathTableClaimingFourGiB(0).writeTo(p); }},
    {"a path table claiming 4 GiB over a 2 MiB zero tail",
     [](const std::string& p) { pathTableClaimingFourGiB(2 << 20).writeTo(p); }},
    {"a sparse file of 4 GiB of zeros", sparseZeros},
    {"150,000 empty files at one block", [](const std::string& p) { manyEmptyFiles().writeTo(p); }},
    {"a tree 2,500 directories deep", [](const std::string& p) { deepTree(2500).writeTo(p); }},
};

void PrintTo(const Bomb& bomb, std::ostream* os) { *os << bomb.name; }

class RobustBombs : public ::testing::TestWithParam<Bomb> {};

TEST_P(RobustBombs, EndInTimeWithinBoundedMemory) {
    TempDir tmp;
    GetParam().write(isoPath(tmp));
    const RunResult reports = runBounded({"-d", "-p", "-l", "-v", "-f", isoPath(tmp)});
    EXPECT_EQ("", badEnding(reports)) << GetParam().name << ", reports";
    const RunResult extraction = runBounded({"-x", "-o", tmp.path("out"), "-f", isoPath(tmp)});
    EXPECT_EQ("", badEnding(extraction)) << GetParam().name << ", extraction";
    const RunResult preserved = runBounded({"-x", "--preserve", "-o", tmp.path("kept"), "-f", isoPath(tmp)});
    EXPECT_EQ("", badEnding(preserved)) << GetParam().name << ", extraction with --preserve";
    for (const char* listing : {"--files", "--json"}) {
        const RunResult r = runBounded({listing, "-v", "-f", isoPath(tmp)});
        EXPECT_EQ("", badEnding(r)) << GetParam().name << ", " << listing;
    }
}

INSTANTIATE_TEST_SUITE_P(RobustImages, RobustBombs, ::testing::ValuesIn(bombs));

// One directory of many records. Records are held compactly, so memory stays
// within about twice the directory's bytes on disk plus a constant, for the
// listing and for the extraction alike.
TEST(RobustMemory, RecordsTakeAtMostAboutTwiceTheirBytesOnDisk) {
#ifdef QUORVEL_TESTS_UNDER_ASAN
    SKIP_ON_PURPOSE("AddressSanitizer's shadow memory makes resident sizes meaningless");
#endif
    if (access("/usr/bin/time", X_OK) != 0)
        SKIP_FOR_MISSING("/usr/bin/time is not installed");
    TempDir tmp;
    // Two passes: the first learns how many blocks the records take.
    const uint32_t dirBlocks = uint32_t(blocksOfRecords(20, 200000, 1).size());
    imageOfOneDirectory({PathRecordFields{"", 20, 1}}, 20, blocksOfRecords(20, 200000, dirBlocks)).writeTo(isoPath(tmp));
    const uint64_t metadata = uint64_t(dirBlocks) * kBlockSize;
    const uint64_t bound = 2 * metadata + (24u << 20);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l"}, std::vector<std::string>{"-x", "-o", tmp.path("out")}}) {
        std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "bash", "-c", "exec \"$0\" \"$@\" >/dev/null",
                                         QUORVEL_BIN, "-f", isoPath(tmp)};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = runCommand(argv, {}, "", 120);
        ASSERT_EQ(0, r.status) << r.err;
        const std::vector<std::string> lines = splitLines(r.err);
        ASSERT_FALSE(lines.empty());
        const uint64_t peak = std::stoull(lines.back()) * 1024;
        EXPECT_LE(peak, bound) << args[0] << ": " << peak << " bytes for " << metadata << " bytes of records";
    }
}

// File records whose sizes claim gigabytes on an image of a few blocks: the
// data is copied as it arrives, never gathered first, so the run ends with
// the image, keeping exactly what it held.
struct SizeClaim {
    const char* name;
    bool pipe;
};

class RobustClaimedSizes : public ::testing::TestWithParam<SizeClaim> {};

TEST_P(RobustClaimedSizes, EndWithTheImageWithoutAllocatingThem) {
    TempDir tmp;
    BuiltImage built = buildImage({{"HUGE.BIN;1", std::string(3000, 'h')},
                                   {"PARTS.BIN;1", std::string(2048, 'p'), 0x80},
                                   {"PARTS.BIN;2", std::string(100, 'q')}});
    std::string& bytes = built.image.bytes();
    putBoth32(bytes, built.layout.recordOffset.at("HUGE.BIN;1") + 10, 0xFFFFFFFFu);
    putBoth32(bytes, built.layout.recordOffset.at("PARTS.BIN;1") + 10, 0xFFFFF800u);
    putBoth32(bytes, built.layout.recordOffset.at("PARTS.BIN;2") + 10, 0xFFFFFFFFu);
    built.image.writeTo(isoPath(tmp));
    const bool pipe = GetParam().pipe;
    const RunResult r = pipe ? runBounded({"-x", "-o", tmp.path("out"), "-s"}, StdinSource::pipe(isoPath(tmp)))
                             : runBounded({"-x", "-o", tmp.path("out"), "-f", isoPath(tmp)});
    ASSERT_EQ("", badEnding(r));
    EXPECT_EQ(1, r.status);
    const uint32_t first = std::min(built.layout.fileLba.at("HUGE.BIN;1"), built.layout.fileLba.at("PARTS.BIN;1"));
    const std::string firstName = first == built.layout.fileLba.at("HUGE.BIN;1") ? "/HUGE.BIN" : "/PARTS.BIN";
    EXPECT_EQ("The image ends inside the data of " + firstName + "\n", r.err);
    EXPECT_EQ(bytes.substr(uint64_t(first) * kBlockSize), readFile(tmp.path("out") + firstName));
}

INSTANTIATE_TEST_SUITE_P(RobustInputs, RobustClaimedSizes,
                         ::testing::Values(SizeClaim{"file", false}, SizeClaim{"pipe", true}),
                         [](const ::testing::TestParamInfo<SizeClaim>& info) { return info.param.name; });

// Two records of one name in one directory that share an extent. With the same
// length the data is identical and the name stays that one file; a shorter one
// overlaps data already written and is refused, leaving the first whole. A pipe
// has passed that data by then, and must give what a file gives.
struct DuplicateName {
    uint32_t secondLength;
    bool refused;
};

class RobustDuplicateNames : public ::testing::TestWithParam<DuplicateName> {};

TEST_P(RobustDuplicateNames, ASecondRecordSharingTheDataLeavesTheFirstWhole) {
    TempDir tmp;
    const std::string data(200000, 'a');
    BuiltImage built = buildImage({{"A.TXT;1", data}, {"A.TXT;2", "x"}});
    std::string& bytes = built.image.bytes();
    putBoth32(bytes, built.layout.recordOffset.at("A.TXT;2") + 2, built.layout.fileLba.at("A.TXT;1"));
    putBoth32(bytes, built.layout.recordOffset.at("A.TXT;2") + 10, GetParam().secondLength);
    built.image.writeTo(isoPath(tmp));
    for (const bool pipe : {false, true}) {
        const std::string out = tmp.path(pipe ? "pipe" : "file");
        const RunResult r = pipe ? runTool({"-x", "-o", out, "-s"}, StdinSource::pipe(isoPath(tmp)))
                                 : runTool({"-x", "-o", out, "-f", isoPath(tmp)});
        SCOPED_TRACE(pipe ? "pipe" : "file");
        EXPECT_EQ(GetParam().refused ? 1 : 0, r.status) << r.err;
        EXPECT_EQ(GetParam().refused ? "/A.TXT\n" : "/A.TXT\n/A.TXT\n", r.out);
        EXPECT_EQ(GetParam().refused ? "Not extracted, its data overlaps that of /A.TXT: /A.TXT\n" : "", r.err);
        EXPECT_TRUE(readFile(out + "/A.TXT") == data);
    }
}

INSTANTIATE_TEST_SUITE_P(RobustLengths, RobustDuplicateNames,
                         ::testing::Values(DuplicateName{200000u, false}, DuplicateName{1000u, true}));

// ---------------------------------------------------------------- output faults

TEST(RobustOutputFaults, StandardOutputThatCannotBeWrittenFailsTheRun) {
    TempDir tmp;
    smallImage().image.writeTo(isoPath(tmp));
    const std::vector<std::string> runs[] = {{"-d"}, {"-p"}, {"-l"}, {"-l", "-v"}, {"-x", "-o", tmp.path("out")}};
    for (const std::vector<std::string>& switches : runs) {
        std::string command = "exec \"$0\"";
        for (const std::string& s : switches)
            command += " '" + s + "'";
        command += " -f '" + isoPath(tmp) + "' >/dev/full";
        const RunResult r = runCommand({"bash", "-c", command, QUORVEL_BIN});
        EXPECT_EQ(1, r.status) << switches[0];
        EXPECT_TRUE(contains(r.err, "Cannot write to standard output")) << switches[0] << ": " << r.err;
    }
}

// A file system mounted for one test, unmounted whatever the test's outcome.
class Mount {
public:
    Mount(const std::string& dir, const std::string& options) : _dir(dir) {
        std::filesystem::create_directories(dir);
        _mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", options == "ro" ? MS_RDONLY : 0,
                           options == "ro" ? "" : options.c_str()) == 0;
        if (!_mounted)
            _why = std::strerror(errno);
    }
    ~Mount() {
        if (_mounted)
            ::umount2(_dir.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool mounted() const { return _mounted; }
    const std::string& why() const { return _why; }

private:
    std::string _dir;
    bool _mounted = false;
    std::string _why;
};

#define REQUIRE_MOUNT(m)                                                                        \
    do {                                                                                        \
        REQUIRE_ROOT("cannot mount a tmpfs");                                                   \
        if (!(m).mounted())                                                                     \
            SKIP_FOR_MISSING("cannot mount a tmpfs (" << (m).why() << ")");                     \
    } while (0)

class RobustFullFileSystems : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"A.BIN;1", "B.BIN;1", "C.BIN;1"})
            _files.push_back({name, std::string(40000, name[0])});
        buildImage(_files).image.writeTo(_tmp.path("files.iso"));
    }

    std::string content(const char* name) const {
        for (const TreeFile& f : _files)
            if (f.path == std::string(name) + ";1")
                return f.content;
        return "";
    }

    TempDir _tmp;
    std::vector<TreeFile> _files;
};

TEST_F(RobustFullFileSystems, AFullDiskNamesTheFileAndKeepsTheOnesBefore) {
    const std::string dir = _tmp.path("small");
    Mount small(dir, "size=64k");
    REQUIRE_MOUNT(small);
    const RunResult r = runTool({"-x", "-o", dir, "-f", _tmp.path("files.iso")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("/A.BIN\n/B.BIN\n/C.BIN\n", r.out);
    EXPECT_TRUE(contains(r.err, "Cannot write /B.BIN: No space left on device")) << r.err;
    EXPECT_EQ(content("A.BIN"), readFile(dir + "/A.BIN"));
    const std::string b = readFile(dir + "/B.BIN");
    EXPECT_LT(b.size(), content("B.BIN").size());
    EXPECT_EQ(content("B.BIN").substr(0, b.size()), b);
}

TEST_F(RobustFullFileSystems, AReadOnlyFileSystemNamesTheFileAndFails) {
    const std::string dir = _tmp.path("readonly");
    Mount readOnly(dir, "ro");
    REQUIRE_MOUNT(readOnly);
    const RunResult r = runTool({"-x", "-o", dir, "-f", _tmp.path("files.iso")});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, "Cannot create /A.BIN: Read-only file system")) << r.err;
    EXPECT_TRUE(readTree(dir).empty());
}

}  // namespace
