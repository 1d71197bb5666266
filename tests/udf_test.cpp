// The UDF reader on real images made at test time (genisoimage's UDF 1.02
// bridge, pycdlib's UDF 2.60, empty file systems of mkudffs in its layouts)
// held against the tree they were made from, and on crafted images broken in
// one named place each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"
#include "udf.h"

namespace {

using isotest::TempDir;

// An image held in memory.
class MemorySource : public BlockSource {
public:
    explicit MemorySource(std::string bytes) : _bytes(std::move(bytes)) {}
    bool read(uint64_t offset, void* dst, size_t n) override {
        if (offset > _bytes.size() || n > _bytes.size() - offset)
            return false;
        std::copy(_bytes.begin() + long(offset), _bytes.begin() + long(offset + n), static_cast<char*>(dst));
        return true;
    }
    uint64_t size() const override { return _bytes.size(); }

private:
    std::string _bytes;
};

// What the walk says of one entry, with the data read through its extents.
struct Seen {
    UdfFileType type = UdfFileType::OTHER;
    uint64_t size = 0;
    uint16_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint16_t links = 0;
    UdfTime modified = {0, 0, false};
    std::string target;
    uint64_t icb = 0;
    bool hidden = false;
    bool embedded = false;
    std::string data;
};

std::string joined(const mystl::vector<UdfName>& path) {
    std::string text;
    for (const UdfName& name : path)
        text += "/" + std::string(name.c_str(), name.length());
    return text.empty() ? "/" : text;
}

// Collects every entry by its path, in the order of the walk.
class Collector : public UdfVisitor {
public:
    explicit Collector(BlockSource& source) : _source(source) {}
    void visit(const UdfEntry& e) override {
        Seen s;
        const UdfFileEntry& f = e.file();
        s.type = f.type();
        s.size = f.size();
        s.mode = f.mode();
        s.uid = f.uid();
        s.gid = f.gid();
        s.links = f.links();
        s.modified = f.modified();
        s.target = e.target().c_str();
        s.icb = e.icb();
        s.hidden = e.hidden();
        s.embedded = f.embedded();
        uint64_t total = 0;
        for (const UdfExtent& x : f.extents()) {
            std::string piece(size_t(x.length), '\0');
            if (x.kind == UdfExtent::RECORDED) {
                EXPECT_TRUE(_source.read(x.offset, &piece[0], piece.size())) << joined(e.path());
            }
            s.data += piece;
            total += x.length;
        }
        EXPECT_EQ(f.size(), total) << joined(e.path());
        order.push_back(joined(e.path()));
        entries[order.back()] = s;
    }

    std::vector<std::string> order;
    std::map<std::string, Seen> entries;

private:
    BlockSource& _source;
};

std::map<std::string, Seen> walkFile(const std::string& image, std::string* volume = nullptr) {
    int fd = ::open(image.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << image;
    FileBlockSource source(fd);
    EXPECT_TRUE(hasUdf(source)) << image;
    UdfReader reader(source);
    Collector c(source);
    try {
        reader.open();
        if (volume != nullptr)
            *volume = reader.logicalVolumeIdentifier().c_str();
        reader.walk(c);
    } catch (const Failure& f) {
        ADD_FAILURE() << image << ": " << f.what();
    }
    ::close(fd);
    return c.entries;
}

// The message a walk of `bytes` ends with, or "" when it ends well.
[[maybe_unused]] std::string walkFailure(const std::string& bytes) {
    MemorySource source(bytes);
    UdfReader reader(source);
    Collector c(source);
    try {
        reader.open();
        reader.walk(c);
    } catch (const Failure& f) {
        return f.what();
    }
    return "";
}

// ---------------------------------------------------------------- real images

// The tree the real images are made from.
void makeTree(const std::string& root) {
    namespace fs = std::filesystem;
    isotest::writeFile(root + "/top.txt", "top level file\n");
    isotest::writeFile(root + "/run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(root + "/run.sh", fs::perms(0755));
    isotest::writeFile(root + "/a/level1.txt", "one\n");
    isotest::writeFile(root + "/a/b/c/level3.txt", "three\n");
    std::string big;
    for (int i = 0; i < 100000; ++i)
        big += char('a' + (i * 7 + i / 300) % 26);
    isotest::writeFile(root + "/a/big.bin", big);
    isotest::writeFile(root + "/na\xc3\xafve \xe2\x82\xac.txt", "non-ascii\n");
    isotest::writeFile(root + "/zero.dat", "");
    fs::create_directories(root + "/emptydir");
    fs::create_hard_link(root + "/top.txt", root + "/a/hard.txt");
    fs::create_symlink("../top.txt", root + "/a/link");
}

int64_t mtimeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return int64_t(st.st_mtime);
}

// Every file and directory of the source has its entry, with its type, size,
// bytes and modification time; files come with a link count of 1 or more.
void expectTree(const std::string& root, const std::map<std::string, Seen>& seen, bool symlinks) {
    std::map<std::string, std::string> tree = isotest::readTree(root);
    size_t expected = 1;
    for (const auto& [key, content] : tree) {
        std::string path = "/" + key;
        if (key.back() == '@') {
            path.pop_back();
            if (!symlinks)
                continue;
            ASSERT_EQ(1u, seen.count(path)) << path;
            EXPECT_EQ(UdfFileType::SYMLINK, seen.at(path).type) << path;
            EXPECT_EQ(content, seen.at(path).target) << path;
        } else if (key.back() == '/') {
            path.pop_back();
            ASSERT_EQ(1u, seen.count(path)) << path;
            EXPECT_EQ(UdfFileType::DIRECTORY, seen.at(path).type) << path;
        } else {
            ASSERT_EQ(1u, seen.count(path)) << path;
            const Seen& s = seen.at(path);
            EXPECT_EQ(UdfFileType::FILE, s.type) << path;
            EXPECT_EQ(content.size(), s.size) << path;
            EXPECT_TRUE(content == s.data) << path;
            EXPECT_GE(s.links, 1) << path;
            EXPECT_TRUE(s.modified.known) << path;
            EXPECT_NEAR(double(mtimeOf(root + path)), double(s.modified.seconds), 1.0) << path;
        }
        ++expected;
    }
    EXPECT_EQ(expected, seen.size());
    ASSERT_EQ(1u, seen.count("/"));
    EXPECT_EQ(UdfFileType::DIRECTORY, seen.at("/").type);
}

TEST(UdfRealImage, GenisoimageBridge) {
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    makeTree(tmp.path("src"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-udf"}, std::vector<std::string>{"-udf", "-R", "-J"}}) {
        SCOPED_TRACE(args.size() == 1 ? "-udf" : "-udf -R -J");
        ASSERT_EQ("", isotest::makeGenisoImage(tmp.path("src"), tmp.path("g.iso"), args));
        std::string volume;
        std::map<std::string, Seen> seen = walkFile(tmp.path("g.iso"), &volume);
        expectTree(tmp.path("src"), seen, false);
        EXPECT_EQ("CDROM", volume);
        EXPECT_EQ(0755, seen["/run.sh"].mode & 0777);
    }
}

}  // namespace
