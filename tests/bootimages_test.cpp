// --boot-images=DIR end to end: the boot catalog and every boot image of
// images that xorriso, genisoimage and Debian's packages made, compared byte
// for byte with what xorriso itself extracts, from a file and from a pipe;
// and crafted catalogs for the sizes, the names, the refusals (overlapping,
// repeated and cut-short images) and the files already in the directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;

enum class Input { File, Pipe };

const char* nameOf(Input input) { return input == Input::File ? "file" : "pipe"; }

RunResult runOn(Input input, const std::string& iso, std::vector<std::string> args, const std::string& cwd = "") {
    if (input == Input::File) {
        args.insert(args.begin(), {"-f", iso});
        return isotest::runTool(args, {}, cwd);
    }
    args.insert(args.begin(), "-s");
    return isotest::runTool(args, StdinSource::pipe(iso), cwd);
}

std::map<std::string, std::string> filesIn(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& [path, content] : isotest::readTree(dir))
        files[path] = content;
    return files;
}

// ---------------------------------------------------------------- crafted catalogs


std::string bootRecord(uint32_t catalogBlock) {
    std::string d(2048, '\0');
    d.replace(1, 5, "CD001");
    d[6] = 1;
    d.replace(7, 23, "EL TORITO SPECIFICATION");
    isotest::putLE32(d, 71, catalogBlock);
    return d;
}

std::string validationEntry(uint8_t platform) {
    std::string e(32, '\0');
    e[0] = 1;
    e[1] = char(platform);
    e[30] = char(0x55);
    e[31] = char(0xAA);
    uint16_t sum = 0;
    for (size_t i = 0; i < 32; i += 2)
        sum = uint16_t(sum + (uint8_t(e[i]) | (uint8_t(e[i + 1]) << 8)));
    isotest::putLE16(e, 28, uint16_t(0x10000 - sum));
    return e;
}

std::string bootEntry(uint8_t media, uint16_t count, uint32_t block) {
    std::string e(32, '\0');
    e[0] = char(0x88);
    e[1] = char(media);
    isotest::putLE16(e, 6, count);
    isotest::putLE32(e, 8, block);
    return e;
}

std::string sectionHeader(bool last, uint8_t platform, uint16_t entries) {
    std::string e(32, '\0');
    e[0] = char(last ? 0x91 : 0x90);
    e[1] = char(platform);
    isotest::putLE16(e, 2, entries);
    return e;
}

std::string fatBootSector(uint32_t sectors) {
    std::string s(512, '\0');
    s[0] = char(0xEB);
    s[1] = 0x3C;
    s[2] = char(0x90);
    isotest::putLE16(s, 11, 512);
    s[13] = 4;
    isotest::putLE16(s, 14, 1);
    s[16] = 2;
    isotest::putLE32(s, 32, sectors);
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

std::string partitionTable(uint32_t first, uint32_t sectors) {
    std::string s(512, '\0');
    s[446 + 4] = 0x06;
    isotest::putLE32(s, 446 + 8, first);
    isotest::putLE32(s, 446 + 12, sectors);
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

std::string pattern(size_t n, char seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 7 % 251);
    return s;
}

// A small image whose boot record points to a catalog past the tree (at block
// 40, or past a larger tree), as an appended partition would hold it, or in
// the system area; the
// catalog and the images go where the test puts them. The tree holds A.TXT
// and, with `bootFile`, a BOOT.BIN whose block fileBlock() tells.
class BootImages : public ::testing::Test {
protected:
    // With `inSystemArea` the catalog lies before the tree, at block 8.
    void build(const std::string& bootFile = "", bool inSystemArea = false) {
        isotest::LayoutOptions options;
        options.extraDescriptors = {bootRecord(0)};
        std::vector<isotest::TreeFile> files = {{"A.TXT;1", "alpha\n", 0}};
        if (!bootFile.empty())
            files.push_back({"BOOT.BIN;1", bootFile, 0});
        isotest::BuiltImage built = isotest::buildImage(files, {}, options);
        image_ = built.image;
        fileBlock_ = bootFile.empty() ? 0 : built.layout.fileLba.at("BOOT.BIN;1");
        catalogBlock_ = inSystemArea ? 8 : std::max<uint32_t>(40, built.layout.volumeSpaceSize);
        // The boot record is the descriptor after the primary one.
        image_.putBlock(17, bootRecord(catalogBlock_));
    }
    void put(uint32_t block, const std::string& bytes) { image_.putBlock(block, bytes); }
    void catalog(const std::string& entries) {
        put(catalogBlock_, entries + std::string(2048 - entries.size() % 2048, '\0'));
    }
    uint32_t catalogBlock() const { return catalogBlock_; }
    uint32_t fileBlock() const { return fileBlock_; }
    std::string bytesAt(uint64_t block, uint64_t size) const { return image_.bytes().substr(block * 2048, size); }

    std::string iso() {
        image_.writeTo(tmp_.path("image.iso"));
        return tmp_.path("image.iso");
    }
    std::string out() const { return tmp_.path("out"); }
    std::string at(const std::string& name) const { return tmp_.path(name); }
    RunResult run(Input input = Input::File, std::vector<std::string> more = {}) {
        more.push_back("--boot-images=" + out());
        return runOn(input, iso(), more);
    }
    isotest::Image& image() { return image_; }

private:
    TempDir tmp_;
    isotest::Image image_;
    uint32_t fileBlock_ = 0;
    uint32_t catalogBlock_ = 0;
};

// Large contents compared without printing them.
::testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual) {
    if (expected == actual)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return ::testing::AssertionFailure() << expected.size() << " bytes expected, " << actual.size()
                                         << " found; they differ from byte " << at;
}

// Every size rule, each platform's name, and the catalog itself, from a file
// and from a pipe: the images are read in block order, the lines come in
// catalog order.
TEST_F(BootImages, EachRuleGivesTheImageItsSize) {
    build(pattern(3000, 'f'));
    const std::string efi = fatBootSector(16) + pattern(16 * 512 - 512, 'e');
    const std::string disk = partitionTable(1, 9) + pattern(9 * 512, 'd');
    catalog(validationEntry(0) + bootEntry(0, 4, 60) +         // BIOS, no file: 4 sectors
            sectionHeader(false, 0xEF, 2) + bootEntry(0, 1, 50) +  // EFI: its FAT's 16 sectors
            bootEntry(0, 1, fileBlock()) +                          // EFI at the tree's file: its blocks
            sectionHeader(false, 1, 1) + bootEntry(4, 1, 70) +      // PowerPC hard disk: its partition's end
            sectionHeader(false, 2, 1) + bootEntry(1, 1, 80) +      // Mac 1.2M floppy
            sectionHeader(true, 0x42, 1) + bootEntry(0, 2, 1000));  // platform 66, 2 sectors
    put(50, efi);
    put(60, pattern(4096, 'b'));
    put(70, disk);
    put(80, pattern(1228800, 'p'));
    put(1000, pattern(2048, 'z'));
    const std::string lines = "boot-1-bios.img  block 60  size 2048\n"
                              "boot-2-efi.img  block 50  size 8192\n"
                              "boot-3-efi.img  block " + std::to_string(fileBlock()) + "  size 4096\n"
                              "boot-4-ppc.img  block 70  size 5120\n"
                              "boot-5-mac.img  block 80  size 1228800\n"
                              "boot-6-66.img  block 1000  size 1024\n";
    const std::map<std::string, std::string> expected = {
        {"catalog.img", bytesAt(catalogBlock(), 2048)},          {"boot-1-bios.img", bytesAt(60, 2048)},
        {"boot-2-efi.img", efi.substr(0, 8192)},          {"boot-3-efi.img", bytesAt(fileBlock(), 4096)},
        {"boot-4-ppc.img", disk.substr(0, 5120)},         {"boot-5-mac.img", bytesAt(80, 1228800)},
        {"boot-6-66.img", bytesAt(1000, 1024)}};
    for (Input input : {Input::File, Input::Pipe}) {
        SCOPED_TRACE(nameOf(input));
        fs::remove_all(out());
        const RunResult r = run(input);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ(lines, r.out);
        EXPECT_TRUE(expected == filesIn(out())) << "the files differ";
    }
}

// The lines follow the reports and come before the extraction's; from a pipe
// the extraction still reaches the files that lie before the boot images.
TEST_F(BootImages, TheReportsComeFirstAndTheExtractionLast) {
    // Larger than the input's look-ahead, so that the boot image pass reads
    // the pipe past what the directories left in it, with nothing after it.
    const std::string boot = pattern((1 << 20) + 1000, 'f');
    build(boot, true);
    catalog(validationEntry(0) + bootEntry(0, 4, fileBlock()));
    const RunResult reference = isotest::runTool({"-f", iso(), "-p"});
    ASSERT_EQ(0, reference.status) << reference.err;
    const std::string line = "boot-1-bios.img  block " + std::to_string(fileBlock()) + "  size 1050624\n";
    for (Input input : {Input::File, Input::Pipe}) {
        SCOPED_TRACE(nameOf(input));
        fs::remove_all(out());
        fs::remove_all(at("x"));
        const RunResult r = run(input, {"-x", "-o", at("x"), "-p"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(reference.out + line + "/A.TXT\n/BOOT.BIN\n", r.out);
        EXPECT_EQ("alpha\n", isotest::readFile(at("x/A.TXT")));
        EXPECT_TRUE(sameBytes(boot, isotest::readFile(at("x/BOOT.BIN"))));
        EXPECT_TRUE(sameBytes(bytesAt(fileBlock(), 1050624), isotest::readFile(out() + "/boot-1-bios.img")));
    }
}

// What a pipe keeps for the extraction after the boot images is bounded by
// --pipe-keep; without -x nothing is kept for later, and the bound is not met.
TEST_F(BootImages, FromAPipeWhatIsKeptForTheExtractionIsBounded) {
    build(pattern(1 << 20, 'f'), true);
    catalog(validationEntry(0) + bootEntry(0, 4, fileBlock()));
    const std::string line = "boot-1-bios.img  block " + std::to_string(fileBlock()) + "  size 1048576\n";
    RunResult r = run(Input::Pipe, {"--pipe-keep=200K"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(line, r.out);

    fs::remove_all(out());
    r = run(Input::Pipe, {"--pipe-keep=200K", "-x", "-o", at("x")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("The image's metadata lies more than 204800 bytes into it, more than a pipe may keep: raise the bound "
              "with --pipe-keep=SIZE, or read the image with -f, which needs no keep\n",
              r.err);
    EXPECT_FALSE(fs::exists(at("x")));
}

// A catalog whose entries go on past its first block is written whole; one
// that goes on past 16 blocks is cut there, with a message.
TEST_F(BootImages, TheCatalogTakesTheBlocksItsEntriesNeed) {
    struct Case {
        uint16_t entries;
        size_t catalogSize;
        std::string err;
    };
    const std::vector<Case> cases = {
        {61, 2048, ""},
        {62, 4096, ""},
        {200, 8192, ""},
        {1100, 16 * 2048,
         "The boot catalog at block 40 goes on past 16 blocks: the entries after them are left out\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        build();
        std::string entries = validationEntry(0) + bootEntry(0, 0, 0) + sectionHeader(true, 0, c.entries);
        for (uint16_t i = 0; i < c.entries; ++i)
            entries += bootEntry(0, 1, 100 + i);
        catalog(entries);
        put(100, pattern(size_t(c.entries) * 2048, 'c'));
        fs::remove_all(out());
        const RunResult r = run();
        EXPECT_EQ(c.err.empty() ? 0 : 1, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_TRUE(sameBytes(bytesAt(catalogBlock(), c.catalogSize), isotest::readFile(out() + "/catalog.img")));
        const size_t written = std::min<size_t>(c.entries, (c.catalogSize - 96) / 32);
        EXPECT_EQ(written + 2, filesIn(out()).size());
        EXPECT_EQ(bytesAt(100, 512), isotest::readFile(out() + "/boot-2-bios.img"));
    }
}

// No run writes more than the image holds: an image that starts inside
// another's data is not written, and the same data named twice becomes one
// file under two names.
TEST_F(BootImages, OverlappingImagesAreRefusedAndRepeatedOnesLinked) {
    build();
    catalog(validationEntry(0) + bootEntry(0, 8, 60) +                   // 4096 bytes at 60
            sectionHeader(true, 0xEF, 4) + bootEntry(0, 8, 60) +          // the same: linked
            bootEntry(0, 4, 61) +                                         // inside it: refused
            bootEntry(0, 2, 60) +                                         // the same start, shorter: refused
            bootEntry(0, 0, 60));                                         // no data: an empty file
    put(60, pattern(8192, 'o'));
    for (Input input : {Input::File, Input::Pipe}) {
        SCOPED_TRACE(nameOf(input));
        fs::remove_all(out());
        const RunResult r = run(input);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Not written, its data overlaps that of " + out() + "/boot-1-bios.img: " + out() +
                      "/boot-4-efi.img\n"
                      "Not written, its data overlaps that of " + out() + "/boot-1-bios.img: " + out() +
                      "/boot-3-efi.img\n",
                  r.err);
        EXPECT_EQ("boot-1-bios.img  block 60  size 4096\n"
                  "boot-2-efi.img  block 60  size 4096\n"
                  "boot-5-efi.img  block 60  size 0\n",
                  r.out);
        const std::map<std::string, std::string> expected = {{"catalog.img", bytesAt(catalogBlock(), 2048)},
                                                             {"boot-1-bios.img", bytesAt(60, 4096)},
                                                             {"boot-2-efi.img", bytesAt(60, 4096)},
                                                             {"boot-5-efi.img", ""}};
        EXPECT_EQ(expected, filesIn(out()));
        struct stat first {}, second {};
        ASSERT_EQ(0, ::stat((out() + "/boot-1-bios.img").c_str(), &first));
        ASSERT_EQ(0, ::stat((out() + "/boot-2-efi.img").c_str(), &second));
        EXPECT_EQ(first.st_ino, second.st_ino);
    }
}

// Sizes come from the image's bytes; none takes the run past the image's end.
// An image cut short keeps what arrived, and the run ends with a message
// after the lines of the images written before it.
TEST_F(BootImages, AnImageThatEndsEarlyKeepsWhatArrivedAndEndsTheRun) {
    build();
    catalog(validationEntry(0) + bootEntry(0, 4, 50) + sectionHeader(true, 0xEF, 1) + bootEntry(0, 1, 60));
    put(50, pattern(2048, 'b'));
    put(60, fatBootSector(0xFFFFFFFF) + pattern(5000, 'e'));  // claims 2 TiB
    for (Input input : {Input::File, Input::Pipe}) {
        SCOPED_TRACE(nameOf(input));
        fs::remove_all(out());
        const RunResult r = run(input);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("The image ends inside the boot image boot-2-efi.img (block 60, 2199023255040 bytes)\n", r.err);
        EXPECT_EQ("boot-1-bios.img  block 50  size 2048\n", r.out);
        EXPECT_TRUE(sameBytes(image().bytes().substr(60 * 2048), isotest::readFile(out() + "/boot-2-efi.img")));
    }
}

// An entry that points past the image's end names no data: it is refused,
// no file is made for it, and the other images and the extraction go on.
TEST_F(BootImages, AnImagePastTheEndIsRefusedAndTheRunGoesOn) {
    build();
    catalog(validationEntry(0) + bootEntry(0, 4, 50) + sectionHeader(false, 0xEF, 1) + bootEntry(0, 1, 4294967280u) +
            sectionHeader(true, 0xEF, 1) + bootEntry(0, 0, 4000000000u));
    put(50, pattern(2048, 'b'));
    for (Input input : {Input::File, Input::Pipe}) {
        SCOPED_TRACE(nameOf(input));
        fs::remove_all(out());
        fs::remove_all(at("x"));
        const RunResult r = run(input, {"-x", "-o", at("x")});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Not written, it lies beyond the end of the image: " + out() + "/boot-3-efi.img (block 4000000000)\n"
                  "Not written, it lies beyond the end of the image: " + out() + "/boot-2-efi.img (block 4294967280)\n",
                  r.err);
        EXPECT_FALSE(fs::exists(out() + "/boot-3-efi.img"));
        EXPECT_EQ("boot-1-bios.img  block 50  size 2048\n/A.TXT\n", r.out);
        EXPECT_FALSE(fs::exists(out() + "/boot-2-efi.img"));
        EXPECT_EQ(bytesAt(50, 2048), isotest::readFile(out() + "/boot-1-bios.img"));
        EXPECT_EQ("alpha\n", isotest::readFile(at("x/A.TXT")));
    }
}

// What ends the pass before any image, and what leaves the directory unmade.
TEST_F(BootImages, NoBootRecordOrABrokenCatalogIsAMessage) {
    struct Case {
        const char* what;
        std::string catalog;  // "" leaves no boot record
        bool cut;             // the image ends before the catalog
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no boot record", "", false, "The image has no El Torito boot record, so it has no boot images\n"},
        {"wrong key bytes", validationEntry(0).substr(0, 30) + "\x55\x55" + bootEntry(0, 4, 50), false,
         "The boot catalog's validation entry does not end with the key bytes 55 AA (the boot catalog at block "
         "40)\n"},
        {"no catalog", validationEntry(0) + bootEntry(0, 4, 50), true,
         "The image ends before the boot catalog at block 40\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        isotest::LayoutOptions options;
        if (!c.catalog.empty())
            options.extraDescriptors = {bootRecord(40)};
        isotest::Image img = isotest::buildImage({{"A.TXT;1", "alpha\n", 0}}, {}, options).image;
        if (!c.cut) {
            img.putBlock(40, c.catalog + std::string(2048 - c.catalog.size(), '\0'));
            img.putBlock(50, pattern(2048, 'b'));
        }
        TempDir tmp;
        img.writeTo(tmp.path("image.iso"));
        const RunResult r = isotest::runTool({"-f", tmp.path("image.iso"), "--boot-images=" + tmp.path("out")});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out);
        EXPECT_FALSE(fs::exists(tmp.path("out")));
    }
}

// Whatever stands at a name is replaced, never written through; a directory
// of that name stays and is named.
TEST_F(BootImages, NamesInTheDirectoryAreReplacedNeverWrittenThrough) {
    build();
    catalog(validationEntry(0) + bootEntry(0, 4, 50) + sectionHeader(true, 0xEF, 2) + bootEntry(0, 4, 51) +
            bootEntry(0, 4, 52));
    put(50, pattern(2048, '1'));
    put(51, pattern(2048, '2'));
    put(52, pattern(2048, '3'));
    isotest::writeFile(at("outside"), "outside\n");
    fs::create_directory(out());
    fs::create_symlink(at("outside"), out() + "/boot-1-bios.img");
    ASSERT_EQ(0, ::link(at("outside").c_str(), (out() + "/catalog.img").c_str()));
    ASSERT_EQ(0, ::mkfifo((out() + "/boot-2-efi.img").c_str(), 0644));
    fs::create_directory(out() + "/boot-3-efi.img");
    isotest::writeFile(out() + "/boot-3-efi.img/keep", "keep\n");
    const RunResult r = run();
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Cannot create " + out() + "/boot-3-efi.img: Is a directory\n", r.err);
    EXPECT_EQ("boot-1-bios.img  block 50  size 2048\nboot-2-efi.img  block 51  size 2048\n", r.out);
    EXPECT_EQ("outside\n", isotest::readFile(at("outside")));
    const std::map<std::string, std::string> expected = {{"catalog.img", bytesAt(catalogBlock(), 2048)},
                                                         {"boot-1-bios.img", bytesAt(50, 2048)},
                                                         {"boot-2-efi.img", bytesAt(51, 2048)},
                                                         {"boot-3-efi.img/", ""},
                                                         {"boot-3-efi.img/keep", "keep\n"}};
    EXPECT_EQ(expected, filesIn(out()));
}

TEST_F(BootImages, TheDirectoryIsMadeWhenMissingAndMustBeOne) {
    build();
    catalog(validationEntry(0) + bootEntry(0, 4, 50));
    put(50, pattern(2048, 'b'));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    RunResult r = run();
    ASSERT_EQ(0, r.status) << r.err;
    struct stat st {};
    ASSERT_EQ(0, ::stat(out().c_str(), &st));
    EXPECT_EQ(0755u & ~mask, st.st_mode & 0777u);

    fs::remove_all(out());
    isotest::writeFile(out(), "plain\n");
    r = run();
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Cannot create directory\n" + out() + ": Not a directory\n", r.err);
    EXPECT_EQ("", r.out);

    r = runOn(Input::File, iso(), {"--boot-images=" + at("missing/out")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Cannot create directory\n" + at("missing/out") + ": No such file or directory\n", r.err);
}

// ---------------------------------------------------------------- images real tools made

// What `xorriso -osirrox on -indev ISO -extract_boot_images DIR/` writes,
// under this tool's names: eltorito_img<N>_<platform>.img is boot-N-*.img,
// eltorito_catalog.img is catalog.img. Its other files (the system area) are
// not boot images.
std::map<std::string, std::string> xorrisoExtraction(const std::string& iso, const std::string& dir,
                                                     const std::map<std::string, std::string>& ours) {
    const RunResult r =
        isotest::runCommand({"xorriso", "-osirrox", "on", "-indev", iso, "-extract_boot_images", dir + "/"});
    EXPECT_EQ(0, r.status) << r.err;
    std::map<std::string, std::string> renamed;
    for (const auto& [name, content] : filesIn(dir)) {
        if (name == "eltorito_catalog.img") {
            renamed["catalog.img"] = content;
            continue;
        }
        if (name.rfind("eltorito_img", 0) != 0)
            continue;
        const std::string number = name.substr(12, name.find('_', 12) - 12);
        std::string mapped = "boot-" + number + "-?";
        for (const auto& [ourName, ignored] : ours)
            if (ourName.rfind("boot-" + number + "-", 0) == 0)
                mapped = ourName;
        renamed[mapped] = content;
    }
    return renamed;
}

// The load blocks in catalog order from `xorriso -report_el_torito plain`.
std::vector<std::string> xorrisoBlocks(const std::string& iso) {
    const RunResult r = isotest::runCommand({"xorriso", "-indev", iso, "-report_el_torito", "plain"});
    std::vector<std::string> blocks;
    for (const std::string& line : isotest::splitLines(r.out))
        if (line.rfind("El Torito boot img :", 0) == 0)
            blocks.push_back(line.substr(line.find_last_of(' ') + 1));
    return blocks;
}

using SourceFiles = std::vector<std::pair<std::string, std::string>>;  // name, content

struct RealCase {
    const char* what;
    const char* tool;  // "" for a Debian package's image
    std::string iso;   // the package's image
    SourceFiles (*files)();  // for a tool, built when the case runs: some are megabytes
    std::vector<std::string> args;
    std::vector<std::string> platforms;  // the name part of each image in catalog order
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.what; }

class BootImagesReal : public ::testing::TestWithParam<RealCase> {};

// A FAT file system that mkfs.vfat makes, or "" without dosfstools.
std::string realFat(const TempDir& tmp) {
    const std::string mkfs = isotest::haveTool("mkfs.vfat") ? "mkfs.vfat" : "/usr/sbin/mkfs.vfat";
    const RunResult r = isotest::runCommand({mkfs, "-C", tmp.path("efi.img"), "2880"});
    if (r.status != 0)
        return "";
    return isotest::readFile(tmp.path("efi.img"));
}

TEST_P(BootImagesReal, EqualWhatXorrisoExtractsFromAFileAndFromAPipe) {
    const RealCase& c = GetParam();
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    std::string iso = c.iso;
    if (*c.tool == 0) {
        if (!fs::exists(iso))
            SKIP_FOR_MISSING(iso << " is not installed");
    } else {
        REQUIRE_TOOL(c.tool);
        for (const auto& [name, content] : c.files()) {
            std::string bytes = content;
            if (content == "FAT") {
                bytes = realFat(tmp);
                if (bytes.empty())
                    SKIP_FOR_MISSING("mkfs.vfat (dosfstools) is not installed");
            }
            isotest::writeFile(tmp.path("src/" + name), bytes);
        }
        iso = tmp.path("boot.iso");
        ASSERT_EQ("", std::string(c.tool) == "genisoimage" ? isotest::makeGenisoImage(tmp.path("src"), iso, c.args)
                                                           : isotest::makeXorrisoImage(tmp.path("src"), iso, c.args));
    }
    const std::vector<std::string> blocks = xorrisoBlocks(iso);
    ASSERT_EQ(c.platforms.size(), blocks.size());
    std::map<std::string, std::string> fromXorriso;
    for (Input input : {Input::File, Input::Pipe}) {
        SCOPED_TRACE(nameOf(input));
        const std::string out = tmp.path(std::string("ours-") + nameOf(input));
        const RunResult r = runOn(input, iso, {"--boot-images=" + out});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        const std::map<std::string, std::string> ours = filesIn(out);
        if (fromXorriso.empty())
            fromXorriso = xorrisoExtraction(iso, tmp.path("xorriso"), ours);
        EXPECT_EQ(fromXorriso.size(), c.platforms.size() + 1);
        EXPECT_TRUE(fromXorriso == ours) << "the files differ";
        std::string lines;
        for (size_t i = 0; i < c.platforms.size(); ++i) {
            const std::string name = "boot-" + std::to_string(i + 1) + "-" + c.platforms[i] + ".img";
            lines += name + "  block " + blocks[i] + "  size " + std::to_string(fromXorriso[name].size()) + "\n";
        }
        EXPECT_EQ(lines, r.out);
    }
}

std::string withPartitionTable(uint32_t sectors) {
    std::string disk = partitionTable(63, sectors - 63) + pattern((sectors - 1) * 512, 'h');
    return disk;
}

// A disk whose one partition ends `unused` sectors before the file does:
// xorriso writes the whole file, so the partition's end is not the size.
std::string withRoomAfterItsPartition(uint32_t sectors, uint32_t unused) {
    return partitionTable(63, sectors - unused - 63) + pattern((sectors - 1) * 512, 'h');
}

INSTANTIATE_TEST_SUITE_P(
    Images, BootImagesReal,
    ::testing::Values(
        RealCase{"grub rescue", "", "/usr/lib/grub-rescue/grub-rescue-cdrom.iso", nullptr, {}, {"bios"}},
        RealCase{"ipxe", "", "/usr/lib/ipxe/ipxe.iso", nullptr, {}, {"bios", "efi"}},
        RealCase{"memtest86+ ia32", "", "/usr/lib/memtest86+/memtest86+ia32.iso", nullptr, {}, {"bios", "efi"}},
        RealCase{"memtest86+ x64", "", "/usr/lib/memtest86+/memtest86+x64.iso", nullptr, {}, {"bios", "efi"}},
        RealCase{"xorriso BIOS and a FAT for EFI",
                 "xorriso",
                 "",
                 [] { return SourceFiles{{"boot.img", pattern(2048, 'b')}, {"efi.img", "FAT"}, {"README", "readme\n"}}; },
                 {"-b", "boot.img", "-no-emul-boot", "-boot-load-size", "4", "-eltorito-alt-boot", "-e", "efi.img",
                  "-no-emul-boot"},
                 {"bios", "efi"}},
        RealCase{"xorriso files whose last block they fill in part",
                 "xorriso",
                 "",
                 [] {
                     return SourceFiles{{"boot.img", pattern(3000, 'b')},
                                        {"efi.img", fatBootSector(64) + pattern(70000, 'e')}};
                 },
                 {"-b", "boot.img", "-no-emul-boot", "-boot-load-size", "4", "-eltorito-alt-boot", "-e", "efi.img",
                  "-no-emul-boot"},
                 {"bios", "efi"}},
        RealCase{"xorriso hard disk",
                 "xorriso",
                 "",
                 [] { return SourceFiles{{"hd.img", withPartitionTable(192)}}; },
                 {"-b", "hd.img", "-hard-disk-boot"},
                 {"bios"}},
        RealCase{"xorriso hard disk whose partition ends before the file",
                 "xorriso",
                 "",
                 [] { return SourceFiles{{"hd.img", withRoomAfterItsPartition(400, 150)}, {"README", "readme\n"}}; },
                 {"-b", "hd.img", "-hard-disk-boot"},
                 {"bios"}},
        RealCase{"genisoimage 1.44M floppy",
                 "genisoimage",
                 "",
                 [] { return SourceFiles{{"floppy.img", pattern(1474560, 'f')}, {"README", "readme\n"}}; },
                 {"-b", "floppy.img"},
                 {"bios"}}));

}  // namespace
