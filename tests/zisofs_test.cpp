// zisofs and zisofs2 files: images that xorriso compresses, in every block size and
// both entry kinds, extracted decoded from a file and a pipe, on one thread and on
// several, to standard output, and reported with their decoded sizes; crafted files
// whose compressed data is broken in each way the decoder names, or stored in a form it
// does not decode, which are refused while the others are extracted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "craftedimage.h"
#include "isobuilder.h"
#include "suspbuilder.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace isotest;

using Args = std::vector<std::string>;

// Text that compresses well, cut to n bytes.
std::string text(size_t n) {
    std::string s;
    for (int line = 0; s.size() < n; ++line)
        s += "line " + std::to_string(line) + " of a file that compresses\n";
    return s.substr(0, n);
}

// Bytes that do not compress.
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 16);
    }
    return s;
}

struct Stat {
    ino_t inode = 0;
    off_t size = 0;
    blkcnt_t blocks = 0;
};

Stat statOf(const std::string& path) {
    struct stat st;
    Stat s;
    if (::stat(path.c_str(), &st) == 0) {
        s.inode = st.st_ino;
        s.size = st.st_size;
        s.blocks = st.st_blocks;
    }
    return s;
}

// ---------------------------------------------------------------- xorriso's images

// How xorriso compresses the tree: its -zisofs settings, the entry it writes and the
// block size the files get.
struct Flavour {
    const char* label;
    const char* settings;
    const char* entry;
    const char* encoding;
    const char* algorithm;
    uint64_t blockSize;
};

const Flavour FLAVOURS[] = {
    {"zisofs 32k", "block_size=32k", "ZF", "zisofs", "pz", 32768},
    {"zisofs 64k", "block_size=64k", "ZF", "zisofs", "pz", 65536},
    {"zisofs 128k", "block_size=128k", "ZF", "zisofs", "pz", 131072},
    {"zisofs2 128k", "version_2=on", "ZF", "zisofs2", "PZ", 131072},
    {"zisofs2 Z2 1m", "version_2=on:susp_z2=on:block_size_v2=1m", "Z2", "zisofs2", "PZ", 1048576},
};

// One source tree for every image: files that compress across several blocks and
// exactly one, zeros, zeros between data, bytes that do not compress (xorriso leaves
// them plain), an empty file, and a hard link of a compressed file.
class XorrisoZisofs : public ::testing::TestWithParam<Flavour> {
protected:
    static void writeSource(const std::string& src) {
        writeFile(src + "/text", text(468894));
        writeFile(src + "/block", text(131072));
        writeFile(src + "/zeros", std::string(300000, '\0'));
        writeFile(src + "/mixed", noise(40000, 7) + std::string(2200000, '\0') + text(90000));
        writeFile(src + "/noise", noise(108894, 3));
        writeFile(src + "/empty", "");
        writeFile(src + "/sub/small", text(5000));
        fs::create_hard_link(src + "/text", src + "/sub/link");
    }

    // The flavour's image and the tree it is made from, made once for all cases.
    void SetUp() override {
        REQUIRE_TOOL("xorriso");
        const Flavour& f = GetParam();
        const SharedDir shared = sharedDirectory(f.settings, [&](const std::string& dir) {
            writeSource(dir + "/src");
            const RunResult made = runCommand({"xorriso", "-outdev", dir + "/image.iso", "-zisofs", f.settings, "-map",
                                               dir + "/src", "/", "-set_filter_r", "--zisofs", "/", "--"});
            return made.status == 0 ? std::string() : "xorriso: " + made.err;
        });
        ASSERT_EQ("", shared.failure);
        shared_ = shared.path;
    }

    std::string source() const { return shared_ + "/src"; }
    std::string image() const { return shared_ + "/image.iso"; }

    std::string shared_;
    TempDir tmp_;
};

// The tree comes out as the source holds it, from a file and from a pipe, on one
// thread and on four; zeros are holes, and the hard link stays one.
TEST_P(XorrisoZisofs, ExtractionGivesTheSourceTree) {
    const std::string iso = image();
    const auto expected = readTree(source());
    for (bool piped : {false, true})
        for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
            const std::string out = tmp_.path(std::string(piped ? "pipe" : "file") + jobs);
            const Args args = piped ? Args{"-s", "-x", "-o", out, "--names=auto", jobs}
                                    : Args{"-f", iso, "-x", "-o", out, "--names=auto", jobs};
            const RunResult r = runTool(args, piped ? StdinSource::pipe(iso) : StdinSource{});
            const std::string how = std::string(piped ? "pipe " : "file ") + jobs;
            EXPECT_EQ(0, r.status) << how << ": " << r.err;
            EXPECT_EQ("", r.err) << how;
            EXPECT_TRUE(expected == readTree(out)) << how;
            EXPECT_EQ(statOf(out + "/text").inode, statOf(out + "/sub/link").inode) << how;
            EXPECT_EQ(0, statOf(out + "/zeros").blocks) << how;
            // The 2.2 MB of zeros take no space: only the blocks that hold data do.
            EXPECT_LE(uint64_t(statOf(out + "/mixed").blocks) * 512, 130000 + 2 * GetParam().blockSize + 65536)
                << how;
        }
    const std::string out = tmp_.path("rockridge");
    const RunResult r = runTool({"-f", iso, "-x", "-o", out, "--names=rockridge"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(expected == readTree(out));
}

// The image really holds compressed files, and the reports give their decoded sizes.
TEST_P(XorrisoZisofs, ReportsGiveTheDecodedSize) {
    const Flavour& f = GetParam();
    const std::string iso = image();
    const RunResult json = runTool({"-f", iso, "--json"});
    ASSERT_EQ(0, json.status) << json.err;
    const std::string mark = std::string("\"compression\":{\"entry\":\"") + f.entry + "\",\"encoding\":\"" +
                             f.encoding + "\",\"algorithm\":\"" + f.algorithm +
                             "\",\"block_size\":" + std::to_string(f.blockSize) + ",\"size\":468894,\"stored_size\":";
    EXPECT_NE(std::string::npos, json.out.find(mark)) << json.out.substr(0, 2000);
    // The file xorriso left plain has no compression.
    EXPECT_EQ(std::string::npos, json.out.find("\"size\":108894,\"stored_size\""));
    const RunResult files = runTool({"-f", iso, "--files", "-v", "--names=auto"});
    ASSERT_EQ(0, files.status) << files.err;
    EXPECT_NE(std::string::npos, files.out.find(" 468894 ")) << files.out;
    EXPECT_NE(std::string::npos, files.out.find(" 2330000 ")) << files.out;
    EXPECT_NE(std::string::npos, files.out.find(" 300000 ")) << files.out;
}

// Standard output has no holes: the zeros are written, and the chosen files follow
// one another, hard links once.
TEST_P(XorrisoZisofs, ToStdoutGivesTheDecodedBytes) {
    const std::string iso = image();
    for (bool piped : {false, true}) {
        Args args = piped ? Args{"-s"} : Args{"-f", iso};
        for (const char* a : {"-x", "--to-stdout", "--names=auto", "--include=zeros", "--include=text"})
            args.push_back(a);
        const RunResult r = runTool(args, piped ? StdinSource::pipe(iso) : StdinSource{});
        EXPECT_EQ(0, r.status) << r.err;
        const std::string text = readFile(source() + "/text");
        const std::string zeros = readFile(source() + "/zeros");
        EXPECT_TRUE(r.out == text + zeros || r.out == zeros + text) << r.out.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, XorrisoZisofs, ::testing::ValuesIn(FLAVOURS),
                         [](const ::testing::TestParamInfo<Flavour>& info) { return testNameOf(info.param.label); });

// Without long options the names are ISO names and the bytes those of the extent, as
// they always were: the compressed bytes, header first.
TEST(XorrisoZisofsPlain, WithoutLongOptionsTheExtentIsWritten) {
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    writeFile(tmp.path("src/text"), text(200000));
    const std::string iso = tmp.path("z.iso");
    const RunResult made = runCommand(
        {"xorriso", "-outdev", iso, "-map", tmp.path("src"), "/", "-set_filter_r", "--zisofs", "/", "--"});
    ASSERT_EQ(0, made.status) << made.err;
    const RunResult r = runTool({"-f", iso, "-x", "-o", tmp.path("out")});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string stored = readFile(tmp.path("out/TEXT."));
    EXPECT_LT(stored.size(), 200000u);
    EXPECT_EQ(std::string("\x37\xE4\x53\x96\xC9\xDB\xD6\x07", 8), stored.substr(0, 8));
}

// The Joliet tree names the same data: where Rock Ridge marks it as compressed,
// --names=joliet decodes it too.
TEST(XorrisoZisofsJoliet, JolietNamesDecodeWhatRockRidgeMarks) {
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    writeFile(tmp.path("src/text"), text(300000));
    writeFile(tmp.path("src/Mixed Case/zeros"), std::string(100000, '\0'));
    const std::string iso = tmp.path("j.iso");
    const RunResult made = runCommand({"xorriso", "-outdev", iso, "-joliet", "on", "-map", tmp.path("src"), "/",
                                       "-set_filter_r", "--zisofs", "/", "--"});
    ASSERT_EQ(0, made.status) << made.err;
    for (bool piped : {false, true}) {
        const std::string out = tmp.path(piped ? "pipe" : "file");
        const Args args = piped ? Args{"-s", "-x", "-o", out, "--names=joliet"}
                                : Args{"-f", iso, "-x", "-o", out, "--names=joliet"};
        const RunResult r = runTool(args, piped ? StdinSource::pipe(iso) : StdinSource{});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(readTree(tmp.path("src")) == readTree(out)) << (piped ? "pipe" : "file");
    }
    const RunResult files = runTool({"-f", iso, "--files", "-v", "--names=joliet"});
    EXPECT_NE(std::string::npos, files.out.find(" 300000 ")) << files.out;
}

// A boot image that is a compressed file is written decoded under Rock Ridge names
// (from a file and from a pipe, before the extraction); without long names the
// blocks the catalog names are written as before.
TEST(XorrisoZisofsBoot, CompressedBootImageIsWrittenDecoded) {
    REQUIRE_TOOL("xorriso");
    TempDir tmp;
    const std::string boot = text(36864);
    writeFile(tmp.path("src/boot/boot.img"), boot);
    const std::string iso = tmp.path("b.iso");
    const RunResult made = runCommand({"xorriso", "-outdev", iso, "-map", tmp.path("src"), "/", "-set_filter_r",
                                       "--zisofs", "/", "--", "-boot_image", "any", "bin_path=/boot/boot.img",
                                       "-boot_image", "any", "emul_type=no_emulation"});
    ASSERT_EQ(0, made.status) << made.err;
    for (bool piped : {false, true}) {
        const std::string dir = tmp.path(piped ? "pipe" : "file");
        const Args args = piped ? Args{"-s", "--boot-images=" + dir, "--names=auto", "-x", "-o", dir + "/x"}
                                : Args{"-f", iso, "--boot-images=" + dir, "--names=auto"};
        const RunResult r = runTool(args, piped ? StdinSource::pipe(iso) : StdinSource{});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("boot-1-bios.img  block ")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("  size 36864\n")) << r.out;
        EXPECT_TRUE(boot == readFile(dir + "/boot-1-bios.img")) << (piped ? "pipe" : "file");
    }
    const RunResult plain = runTool({"-f", iso, "--boot-images=" + tmp.path("plain")});
    EXPECT_EQ(0, plain.status) << plain.err;
    EXPECT_EQ(std::string("\x37\xE4\x53\x96\xC9\xDB\xD6\x07", 8),
              readFile(tmp.path("plain/boot-1-bios.img")).substr(0, 8));
}

// ---------------------------------------------------------------- crafted files

const uint32_t DIRECTORY_MODE = 040755;
const uint32_t FILE_MODE = 0100644;

std::string deflated(const std::string& data) {
    uLongf length = compressBound(uLong(data.size()));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(data.data()),
              uLong(data.size()), 6);
    out.resize(length);
    return out;
}

std::string le32(uint32_t v) {
    std::string s;
    putLE32(s, 0, v);
    return s;
}

std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

std::string both32(uint32_t v) {
    std::string s;
    putBoth32(s, 0, v);
    return s;
}

// A compressed file as the formats lay it out: header, pointers, blocks. A block
// given as "" is an empty range, a block of zeros.
struct Zisofs {
    bool second = false;
    uint64_t size = 0;
    uint8_t log2 = 15;
    std::vector<std::string> blocks;
    uint8_t algorithm = 1;  // zisofs2's header
    uint8_t quads = 0;      // header size / 4; 0 for the format's own

    uint8_t headerQuads() const { return quads != 0 ? quads : second ? 6 : 4; }

    std::string header() const {
        if (!second)
            return std::string("\x37\xE4\x53\x96\xC9\xDB\xD6\x07", 8) + le32(uint32_t(size)) +
                   char(headerQuads()) + char(log2) + std::string(2, '\0') +
                   std::string(size_t(headerQuads()) * 4 - 16, '\0');
        return std::string("\xEF\x22\x55\xA1\xBC\x1B\x95\xA0", 8) + '\0' + char(headerQuads()) + char(algorithm) +
               char(log2) + le64(size) + std::string(4, '\0') + std::string(size_t(headerQuads()) * 4 - 24, '\0');
    }

    // Pointers that follow the blocks, unless `pointers` says otherwise.
    std::vector<uint64_t> pointers() const {
        std::vector<uint64_t> p;
        uint64_t at = header().size() + (blocks.size() + 1) * (second ? 8 : 4);
        p.push_back(at);
        for (const std::string& b : blocks)
            p.push_back(at += b.size());
        return p;
    }

    std::string bytes(const std::vector<uint64_t>& table) const {
        std::string s = header();
        for (uint64_t p : table)
            s += second ? le64(p) : le32(uint32_t(p));
        for (const std::string& b : blocks)
            s += b;
        return s;
    }
    std::string bytes() const { return bytes(pointers()); }

    // The entry that marks the file.
    std::string entry(const std::string& signature = "ZF", const std::string& algorithmText = "") const {
        const std::string alg = !algorithmText.empty() ? algorithmText : second ? "PZ" : "pz";
        const std::string head = alg + char(headerQuads()) + char(log2);
        if (!second)
            return suspEntry(signature, head + both32(uint32_t(size)), -1, 1);
        return suspEntry(signature, head + le64(size), -1, 2);
    }
};

CraftedRecord file(const std::string& ident, const std::string& name, const std::string& content,
                   const std::string& more = "") {
    CraftedRecord r;
    r.ident = ident;
    r.systemUse = nmEntry(0, name) + pxEntry(FILE_MODE, 1, 0, 0) + more;
    r.content = content;
    return r;
}

// A root that holds a compressed file "z" after a plain file "good".
CraftedTree treeWith(const std::string& content, const std::string& entry) {
    CraftedTree t;
    CraftedDirectory root;
    root.selfSystemUse = spEntry(0) + pxEntry(DIRECTORY_MODE, 2, 0, 0);
    root.records = {file("GOOD.;1", "good", "plain data\n"), file("Z.;1", "z", content, entry)};
    t.directories = {root};
    return t;
}

class CraftedZisofs : public ::testing::Test {
protected:
    RunResult extract(const CraftedTree& t, bool piped, const Args& more = {}) {
        const std::string iso = tmp_.path("c.iso");
        buildCrafted(t).image.writeTo(iso);
        fs::remove_all(tmp_.path("out"));
        Args args = piped ? Args{"-s"} : Args{"-f", iso};
        for (const char* a : {"-x", "-o", "", "--names=auto"})
            args.push_back(a);
        args[args.size() - 2] = tmp_.path("out");
        args.insert(args.end(), more.begin(), more.end());
        return runTool(args, piped ? StdinSource::pipe(iso) : StdinSource{});
    }
    std::string out(const std::string& name) const { return tmp_.path("out/" + name); }

    TempDir tmp_;
};

// The formats' own files decode: several blocks, a last block shorter than the
// others, blocks of zeros stored as empty ranges or compressed, and sizes of zisofs2
// past 4 GiB, which are holes but for the last block.
TEST_F(CraftedZisofs, WellFormedFilesDecode) {
    const std::string tail = "the last bytes";
    Zisofs one;
    one.size = 32768 * 2 + tail.size();
    one.blocks = {deflated(text(32768)), deflated(std::string(32768, '\0')), deflated(tail)};
    Zisofs holes;
    holes.size = 32768 * 3;
    holes.blocks = {"", "", ""};
    Zisofs huge;
    huge.second = true;
    huge.log2 = 20;
    huge.size = (uint64_t(5) << 30) + tail.size();
    huge.blocks.assign(5120, "");
    huge.blocks.push_back(deflated(tail));
    // More pointers than a decoder keeps in memory: the table goes to a
    // temporary file, and the file is decoded on the reading thread.
    Zisofs long_;
    long_.size = uint64_t(32768) * 9000 + tail.size();
    long_.blocks.assign(9000, "");
    long_.blocks.push_back(deflated(tail));
    struct Case {
        const char* label;
        Zisofs z;
        std::string expectedHead;
    } cases[] = {
        {"blocks of data and of zeros", one, text(32768) + std::string(32768, '\0') + tail},
        {"empty ranges", holes, std::string(32768 * 3, '\0')},
        {"a table of 9,001 pointers", long_, std::string(4096, '\0')},
        {"zisofs2 past 4 GiB", huge, std::string(4096, '\0')},
    };
    for (const Case& c : cases)
        for (bool piped : {false, true}) {
            const RunResult r = extract(treeWith(c.z.bytes(), c.z.entry()), piped, {"--jobs=4"});
            EXPECT_EQ(0, r.status) << c.label << ": " << r.err;
            const Stat s = statOf(out("z"));
            EXPECT_EQ(off_t(c.z.size), s.size) << c.label;
            // Zeros are holes: at most the data blocks take space.
            EXPECT_LT(s.blocks * 512, 200000) << c.label;
            const std::string got = c.z.size < (1 << 20) ? readFile(out("z")) : "";
            if (!got.empty())
                EXPECT_TRUE(got == c.expectedHead) << c.label;
            else {
                const int fd = ::open(out("z").c_str(), O_RDONLY);
                std::string last(tail.size(), '\0');
                EXPECT_EQ(ssize_t(tail.size()), ::pread(fd, &last[0], tail.size(), off_t(c.z.size - tail.size())));
                ::close(fd);
                EXPECT_EQ(tail, last) << c.label;
            }
        }
}

// Each way the data can be broken refuses the file, with its path and the reason, and
// leaves nothing of it; the other file is extracted, and the status is 1.
TEST_F(CraftedZisofs, BrokenDataRefusesTheFile) {
    const std::string block = deflated(text(32768));
    Zisofs good;
    good.size = 32768 + 100;
    good.blocks = {block, deflated(text(100))};
    auto with = [&](auto change) {
        Zisofs z = good;
        change(z);
        return z;
    };
    std::string magic = good.bytes();
    magic[0] ^= 1;
    std::vector<uint64_t> past = good.pointers(), backwards = good.pointers(), inside = good.pointers();
    past.back() = good.bytes().size() + 1;
    std::swap(backwards[1], backwards[2]);
    inside[0] -= 4;
    std::string cut = block.substr(0, block.size() - 6);
    struct Case {
        const char* label;
        std::string content;
        std::string entry;
        const char* reason;
    } cases[] = {
        {"a header without the magic", magic, good.entry(), "its compression header is broken"},
        {"a block size the format does not have", with([](Zisofs& z) { z.log2 = 14; }).bytes(),
         with([](Zisofs& z) { z.log2 = 14; }).entry(), "its compression header is broken"},
        {"a header too short for its fields", good.header().substr(0, 10), good.entry(),
         "its compression header is broken"},
        {"a header whose size is not the entry's", good.bytes(), with([](Zisofs& z) { z.size += 1; }).entry(),
         "its compression header and its Rock Ridge entry give different sizes"},
        {"a pointer past the stored bytes", good.bytes(past), good.entry(),
         "its compressed block pointers lie outside its data or go backwards"},
        {"pointers that go backwards", good.bytes(backwards), good.entry(),
         "its compressed block pointers lie outside its data or go backwards"},
        {"a first block inside the table", good.bytes(inside), good.entry(),
         "its compressed block pointers lie outside its data or go backwards"},
        {"a size whose table the stored bytes cannot hold",
         with([](Zisofs& z) { z.size = 0xFFFFFFFFu; }).header() + std::string(100, '\0'),
         with([](Zisofs& z) { z.size = 0xFFFFFFFFu; }).entry(),
         "its compressed block pointers lie outside its data or go backwards"},
        {"a block that is no zlib stream", with([](Zisofs& z) { z.blocks[0] = "not zlib at all"; }).bytes(),
         good.entry(), "a compressed block is broken"},
        {"a block cut short", with([&](Zisofs& z) { z.blocks[0] = cut; }).bytes(), good.entry(),
         "a compressed block is broken"},
        {"a block that decodes to more than the block size",
         with([](Zisofs& z) { z.blocks[0] = deflated(text(32769)); }).bytes(), good.entry(),
         "a compressed block decodes to more than the block size"},
        {"a block that decodes to less than the block size",
         with([](Zisofs& z) { z.blocks[0] = deflated(text(30000)); }).bytes(), good.entry(),
         "its compressed blocks do not give the size it declares"},
        {"a last block that gives more than the size",
         with([](Zisofs& z) { z.blocks[1] = deflated(text(200)); }).bytes(), good.entry(),
         "its compressed blocks do not give the size it declares"},
        {"a broken block after many, in a file the threads take whole",
         with([&](Zisofs& z) {
             z.size = 32768 * 12;
             z.blocks.assign(12, block);
             z.blocks[9] = "broken";
         }).bytes(),
         with([](Zisofs& z) { z.size = 32768 * 12; }).entry(), "a compressed block is broken"},
        {"a zisofs2 header naming xz",
         with([](Zisofs& z) {
             z.second = true;
             z.algorithm = 2;
         }).bytes(),
         with([](Zisofs& z) { z.second = true; }).entry(), "its data is compressed in a way this tool does not decode"},
    };
    for (const Case& c : cases)
        for (bool piped : {false, true})
            for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
                const RunResult r = extract(treeWith(c.content, c.entry), piped, {jobs});
                EXPECT_EQ(1, r.status) << c.label << " " << jobs;
                EXPECT_EQ(std::string("Not extracted, its data cannot be decoded: /z: ") + c.reason + "\n", r.err)
                    << c.label << " " << jobs;
                EXPECT_EQ("/good\n/z\n", r.out) << c.label << " " << jobs;
                EXPECT_EQ("plain data\n", readFile(out("good"))) << c.label;
                EXPECT_FALSE(fs::exists(out("z"))) << c.label;
            }
}

// An entry that changes the data in a way not decoded here refuses the file before
// anything is made for it, and the data is never written as if it were the file's.
TEST_F(CraftedZisofs, EncodingsNotDecodedRefuseTheFile) {
    Zisofs z;
    z.size = 100;
    z.blocks = {deflated(text(100))};
    struct Case {
        const char* label;
        std::string entry;
        const char* why;
    } cases[] = {
        {"an unknown ZF algorithm", z.entry("ZF", "xy"), "the Rock Ridge ZF entry names the algorithm \"xy\""},
        {"a version 2 entry with the version 1 name", z.entry("ZF", "pz").replace(3, 1, 1, '\2'),
         "the Rock Ridge ZF entry names the algorithm \"pz\""},
        {"a Z2 entry with control bytes", z.entry("Z2", std::string("\x1b[", 2)),
         "the Rock Ridge Z2 entry names the algorithm \"\\033[\""},
        {"a sparse file", suspEntry("SF", std::string(17, '\0')), "the Rock Ridge SF entry marks it as a sparse file"},
    };
    for (const Case& c : cases)
        for (const Args& more : {Args{}, Args{"--jobs=1"}, Args{"--to-stdout"}}) {
            const RunResult r = extract(treeWith(z.bytes(), c.entry), false, more);
            EXPECT_EQ(1, r.status) << c.label;
            EXPECT_EQ(std::string("Not extracted, its data is stored in a form this tool does not decode: /z: ") +
                          c.why + "\n",
                      r.err)
                << c.label;
            EXPECT_FALSE(fs::exists(out("z"))) << c.label;
            if (more.empty() || more[0] != "--to-stdout")
                EXPECT_EQ("plain data\n", readFile(out("good"))) << c.label;
            else
                EXPECT_EQ("plain data\n", r.out) << c.label;
        }
}

// On standard output what was decoded before the fault has gone out already: the
// file is named as not written whole, and the run goes on.
TEST_F(CraftedZisofs, BrokenDataOnStandardOutput) {
    Zisofs z;
    z.size = 32768 + 100;
    z.blocks = {deflated(text(32768)), "broken"};
    const RunResult r = extract(treeWith(z.bytes(), z.entry()), true, {"--to-stdout"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Not written whole, its data cannot be decoded: /z: a compressed block is broken\n", r.err);
    EXPECT_EQ("plain data\n" + text(32768), r.out);
}

// An image that ends inside the compressed data ends the run, as for plain data.
TEST_F(CraftedZisofs, ImageThatEndsInsideTheData) {
    Zisofs z;
    z.size = 32768 * 2;
    z.blocks = {deflated(noise(32768, 1)), deflated(noise(32768, 2))};
    CraftedImage built = buildCrafted(treeWith(z.bytes(), z.entry()));
    built.image.truncate(built.image.size() - 20000);
    const std::string iso = tmp_.path("cut.iso");
    built.image.writeTo(iso);
    for (bool piped : {false, true}) {
        fs::remove_all(tmp_.path("out"));
        const Args args = piped ? Args{"-s", "-x", "-o", tmp_.path("out"), "--names=auto"}
                                : Args{"-f", iso, "-x", "-o", tmp_.path("out"), "--names=auto"};
        const RunResult r = runTool(args, piped ? StdinSource::pipe(iso) : StdinSource{});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("The image ends inside the data of /z\n", r.err);
        EXPECT_EQ("plain data\n", readFile(out("good")));
    }
}

// genisoimage -z marks files that hold zisofs data already (as mkzftree makes
// them) with ZF entries; its UDF and Joliet trees name the same extents, which
// --names=udf and --names=joliet then decode too.
TEST_F(CraftedZisofs, UdfAndJolietTreesDecodeWhatRockRidgeMarks) {
    REQUIRE_TOOL("genisoimage");
    const std::string data = text(100000);
    Zisofs z;
    z.size = data.size();
    for (size_t at = 0; at < data.size(); at += 32768)
        z.blocks.push_back(deflated(data.substr(at, 32768)));
    writeFile(tmp_.path("src/text"), z.bytes());
    writeFile(tmp_.path("src/plain"), "plain data\n");
    const std::string iso = tmp_.path("u.iso");
    const RunResult made =
        runCommand({"genisoimage", "-quiet", "-udf", "-R", "-J", "-z", "-o", iso, tmp_.path("src")});
    ASSERT_EQ(0, made.status) << made.err;
    for (const char* names : {"--names=udf", "--names=joliet", "--names=auto"})
        for (bool piped : {false, true}) {
            fs::remove_all(tmp_.path("out"));
            const Args args = piped ? Args{"-s", "-x", "-o", tmp_.path("out"), names}
                                    : Args{"-f", iso, "-x", "-o", tmp_.path("out"), names};
            const RunResult r = runTool(args, piped ? StdinSource::pipe(iso) : StdinSource{});
            EXPECT_EQ(0, r.status) << names << ": " << r.err;
            EXPECT_TRUE(data == readFile(out("text"))) << names << (piped ? " pipe" : " file");
            EXPECT_EQ("plain data\n", readFile(out("plain"))) << names;
        }
    const RunResult files = runTool({"-f", iso, "--files", "-v", "--names=udf"});
    EXPECT_NE(std::string::npos, files.out.find(" 100000 ")) << files.out;
    const RunResult toStdout = runTool({"-f", iso, "-x", "--to-stdout", "--names=udf", "--include=text"});
    EXPECT_TRUE(data == toStdout.out);
    // Without long options the extent is written as it is.
    const RunResult plain = runTool({"-f", iso, "-x", "-o", tmp_.path("plain")});
    EXPECT_EQ(0, plain.status) << plain.err;
    EXPECT_TRUE(z.bytes() == readFile(tmp_.path("plain/TEXT.")));
}

}  // namespace
