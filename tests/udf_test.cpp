// The UDF reader on real images made at test time (genisoimage's UDF 1.02
// bridge, pycdlib's UDF 2.60, empty file systems of mkudffs in its layouts)
// held against the tree they were made from, and on crafted images broken in
// one named place each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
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

std::map<std::string, Seen> walkFile(const std::string& image, std::string* volume = nullptr,
                                     std::vector<std::string>* order = nullptr) {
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
    if (order != nullptr)
        *order = c.order;
    return c.entries;
}

// The message a walk of `bytes` ends with, or "" when it ends well.
std::string walkFailure(const std::string& bytes) {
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
    fs::create_symlink("/a/b/./c", root + "/abs");
}

int64_t mtimeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return int64_t(st.st_mtime);
}

// How a maker records the source's symbolic links.
enum class Links { ABSENT, EMPTY_FILES, LINKS };

// Every file and directory of the source has its entry, with its type, size,
// bytes and modification time (the one `modified` gives for its path).
void expectTree(const std::string& root, const std::map<std::string, Seen>& seen, Links links,
                const std::function<int64_t(const std::string&)>& modified) {
    std::map<std::string, std::string> tree = isotest::readTree(root);
    size_t expected = 1;
    for (const auto& [key, content] : tree) {
        std::string path = "/" + key;
        char kind = key.back();
        if (kind == '@' || kind == '/')
            path.pop_back();
        if (kind == '@' && links == Links::ABSENT)
            continue;
        ++expected;
        ASSERT_EQ(1u, seen.count(path)) << path;
        const Seen& s = seen.at(path);
        EXPECT_TRUE(s.modified.known) << path;
        EXPECT_EQ(modified(path), s.modified.seconds) << path;
        if (kind == '/') {
            EXPECT_EQ(UdfFileType::DIRECTORY, s.type) << path;
        } else if (kind == '@' && links == Links::LINKS) {
            EXPECT_EQ(UdfFileType::SYMLINK, s.type) << path;
            EXPECT_EQ(content, s.target) << path;
        } else {
            std::string data = kind == '@' ? "" : content;
            EXPECT_EQ(UdfFileType::FILE, s.type) << path;
            EXPECT_EQ(data.size(), s.size) << path;
            EXPECT_TRUE(data == s.data) << path;
            EXPECT_GE(s.links, 1) << path;
        }
    }
    EXPECT_EQ(expected, seen.size());
    ASSERT_EQ(1u, seen.count("/"));
    EXPECT_EQ(UdfFileType::DIRECTORY, seen.at("/").type);
}

// The walk visits a directory before what it holds.
void expectParentsFirst(const std::vector<std::string>& order) {
    ASSERT_FALSE(order.empty());
    EXPECT_EQ("/", order[0]);
    for (size_t i = 1; i < order.size(); ++i) {
        std::string parent = order[i].substr(0, order[i].rfind('/'));
        if (parent.empty())
            continue;
        auto at = std::find(order.begin(), order.end(), parent);
        EXPECT_TRUE(at != order.end() && at < order.begin() + long(i)) << order[i];
    }
}

TEST(UdfRealImage, GenisoimageBridge) {
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    makeTree(tmp.path("src"));
    const auto sourceTime = [&](const std::string& path) { return mtimeOf(tmp.path("src") + path); };
    // genisoimage leaves symbolic links out of UDF, or records them as empty
    // files when Rock Ridge is on; every file is r--r--r--, every directory
    // r-xr-xr-x.
    for (bool rockRidge : {false, true}) {
        SCOPED_TRACE(rockRidge ? "-udf -R -J" : "-udf");
        std::vector<std::string> args = {"-udf"};
        if (rockRidge)
            args.insert(args.end(), {"-R", "-J"});
        ASSERT_EQ("", isotest::makeGenisoImage(tmp.path("src"), tmp.path("g.iso"), args));
        std::string volume;
        std::vector<std::string> order;
        std::map<std::string, Seen> seen = walkFile(tmp.path("g.iso"), &volume, &order);
        expectTree(tmp.path("src"), seen, rockRidge ? Links::EMPTY_FILES : Links::ABSENT, sourceTime);
        expectParentsFirst(order);
        EXPECT_EQ("CDROM", volume);
        EXPECT_EQ(0444, seen["/run.sh"].mode);
        EXPECT_EQ(0555, seen["/a/b"].mode);
        EXPECT_EQ(4294967295u, seen["/top.txt"].uid);
    }
}

bool havePycdlib() { return isotest::runCommand({"/usr/bin/python3", "-c", "import pycdlib"}).status == 0; }

// Makes a UDF 2.60 image of `src` with pycdlib (hard links as links to one
// file entry), then reads it back with pycdlib and prints each path's
// modification time as recorded: path, year, month, day, hour, minute,
// second, time zone in minutes.
const char* const PYCDLIB_MAKER = R"PY(
import io, os, sys
import pycdlib
src, out = sys.argv[1], sys.argv[2]
iso = pycdlib.PyCdlib()
iso.new(udf='2.60', vol_ident='PYVOL')
first = {}
paths = []
for top, dirs, files in os.walk(src):
    dirs.sort()
    rel = top[len(src):] or '/'
    for d in dirs:
        p = os.path.join(rel, d)
        iso.add_directory(udf_path=p)
        paths.append(p)
    for f in sorted(files):
        full, p = os.path.join(top, f), os.path.join(rel, f)
        paths.append(p)
        if os.path.islink(full):
            iso.add_symlink(udf_symlink_path=p, udf_target=os.readlink(full))
            continue
        st = os.stat(full)
        if (st.st_dev, st.st_ino) in first:
            iso.add_hard_link(udf_old_path=first[(st.st_dev, st.st_ino)], udf_new_path=p)
            continue
        first[(st.st_dev, st.st_ino)] = p
        data = open(full, 'rb').read()
        iso.add_fp(io.BytesIO(data), len(data), udf_path=p)
iso.write(out)
iso.close()
iso = pycdlib.PyCdlib()
iso.open(out)
for p in ['/'] + paths:
    t = iso.get_record(udf_path=p).mod_time
    print(p, t.year, t.month, t.day, t.hour, t.minute, t.second, t.tz, sep='\t')
)PY";

TEST(UdfRealImage, Pycdlib260) {
    if (!havePycdlib())
        GTEST_SKIP() << "pycdlib is not installed: skipping";
    TempDir tmp;
    makeTree(tmp.path("src"));
    isotest::writeFile(tmp.path("maker.py"), PYCDLIB_MAKER);
    isotest::RunResult made =
        isotest::runCommand({"/usr/bin/python3", tmp.path("maker.py"), tmp.path("src"), tmp.path("p.iso")});
    ASSERT_EQ(0, made.status) << made.err;
    std::map<std::string, int64_t> recorded;
    for (const std::string& line : isotest::splitLines(made.out)) {
        std::istringstream fields(line);
        std::string path;
        struct tm t = {};
        int zone = 0;
        std::getline(fields, path, '\t');
        fields >> t.tm_year >> t.tm_mon >> t.tm_mday >> t.tm_hour >> t.tm_min >> t.tm_sec >> zone;
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        recorded[path == "/" ? "/" : path] = int64_t(timegm(&t)) - zone * 60;
    }
    std::vector<std::string> order;
    std::map<std::string, Seen> seen = walkFile(tmp.path("p.iso"), nullptr, &order);
    expectTree(tmp.path("src"), seen, Links::LINKS, [&](const std::string& p) { return recorded.at(p); });
    expectParentsFirst(order);
    EXPECT_EQ(seen["/top.txt"].icb, seen["/a/hard.txt"].icb);
    EXPECT_NE(seen["/top.txt"].icb, seen["/run.sh"].icb);
}

// mkudffs cannot fill a file system without mounting it, so its images are
// empty: a root directory in each of the layouts it writes.
struct MkudffsCase {
    const char* name;
    std::vector<std::string> args;
    uint32_t blockSize;
    uint16_t mode;
    uint32_t uid;
    uint32_t gid;
    bool embedded;
};

void PrintTo(const MkudffsCase& c, std::ostream* os) { *os << c.name; }

class UdfMkudffs : public testing::TestWithParam<MkudffsCase> {};

TEST_P(UdfMkudffs, EmptyRoot) {
    REQUIRE_TOOL("mkudffs");
    const MkudffsCase& c = GetParam();
    TempDir tmp;
    std::vector<std::string> argv = {"mkudffs"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {tmp.path("u.img"), "8000"});
    isotest::RunResult made = isotest::runCommand(argv);
    ASSERT_EQ(0, made.status) << made.err;
    int fd = ::open(tmp.path("u.img").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileBlockSource source(fd);
    EXPECT_TRUE(hasUdf(source));
    UdfReader reader(source);
    Collector seen(source);
    try {
        reader.open();
        reader.walk(seen);
    } catch (const Failure& f) {
        ADD_FAILURE() << f.what();
    }
    ::close(fd);
    EXPECT_EQ(c.blockSize, reader.blockSize());
    EXPECT_STREQ("Label\xc3\xa9", reader.volumeIdentifier().c_str());
    EXPECT_STREQ("Label\xc3\xa9", reader.logicalVolumeIdentifier().c_str());
    ASSERT_EQ(std::vector<std::string>{"/"}, seen.order);
    const Seen& root = seen.entries["/"];
    EXPECT_EQ(UdfFileType::DIRECTORY, root.type);
    EXPECT_EQ(c.mode, root.mode);
    EXPECT_EQ(c.uid, root.uid);
    EXPECT_EQ(c.gid, root.gid);
    EXPECT_EQ(c.embedded, root.embedded);
    // The directory holds only its parent identifier (40 bytes, the root
    // being its own parent).
    EXPECT_EQ(40u, root.size);
    EXPECT_TRUE(root.modified.known);
    EXPECT_NEAR(double(time(nullptr)), double(root.modified.seconds), 120.0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UdfMkudffs,
    testing::Values(
        MkudffsCase{"HardDisk2048", {"--utf8", "--media-type=hd", "--blocksize=2048", "--label=Label\xc3\xa9"}, 2048,
                    0755, 0, 0, true},
        MkudffsCase{"HardDisk512ShortPlainEntries",
                    {"--utf8", "--media-type=hd", "--blocksize=512", "--ad=short", "--noefe", "--label=Label\xc3\xa9"},
                    512, 0755, 0, 0, false},
        MkudffsCase{"HardDisk4096LongOwned",
                    {"--utf8", "--media-type=hd", "--blocksize=4096", "--ad=long", "--uid=1234", "--gid=99",
                     "--mode=0750", "--label=Label\xc3\xa9"},
                    4096, 0750, 1234, 99, false},
        MkudffsCase{"SparableCdrw", {"--utf8", "--media-type=cdrw", "--label=Label\xc3\xa9"}, 2048, 0755, 0, 0, true},
        MkudffsCase{"SparableFourTables",
                    {"--utf8", "--media-type=cdrw", "--spartable=4", "--packetlen=16", "--label=Label\xc3\xa9"}, 2048,
                    0755, 0, 0, true},
        MkudffsCase{"Dvdram", {"--utf8", "--media-type=dvdram", "--label=Label\xc3\xa9"}, 2048, 0755, 0, 0, true}));

// Layouts this reader refuses, each with its own message.
TEST(UdfMkudffsRefused, StrategyAndVirtualPartition) {
    REQUIRE_TOOL("mkudffs");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--media-type=hd", "--blocksize=2048", "--strategy=4096"}, "ICB strategy 4096 is not supported"},
        {{"--media-type=cdr"}, "UDF virtual partitions (VAT, written incrementally) are not supported"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::vector<std::string> argv = {"mkudffs"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {tmp.path("u.img"), "8000"});
        ASSERT_EQ(0, isotest::runCommand(argv).status);
        std::string message = walkFailure(isotest::readFile(tmp.path("u.img")));
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    }
}

}  // namespace
