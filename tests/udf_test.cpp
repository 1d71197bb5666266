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
#include "udf/udf.h"
#include "udfbuilder.h"
#include "udf/udftag.h"
#include "isobuilder.h"

namespace {

using isotest::TempDir;

// An image held in memory, by the caller.
class MemorySource : public BlockSource {
public:
    // Only a reference to the caller's string is kept, so the string has to outlive the source. A
    // temporary passed here would be gone after the statement; that is why the tests build their
    // byte strings as named variables first.
    explicit MemorySource(const std::string& bytes) : _bytes(bytes) {}
    bool read(uint64_t offset, void* dst, size_t n) override {
        // The bounds are compared by subtraction because offset + n could wrap around for a
        // corrupt 64-bit offset and pass as small. A read of 0 bytes at the very end succeeds, a
        // read of 1 byte there fails.
        if (offset > _bytes.size() || n > _bytes.size() - offset)
            return false;
        std::copy(_bytes.begin() + long(offset), _bytes.begin() + long(offset + n), static_cast<char*>(dst));
        return true;
    }
    uint64_t size() const override { return _bytes.size(); }

private:
    const std::string& _bytes;
};

// What the walk says of one entry, with the data read through its extents.
struct Seen {
    // The defaults matter: tests look paths up with operator[] on a map of Seen, so a path that
    // was not visited yields this blank entry, which then fails comparisons with real values
    // instead of crashing.
    UdfFileType type = UdfFileType::OTHER;
    uint64_t size = 0;
    uint16_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint16_t links = 0;
    UdfTime modified = {0, 0, false};
    std::string target;
    // The block of the file entry in the low 32 bits and the partition reference above them. Two
    // paths with the same value share one file entry, which is how hard links are recognised.
    uint64_t icb = 0;
    bool hidden = false;
    bool embedded = false;
    // Extents that are not recorded contribute zero bytes here, so the string has the file's full
    // size even when parts of it are nowhere on the image.
    std::string data;
};

// Joins the names with a '/' before each, so {"a", "b"} gives "/a/b" and the empty path of the
// root gives "/". Names are copied by length, which keeps a zero byte inside a name instead of
// cutting the text there.
std::string joined(const mystl::vector<UdfName>& path) {
    std::string text;
    for (const UdfName& name : path)
        text += "/" + std::string(name.c_str(), name.length());
    return text.empty() ? "/" : text;
}

// Collects every entry by its path, in the order of the walk.
class Collector : public UdfVisitor {
public:
    // The source has to be the one the reader walks: extents carry byte offsets into it, and visit
    // reads file data through it while the walk is still under way.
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
            // The piece starts as zeros and is overwritten only for a recorded extent. The two
            // unrecorded kinds thus read as zeros without touching the source.
            std::string piece(size_t(x.length), '\0');
            if (x.kind == UdfExtent::RECORDED) {
                EXPECT_TRUE(_source.read(x.offset, &piece[0], piece.size())) << joined(e.path());
            }
            s.data += piece;
            total += x.length;
        }
        // Holds the reader to a rule: the extents it hands out cover the file size exactly. A last
        // extent that reaches further on the image must arrive already trimmed, and a file of size
        // 0 must come with no extents.
        EXPECT_EQ(f.size(), total) << joined(e.path());
        // The order keeps a path as often as it is visited, while the map keeps the last entry of
        // a repeated path. Comparing the two sizes would show duplicates.
        order.push_back(joined(e.path()));
        entries[order.back()] = s;
    }

    std::vector<std::string> order;
    std::map<std::string, Seen> entries;

private:
    BlockSource& _source;
};

// Walks an image file with open, identifiers and walk in that order, and turns a Failure into a
// test failure. What was collected until then is still returned, so the caller's checks go on and
// show how far the walk came. EXPECT is used rather than ASSERT because ASSERT cannot return from
// a function that gives back a value.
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
        // Taken after open, which reads the volume descriptors, and before the walk, so the caller
        // has the name even when the walk fails.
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
    // The counterpart of walkBytes for images that should be refused: the exception's text is the
    // result, not a test failure. Open and walk share the one try block, so a fault in the volume
    // descriptors and one deep in the tree come back the same way.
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
    // writeFile creates missing parents, so this first call also makes the root, and the later
    // files make /a and /a/b/c. The hard link and the symbolic links below rely on those
    // directories being there.
    isotest::writeFile(root + "/top.txt", "top level file\n");
    isotest::writeFile(root + "/run.sh", "#!/bin/sh\necho hi\n");
    // Gives one file a mode unlike the others. The genisoimage test then expects 0444 for it,
    // which shows that the mode comes from the image and not from the source tree.
    fs::permissions(root + "/run.sh", fs::perms(0755));
    isotest::writeFile(root + "/a/level1.txt", "one\n");
    isotest::writeFile(root + "/a/b/c/level3.txt", "three\n");
    std::string big;
    // 100,000 bytes, so the file spans 49 blocks of 2,048. The i / 300 term shifts the 26-letter
    // cycle every 300 bytes, so that misplaced blocks show up as wrong data: byte 0 is 'a', but
    // byte 300 is (2100 + 1) % 26 = 21, a 'v'.
    for (int i = 0; i < 100000; ++i)
        big += char('a' + (i * 7 + i / 300) % 26);
    isotest::writeFile(root + "/a/big.bin", big);
    // The first non-ASCII letter fits in 8 bits and the euro sign (U+20AC) does not, so the whole
    // name has to be recorded in 16-bit characters. The space in it also matters to the parsing of
    // the pycdlib listing.
    isotest::writeFile(root + "/na\xc3\xafve \xe2\x82\xac.txt", "non-ascii\n");
    isotest::writeFile(root + "/zero.dat", "");
    fs::create_directories(root + "/emptydir");
    fs::create_hard_link(root + "/top.txt", root + "/a/hard.txt");
    fs::create_symlink("../top.txt", root + "/a/link");
    // The target is stored as written, "." included, and need not exist. It should not name an
    // existing directory either: Python's os.walk lists a link to a directory among the
    // directories, and the pycdlib script would then make a directory of it instead of a link.
    fs::create_symlink("/a/b/./c", root + "/abs");
}

// lstat gives the time of a symbolic link itself; stat would follow it and fail on /abs, whose
// target lies outside the tree. Fractions of a second are dropped, so the comparison is in whole
// seconds.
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
    // Starts at 1 for the root, which the walk visits but readTree does not list. For makeTree's 8
    // files, 4 directories and 2 links this ends at 15, or at 13 when the maker leaves links out.
    size_t expected = 1;
    for (const auto& [key, content] : tree) {
        std::string path = "/" + key;
        char kind = key.back();
        // readTree marks directories with a trailing '/' and links with '@'. Taking the mark off
        // gives the path as the walk spells it: "a/b/" becomes "/a/b".
        if (kind == '@' || kind == '/')
            path.pop_back();
        // A link that the maker drops is not counted either, so if one did appear on the image the
        // size comparison at the end would fail.
        if (kind == '@' && links == Links::ABSENT)
            continue;
        ++expected;
        // An ASSERT because seen.at below would throw for a missing path. It leaves this function
        // only; the calling test goes on.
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
            // With EMPTY_FILES a link is expected as a regular file of size 0, so its target,
            // which readTree gives as content, must not be compared with the data.
            std::string data = kind == '@' ? "" : content;
            EXPECT_EQ(UdfFileType::FILE, s.type) << path;
            EXPECT_EQ(data.size(), s.size) << path;
            // Compared inside EXPECT_TRUE so that a mismatch in the 100,000-byte file does not
            // print both copies.
            EXPECT_TRUE(data == s.data) << path;
            EXPECT_GE(s.links, 1) << path;
        }
    }
    // The loop proves that nothing is lacking; this proves that nothing is there beyond the
    // source, such as a deleted name or a parent entry reported as a child.
    EXPECT_EQ(expected, seen.size());
    ASSERT_EQ(1u, seen.count("/"));
    EXPECT_EQ(UdfFileType::DIRECTORY, seen.at("/").type);
}

// The walk visits a directory before what it holds.
void expectParentsFirst(const std::vector<std::string>& order) {
    ASSERT_FALSE(order.empty());
    EXPECT_EQ("/", order[0]);
    for (size_t i = 1; i < order.size(); ++i) {
        // Everything up to the last '/': "/a/b" gives "/a", while "/a" gives an empty string,
        // which stands for the root already checked at position 0.
        std::string parent = order[i].substr(0, order[i].rfind('/'));
        if (parent.empty())
            continue;
        auto at = std::find(order.begin(), order.end(), parent);
        // Being in the list is not enough, the parent has to stand before position i. A visitor
        // that recreates the tree as it goes depends on this order.
        EXPECT_TRUE(at != order.end() && at < order.begin() + long(i)) << order[i];
    }
}

TEST(UdfRealImage, GenisoimageBridge) {
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    makeTree(tmp.path("src"));
    // Paths from the walk begin with '/', so they can be appended to the source directory as they
    // are. genisoimage records the source's own times, hence the comparison with the files on
    // disk.
    const auto sourceTime = [&](const std::string& path) { return mtimeOf(tmp.path("src") + path); };
    // genisoimage leaves symbolic links out of UDF, or records them as empty
    // files when Rock Ridge is on; every file is r--r--r--, every directory
    // r-xr-xr-x.
    for (bool rockRidge : {false, true}) {
        SCOPED_TRACE(rockRidge ? "-udf -R -J" : "-udf");
        std::vector<std::string> args = {"-udf"};
        if (rockRidge)
            args.insert(args.end(), {"-R", "-J"});
        // Both rounds write the same g.iso, the second over the first. Each round therefore has to
        // finish its walk before the next one makes its image.
        ASSERT_EQ("", isotest::makeGenisoImage(tmp.path("src"), tmp.path("g.iso"), args));
        std::string volume;
        std::vector<std::string> order;
        std::map<std::string, Seen> seen = walkFile(tmp.path("g.iso"), &volume, &order);
        expectTree(tmp.path("src"), seen, rockRidge ? Links::EMPTY_FILES : Links::ABSENT, sourceTime);
        expectParentsFirst(order);
        // The name genisoimage gives a volume when no -V option is passed; another set of
        // arguments could change it.
        EXPECT_EQ("CDROM", volume);
        EXPECT_EQ(0444, seen["/run.sh"].mode);
        EXPECT_EQ(0555, seen["/a/b"].mode);
        // All 32 bits set, the value that UDF uses for an owner that is not specified. The reader
        // passes it on unchanged instead of turning it into 0, which would mean root.
        EXPECT_EQ(4294967295u, seen["/top.txt"].uid);
    }
}

// Asks the same interpreter that later runs the maker script, by full path, because a python3
// found through PATH might have other packages. A missing interpreter gives status 127 and so
// counts as no pycdlib as well.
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
        SKIP_FOR_MISSING("pycdlib is not installed");
    TempDir tmp;
    makeTree(tmp.path("src"));
    isotest::writeFile(tmp.path("maker.py"), PYCDLIB_MAKER);
    isotest::RunResult made =
        isotest::runCommand({"/usr/bin/python3", tmp.path("maker.py"), tmp.path("src"), tmp.path("p.iso")});
    ASSERT_EQ(0, made.status) << made.err;
    // The script hands pycdlib the bytes of the files but not their times, so the source's times
    // are no use for comparison. The expected ones are those that pycdlib reads back from its own
    // image.
    std::map<std::string, int64_t> recorded;
    for (const std::string& line : isotest::splitLines(made.out)) {
        std::istringstream fields(line);
        std::string path;
        struct tm t = {};
        int zone = 0;
        // The path is cut at the tab because it may hold spaces; reading it with >> would stop
        // inside the non-ASCII name and shift all the numbers after it. The numbers themselves can
        // be split at any white space.
        std::getline(fields, path, '\t');
        fields >> t.tm_year >> t.tm_mon >> t.tm_mday >> t.tm_hour >> t.tm_min >> t.tm_sec >> zone;
        // struct tm counts years from 1900 and months from 0, while the script prints calendar
        // values.
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        // The recorded clock time is local to its zone, so the zone's minutes are taken off to
        // reach UTC: 13:00 at +60 is 12:00. timegm is used because mktime would apply the zone of
        // the test machine.
        recorded[path] = int64_t(timegm(&t)) - zone * 60;
    }
    std::vector<std::string> order;
    std::map<std::string, Seen> seen = walkFile(tmp.path("p.iso"), nullptr, &order);
    // A path that the script did not print makes recorded.at throw, which ends the test as a
    // failure rather than comparing with an invented time.
    expectTree(tmp.path("src"), seen, Links::LINKS, [&](const std::string& p) { return recorded.at(p); });
    expectParentsFirst(order);
    // The script links the second name of an inode to the first one's file entry, so both paths
    // must lead to one entry. The next line guards against a reader that gives the same number to
    // every file.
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
    // Whether the root's identifiers lie inside its file entry or in an extent of their own. The
    // cases that pass --ad=short or --ad=long expect false, the others true.
    bool embedded;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MkudffsCase. Without it a failing case would be shown as raw bytes. The test names themselves
// end in the index of the case, as no name generator is given.
void PrintTo(const MkudffsCase& c, std::ostream* os) { *os << c.name; }

class UdfMkudffs : public testing::TestWithParam<MkudffsCase> {};

TEST_P(UdfMkudffs, EmptyRoot) {
    REQUIRE_TOOL("mkudffs");
    const MkudffsCase& c = GetParam();
    TempDir tmp;
    std::vector<std::string> argv = {"mkudffs"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The image path and the number of blocks come last, after the options. The count is in blocks
    // of the chosen size, so 8000 makes about 4 MB at 512 bytes and 32 MB at 4096.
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
    // Read after the descriptor is closed: the block size and the identifiers are kept by the
    // reader, and asking for them needs no further access to the image.
    EXPECT_EQ(c.blockSize, reader.blockSize());
    EXPECT_STREQ("Label\xc3\xa9", reader.volumeIdentifier().c_str());
    EXPECT_STREQ("Label\xc3\xa9", reader.logicalVolumeIdentifier().c_str());
    // Compares the whole list, so an empty file system must give the root and nothing else; the
    // parent identifier in it is not to be reported as an entry.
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
    // mkudffs stamps the root with the current time. Two minutes leave room for a slow machine but
    // are far less than the hour by which a misread time zone would be off.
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
    // These refusals are checked on images from a real maker; the crafted cases further down
    // provoke the same two messages with single changed fields.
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
        // A search rather than an equality, because a message about the file entry starts with its
        // block number, and that depends on where mkudffs puts the root.
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    }
}

}  // namespace

// ---------------------------------------------------------------- crafted images

namespace {

using udftest::FileEntry;
using udftest::UdfImage;
using udftest::fid;
using udftest::longAd;
using udftest::name8;
using udftest::seal;
using udftest::shortAd;

// Walks crafted bytes that should be accepted and turns a Failure into a test failure. Unlike
// walkFile it does not ask hasUdf first, so a test can change the anchors or the volume
// descriptors without involving detection.
std::map<std::string, Seen> walkBytes(const std::string& bytes, std::vector<std::string>* order = nullptr) {
    MemorySource source(bytes);
    UdfReader reader(source);
    Collector c(source);
    try {
        reader.open();
        reader.walk(c);
    } catch (const Failure& f) {
        ADD_FAILURE() << f.what();
    }
    if (order != nullptr)
        *order = c.order;
    return c.entries;
}

void expectCraftedTree(const std::map<std::string, Seen>& seen) {
    // The root, /file.txt, /sub and /sub/inner. Tests that rearrange how the image stores its tree
    // call this to show that the reader still arrives at the same content.
    ASSERT_EQ(4u, seen.size());
    const Seen& file = seen.at("/file.txt");
    EXPECT_EQ(UdfFileType::FILE, file.type);
    EXPECT_TRUE(UdfImage::fileData() == file.data);
    EXPECT_EQ("inside", seen.at("/sub/inner").data);
    EXPECT_EQ(UdfFileType::DIRECTORY, seen.at("/sub").type);
}

TEST(UdfCrafted, TreeAttributesAndTimes) {
    UdfImage u;
    std::vector<std::string> order;
    std::map<std::string, Seen> seen = walkBytes(u.image, &order);
    expectCraftedTree(seen);
    EXPECT_EQ((std::vector<std::string>{"/", "/file.txt", "/sub", "/sub/inner"}), order);
    const Seen& file = seen["/file.txt"];
    EXPECT_EQ(0644, file.mode);
    EXPECT_EQ(1000u, file.uid);
    EXPECT_EQ(100u, file.gid);
    EXPECT_EQ(1, file.links);
    EXPECT_FALSE(file.embedded);
    EXPECT_TRUE(seen["/sub/inner"].embedded);
    EXPECT_EQ(0755, seen["/sub"].mode);
    // 2020-02-29 13:14:15.50 at UTC+01:00.
    EXPECT_TRUE(file.modified.known);
    // 13:14:15 at +01:00 is 12:14:15 UTC. Day 18,321 after 1970 starts at second 1,582,934,400,
    // and 44,055 seconds into it is this value. The 50 hundredths of a second become the
    // 500,000,000 nanoseconds below.
    EXPECT_EQ(1582978455, file.modified.seconds);
    EXPECT_EQ(500000000u, file.modified.nanoseconds);
    // Partition reference 0 leaves the upper half empty, so the number is just the block of the
    // file entry. The metadata partition test shows the same field with reference 1.
    EXPECT_EQ(uint64_t(3), file.icb);
    EXPECT_EQ(uint64_t(5), seen["/sub/inner"].icb);
}

TEST(UdfCrafted, Detection) {
    UdfImage u;
    MemorySource crafted(u.image);
    EXPECT_TRUE(hasUdf(crafted));
    std::string noRecognition = u.image;
    // Overwrites the five-character identifier that starts at byte 1 of sector 17, within the
    // volume recognition sequence that begins at sector 16. The anchors stay intact, so a
    // detection that looked at them alone would wrongly say yes.
    noRecognition.replace(17 * 2048 + 1, 5, "XXXXX");
    MemorySource unrecognised(noRecognition);
    EXPECT_FALSE(hasUdf(unrecognised));
    std::string noAnchors = u.image;
    // Breaks the anchors at block 256 and at the last block by flipping a bit in the checksum byte
    // of their tags. Leaving one of them whole would still count as UDF, as the anchor test below
    // relies on.
    for (uint32_t at : {256u, udftest::kImageBlocks - 1})
        noAnchors[size_t(at) * 2048 + 4] ^= 1;
    MemorySource anchorless(noAnchors);
    EXPECT_FALSE(hasUdf(anchorless));
    // Kept in named strings since MemorySource refers to its bytes. 600 blocks are enough for
    // block 256 to exist and hold zeros, while 100 bytes end before even the first block does.
    const std::string zeroBytes(600 * 2048, '\0'), tinyBytes(100, '\0');
    MemorySource zeros(zeroBytes);
    EXPECT_FALSE(hasUdf(zeros));
    MemorySource tiny(tinyBytes);
    EXPECT_FALSE(hasUdf(tiny));
}

TEST(UdfCrafted, PlainIsoHasNoUdf) {
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    // No -udf is passed below, so the image has an ISO 9660 file system and no more: detection
    // must tell it apart although both formats keep their descriptors from sector 16 on.
    isotest::writeFile(tmp.path("src/a.txt"), "a\n");
    ASSERT_EQ("", isotest::makeGenisoImage(tmp.path("src"), tmp.path("plain.iso")));
    int fd = ::open(tmp.path("plain.iso").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileBlockSource source(fd);
    EXPECT_FALSE(hasUdf(source));
    ::close(fd);
}

// The anchor at block 256 is broken; the one at the last block, or 256
// blocks before it, stands in.
TEST(UdfCrafted, AnchorAtTheEnd) {
    const uint32_t last = udftest::kImageBlocks - 1;
    UdfImage u;
    u.image[256 * 2048 + 4] ^= 1;
    expectCraftedTree(walkBytes(u.image));
    // Flipping the same bit again restores the anchor, so the next step starts from a whole image
    // and removes the other one.
    u.image[256 * 2048 + 4] ^= 1;

    std::string anchor = u.image.substr(size_t(last) * 2048, 2048);
    u.image.replace(size_t(last) * 2048, 2048, std::string(2048, '\0'));
    expectCraftedTree(walkBytes(u.image));  // none at the end: the one at 256 is back
    u.image.replace(256 * 2048, 2048, std::string(2048, '\0'));
    EXPECT_EQ(
        "No UDF anchor volume descriptor pointer: at block 256 nothing, none at the last block or 256 blocks "
        "before it",
        walkFailure(u.image));
    u.image.replace(size_t(last - 256) * 2048, 2048, anchor);
    // A tag records the block it lies in, so the copied anchor has to be sealed for its new place
    // or it would be refused for its location. The arguments are the byte offset, the length
    // including the 16-byte tag, the tag identifier (2, an anchor) and the block.
    seal(u.image, size_t(last - 256) * 2048, 512, 2, last - 256);
    expectCraftedTree(walkBytes(u.image));
}

TEST(UdfCrafted, ReserveSequenceStandsIn) {
    UdfImage u;
    const size_t mainLogical = (udftest::kMainSequence + 2) * 2048;
    // A byte behind the tag is changed, so the main descriptor fails by its CRC. The copy in the
    // reserve sequence is still whole and the walk has to succeed with it.
    u.image[mainLogical + 100] ^= 1;
    expectCraftedTree(walkBytes(u.image));
    u.image[(udftest::kReserveSequence + 2) * 2048 + 4] ^= 1;
    // Now both copies are broken, each in its own way: the reserve one by its tag checksum. The
    // message names block 34 and the CRC, that is, the fault of the main sequence and not the one
    // met last.
    EXPECT_EQ("Broken UDF logical volume descriptor at block 34: CRC", walkFailure(u.image));
}

// Each case changes one thing of the crafted image and names the message the
// walk must end with.
struct BrokenCase {
    const char* name;
    std::function<void(UdfImage&)> change;
    std::string message;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class UdfBroken : public testing::TestWithParam<BrokenCase> {};

// Each case gets a fresh image, so a change cannot leak into the next one. The whole message is
// compared, block number included, which also pins down which descriptor the reader blames.
TEST_P(UdfBroken, EndsWithItsMessage) {
    UdfImage u;
    GetParam().change(u);
    EXPECT_EQ(GetParam().message, walkFailure(u.image));
}

void putRootWith(UdfImage& u, const std::string& extra) {
    // Writes the root anew with its parent identifier, /file.txt and the extra bytes; /sub is no
    // longer named. Passing raw bytes lets a case add an identifier that is malformed. The flag
    // 0x08 marks the parent, and the last argument of fid is the block its tag claims to lie in.
    u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0, name8("file.txt"), 3, 2), extra});
}

FileEntry plainFile(uint64_t size, const std::string& ads) {
    // Fields that are not set keep the defaults of FileEntry: a regular file with short allocation
    // descriptors. Callers change fileType, adType or strategy afterwards.
    FileEntry f;
    f.size = size;
    f.ads = ads;
    return f;
}

// An allocation extent descriptor at partition block `lbn` holding `ads`.
void putContinuation(UdfImage& u, uint32_t lbn, const std::string& ads) {
    std::string d(2048, '\0');
    // The descriptor has a 24-byte head: the tag, four bytes left zero, and at byte 20 the length
    // of the allocation descriptors that follow. These must fit in the remaining 2,024 bytes of
    // the block. Sealing comes last because the CRC covers them.
    isotest::putLE32(d, 20, uint32_t(ads.size()));
    d.replace(24, ads.size(), ads);
    u.putBytes(lbn, d);
    seal(u.image, u.byteOf(lbn), 24 + ads.size(), 258, lbn);
}

const BrokenCase kBroken[] = {
    {"RootChecksum", [](UdfImage& u) { u.image[u.byteOf(2) + 4] ^= 1; },
     "Broken UDF file entry at block 2: tag checksum"},
    {"FileCrc", [](UdfImage& u) { u.image[u.byteOf(3) + 36] ^= 1; }, "Broken UDF file entry at block 3: CRC"},
    {"FileLocation", [](UdfImage& u) { seal(u.image, u.byteOf(3), 184, 261, 7); },
     "Broken UDF file entry at block 3: tag location"},
    {"CrcLengthBeyondBlock", [](UdfImage& u) { seal(u.image, u.byteOf(3), 2049, 261, 3); },
     "Broken UDF file entry at block 3: CRC length exceeds the descriptor"},
    {"IdentifierNamesTheFileSet", [](UdfImage& u) { putRootWith(u, fid(0, name8("fsd"), 0, 2)); },
     "Broken UDF file entry at block 0: tag identifier 256, expected 261"},
    {"IdentifierChecksum", [](UdfImage& u) {
         // The checksum is damaged after fid has sealed the identifier; /file.txt before it stays
         // whole, so the walk gets past that one first.
         std::string f = fid(0, name8("x"), 3, 2);
         f[4] ^= 1;
         putRootWith(u, f);
     },
     "Broken UDF file identifier at block 2: tag checksum"},
    {"IdentifierLocation", [](UdfImage& u) { putRootWith(u, fid(0, name8("x"), 3, 9)); },
     "Broken UDF file identifier at block 2: tag location"},
    {"DirectoryHoldsItsParent", [](UdfImage& u) {
         // Puts an identifier in /sub that names block 2, the root. putBytes replaces the data at
         // block 10 while the file entry at block 4 keeps its recorded size, so the new
         // identifiers should fill the same length: "up" takes 44 bytes after rounding, as "inner"
         // does.
         std::string dir = fid(0x08, "", 2, 10) + fid(0x02, name8("up"), 2, 10);
         u.putBytes(10, dir);
     },
     "Broken UDF directory at block 2: it holds itself or a directory above it"},
    {"DirectoryHoldsItself", [](UdfImage& u) {
         // The same with block 4, the file entry of /sub itself: the shortest possible cycle.
         std::string dir = fid(0x08, "", 2, 10) + fid(0x02, name8("self"), 4, 10);
         u.putBytes(10, dir);
     },
     "Broken UDF directory at block 4: it holds itself or a directory above it"},
    {"ContinuationLoop", [](UdfImage& u) {
         // A short descriptor of type 3 leads on to further descriptors. The one in block 30 leads
         // back to block 30, so without a limit on such steps the reader would go round for ever.
         u.putEntry(3, plainFile(5000, shortAd(2048, 30, 3)));
         putContinuation(u, 30, shortAd(2048, 30, 3));
     },
     "Broken UDF file entry at block 3: too many allocation extent descriptors"},
    {"ContinuationChecksum", [](UdfImage& u) {
         u.putEntry(3, plainFile(5000, shortAd(2048, 30, 3)));
         putContinuation(u, 30, shortAd(5000, 20));
         u.image[u.byteOf(30) + 4] ^= 1;
     },
     "Broken UDF allocation extent descriptor at block 30: tag checksum"},
    {"ContinuationLongerThanItsExtent", [](UdfImage& u) {
         // The extent that holds the continuation is given as 28 bytes long. The 24-byte head and
         // one 8-byte descriptor need 32, so the descriptors would run past the extent even though
         // the block itself has room.
         u.putEntry(3, plainFile(5000, shortAd(28, 30, 3)));
         putContinuation(u, 30, shortAd(5000, 20));
     },
     "Broken UDF allocation extent descriptor at block 30: descriptors longer than its extent"},
    {"UnknownCompression", [](UdfImage& u) { putRootWith(u, fid(0, "\x07name", 3, 2)); },
     "Broken UDF file identifier at block 2: unknown character compression"},
    {"OddSixteenBitName", [](UdfImage& u) { putRootWith(u, fid(0, std::string("\x10\x00\x41\x00", 4), 3, 2)); },
     "Broken UDF file identifier at block 2: 16-bit characters of odd length"},
    {"NameWithSlash", [](UdfImage& u) { putRootWith(u, fid(0, name8("a/b"), 3, 2)); },
     "Broken UDF file identifier at block 2: a name that is empty, \".\" or \"..\", or holds '/' or a zero byte"},
    {"NameWithZero", [](UdfImage& u) { putRootWith(u, fid(0, name8(std::string("a\0b", 3)), 3, 2)); },
     "Broken UDF file identifier at block 2: a name that is empty, \".\" or \"..\", or holds '/' or a zero byte"},
    {"NameDotDot", [](UdfImage& u) { putRootWith(u, fid(0, std::string("\x10\x00.\x00.", 5), 3, 2)); },
     "Broken UDF file identifier at block 2: a name that is empty, \".\" or \"..\", or holds '/' or a zero byte"},
    {"EmptyName", [](UdfImage& u) { putRootWith(u, fid(0, "", 3, 2)); },
     "Broken UDF file identifier at block 2: a name that is empty, \".\" or \"..\", or holds '/' or a zero byte"},
    {"IdentifierLongerThanABlock", [](UdfImage& u) {
         // An implementation use field of 2,040 bytes makes the identifier 38 + 2,040 + 2 = 2,080
         // bytes long, more than a block of 2,048. It is cut so that, with the 40 bytes of the
         // parent identifier, the data fills block 10 exactly.
         std::string f = fid(0, name8("x"), 3, 10, 0, 2040);
         u.putBytes(10, fid(0x08, "", 2, 10) + f.substr(0, 2048 - 40));
     },
     "Broken UDF file identifier at block 10: longer than a block"},
    {"IdentifierCutShort", [](UdfImage& u) {
         // The two identifiers take 40 + 44 = 84 bytes, but size and extent say 80, so the second
         // one lacks its last 4 bytes. The bytes are on the image all the same; the reader must go
         // by the size of the directory.
         std::string dir = fid(0x08, "", 2, 10) + fid(0, name8("inner"), 5, 10);
         FileEntry sub = plainFile(dir.size() - 4, shortAd(uint32_t(dir.size() - 4), 10));
         sub.fileType = 4;
         u.putEntry(4, sub);
     },
     "Broken UDF file identifier at block 10: cut short by the end of its directory"},
    {"DirectoryNotRecorded", [](UdfImage& u) {
         // An extent of type 1 is allocated but not recorded, so the 80 bytes read as zeros and
         // the first tag has identifier 0. What lies in block 10 must not be used.
         FileEntry sub = plainFile(80, shortAd(80, 10, 1));
         sub.fileType = 4;
         u.putEntry(4, sub);
     },
     "Broken UDF file identifier at block 10: tag identifier 0, expected 257"},
    {"Strategy4096", [](UdfImage& u) {
         FileEntry f = plainFile(5000, shortAd(5000, 20));
         f.strategy = 4096;
         u.putEntry(3, f);
     },
     "Broken UDF file entry at block 3: ICB strategy 4096 is not supported"},
    {"SizeBeyondItsExtents", [](UdfImage& u) { u.putEntry(3, plainFile(uint64_t(1) << 60, shortAd(5000, 20))); },
     "Broken UDF file entry at block 3: allocation descriptors cover 5000 of 1152921504606846976 bytes"},
    {"ExtentBeyondThePartition",
     [](UdfImage& u) { u.putEntry(3, plainFile(5000, shortAd(5000, udftest::kPartitionLength - 1))); },
     "Broken UDF file entry at block 3: blocks beyond the end of the partition"},
    {"UnknownPartitionReference", [](UdfImage& u) {
         // Long descriptors name their partition by its place in the list of maps. Reference 3
         // lies beyond that list, and it has to be caught before it is used as an index.
         FileEntry f = plainFile(5000, longAd(5000, 20, 3));
         f.adType = 1;
         u.putEntry(3, f);
     },
     "Broken UDF file entry at block 3: partition reference out of range"},
    {"UnknownAllocationDescriptorType", [](UdfImage& u) {
         // The values with a meaning here are 0 for short, 1 for long, 2 for extended descriptors
         // and 3 for data embedded in the file entry, so 4 is the first without one.
         FileEntry f = plainFile(5000, shortAd(5000, 20));
         f.adType = 4;
         u.putEntry(3, f);
     },
     "Broken UDF file entry at block 3: unknown allocation descriptor type"},
    {"EmbeddedDataShorterThanTheSize", [](UdfImage& u) {
         FileEntry f = plainFile(100, "short");
         f.adType = 3;
         u.putEntry(3, f);
     },
     "Broken UDF file entry at block 3: embedded data of 5 bytes for a size of 100"},
    {"DescriptorsLongerThanTheBlock", [](UdfImage& u) {
         // Byte 172 holds the length of the allocation descriptors, which start at byte 176. 176 +
         // 1,873 = 2,049, a single byte more than the block. The entry is sealed again over 184
         // bytes, its head and one short descriptor, so that the length check is reached and not
         // the CRC.
         u.putEntry(3, plainFile(5000, shortAd(5000, 20)));
         isotest::putLE32(u.image, u.byteOf(3) + 172, 1873);
         seal(u.image, u.byteOf(3), 184, 261, 3);
     },
     "Broken UDF file entry at block 3: extended attributes and allocation descriptors longer than the block"},
    {"RootIsAFile", [](UdfImage& u) {
         // The root's file entry is named by the long descriptor at byte 400 of the file set
         // descriptor, its block number at byte 404. Block 3 is the entry of /file.txt, which is
         // whole but of the wrong type.
         std::string fsd = u.image.substr(u.byteOf(0), 512);
         isotest::putLE32(fsd, 404, 3);
         u.putBytes(0, fsd);
         seal(u.image, u.byteOf(0), 512, 256, 0);
     },
     "Broken UDF file entry at block 3: the root is not a directory"},
    {"FileSetChecksum", [](UdfImage& u) { u.image[u.byteOf(0) + 4] ^= 1; },
     "Broken UDF file set descriptor at block 0: tag checksum"},
    {"LogicalBlockSize", [](UdfImage& u) {
         // Both sequences get the change. If just the main one had it, the reserve sequence might
         // stand in and hide the fault. The length of 446 covers the 440-byte head and one 6-byte
         // partition map.
         for (uint32_t at : {udftest::kMainSequence + 2, udftest::kReserveSequence + 2}) {
             isotest::putLE32(u.image, size_t(at) * 2048 + 212, 512);
             seal(u.image, size_t(at) * 2048, 446, 6, at);
         }
     },
     "Broken UDF logical volume descriptor at block 34: logical block size 512, the sectors' 2048"},
    {"MapOfAMissingPartition", [](UdfImage& u) {
         // The map list is replaced and writeVolume puts it into the volume descriptors. The only
         // partition descriptor has another number, so number 7 leads nowhere.
         u.maps = {udftest::type1Map(7)};
         u.writeVolume();
     },
     "Broken UDF logical volume descriptor at block 34: partition map of partition 7, which has no partition "
     "descriptor"},
    {"UnknownMapType", [](UdfImage& u) {
         std::string m = udftest::type1Map(0);
         m[0] = 3;
         u.maps = {m};
         u.writeVolume();
     },
     "Broken UDF logical volume descriptor at block 34: unknown partition map type"},
    {"MapCutShort", [](UdfImage& u) {
         // The first four of the six bytes of a type 1 map: its own length byte still says more
         // than is left in the table.
         u.maps = {udftest::type1Map(0).substr(0, 4)};
         u.writeVolume();
     },
     "Broken UDF logical volume descriptor at block 34: a partition map cut short"},
    {"VirtualPartition", [](UdfImage& u) {
         // Starts from a metadata map because it has the right shape, a type 2 map with its
         // identifier at byte 5. The new identifier has 22 characters; the zero byte added to it
         // overwrites the last of the 23 characters of the old one.
         std::string m = udftest::metadataMap(0, 0, 0);
         m.replace(5, 23, std::string("*UDF Virtual Partition") + '\0');
         u.maps = {udftest::type1Map(0), m};
         u.writeVolume();
     },
     "UDF virtual partitions (VAT, written incrementally) are not supported"},
    {"SequenceWithoutLogicalVolume", [](UdfImage& u) {
         // Replaces the logical volume descriptor by a terminating descriptor, tag identifier 8,
         // in both sequences. Everything that remains is well formed, so the fault is noticed only
         // once the sequence has ended.
         for (uint32_t at : {udftest::kMainSequence + 2, udftest::kReserveSequence + 2}) {
             u.image.replace(size_t(at) * 2048, 2048, std::string(2048, '\0'));
             seal(u.image, size_t(at) * 2048, 512, 8, at);
         }
     },
     "The UDF volume descriptor sequence holds no logical volume descriptor"},
    {"SequenceOfAnotherDescriptor", [](UdfImage& u) {
         // The tag is sealed as a file entry (261), with correct checksum, CRC and location: a
         // valid descriptor that has no place in a volume sequence.
         for (uint32_t at : {udftest::kMainSequence + 1, udftest::kReserveSequence + 1})
             seal(u.image, size_t(at) * 2048, 512, 261, at);
     },
     "Broken UDF volume descriptor sequence at block 33: a descriptor of another kind"},
    {"SymlinkComponentType", [](UdfImage& u) {
         // One component of type 9 with an empty identifier, embedded in the file entry. File type
         // 12 makes the entry a symbolic link, so its data is decoded as path components during
         // the walk.
         FileEntry link = plainFile(4, std::string("\x09\x00\x00\x00", 4));
         link.fileType = 12;
         link.adType = 3;
         u.putEntry(3, link);
     },
     "Broken UDF symbolic link at block 3: unknown path component type"},
};

INSTANTIATE_TEST_SUITE_P(Crafted, UdfBroken, testing::ValuesIn(kBroken));

}  // namespace

// ---------------------------------------------------------------- field decoders

namespace {

TEST(UdfNames, CompressedUnicode) {
    // The first byte selects the form: 8 and 254 mean 8-bit characters, 16 and 255 mean 16-bit
    // characters with the high byte first. Strings that contain zero bytes are built with an
    // explicit length, since a plain literal would end at the first zero.
    const struct {
        std::string bytes;
        std::string utf8;
        const char* fault;
    } cases[] = {
        {"", "", nullptr},
        {"\x08", "", nullptr},
        {"\x08plain", "plain", nullptr},
        {"\xfeplain", "plain", nullptr},
        {"\x08na\xefve", "na\xc3\xafve", nullptr},
        {std::string("\x10\x00\x41\x20\xac", 5), "A\xe2\x82\xac", nullptr},
        {std::string("\xff\x00\x41\x20\xac", 5), "A\xe2\x82\xac", nullptr},
        {std::string("\x10\xd8\x3d\xde\x00", 5), "\xf0\x9f\x98\x80", nullptr},  // a surrogate pair
        {std::string("\x10\xd8\x3d\x00\x41", 5), "\xef\xbf\xbd" "A", nullptr},  // a lone high surrogate
        {std::string("\x10\xde\x00", 3), "\xef\xbf\xbd", nullptr},              // a lone low surrogate
        {std::string("\x08\x00", 2), std::string("\0", 1), nullptr},
        {std::string("\x10\x00\x41\x00", 4), "", "16-bit characters of odd length"},
        {"\x07name", "", "unknown character compression"},
        {"\x09name", "", "unknown character compression"},
        {std::string("\x00name", 5), "", "unknown character compression"},
        {"\x11name", "", "unknown character compression"},
        {"\xfdname", "", "unknown character compression"},
    };
    for (const auto& c : cases) {
        UdfName name;
        const char* fault = decodeUdfChars(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), name);
        // EXPECT_STREQ accepts null pointers and takes two of them as equal, so this line covers
        // the good cases, where the decoder returns nullptr, as well as the faults.
        EXPECT_STREQ(c.fault, fault) << c.utf8;
        if (c.fault == nullptr) {
            // Built from pointer and length because one case decodes to a single zero byte, which
            // a C string comparison would take for an empty name.
            EXPECT_EQ(c.utf8, std::string(name.c_str(), name.length()));
        }
    }
}

// The longest identifiers fit: 254 8-bit characters of two UTF-8 bytes each,
// and 127 16-bit ones of three.
TEST(UdfNames, LongestIdentifiers) {
    // 255 bytes with the compression byte, the most that the one-byte length of an identifier can
    // express. 254 characters of two UTF-8 bytes give 508.
    std::string latin = "\x08" + std::string(254, '\xe9');
    UdfName name;
    EXPECT_EQ(nullptr, decodeUdfChars(reinterpret_cast<const uint8_t*>(latin.data()), latin.size(), name));
    EXPECT_EQ(508u, name.length());
    std::string euros = "\x10";
    for (int i = 0; i < 127; ++i)
        euros += "\x20\xac";
    EXPECT_EQ(nullptr, decodeUdfChars(reinterpret_cast<const uint8_t*>(euros.data()), euros.size(), name));
    // The name from the first half is used again without being cleared; 381 = 127 * 3 also shows
    // that decoding replaces the old content instead of appending to it.
    EXPECT_EQ(381u, name.length());
}

TEST(UdfNames, Dstrings) {
    std::string field(32, '\0');
    field.replace(0, 6, "\x08VOLID");
    // The last byte of the field holds the used length, and the compression byte counts: 1 + 5
    // characters is 6.
    field[31] = 6;
    UdfName name;
    EXPECT_EQ(nullptr, decodeUdfDstring(reinterpret_cast<const uint8_t*>(field.data()), field.size(), name));
    EXPECT_STREQ("VOLID", name.c_str());
    // A length of 0 means an empty string, even though the field still holds the old characters,
    // and the name must lose its previous content.
    field[31] = 0;
    EXPECT_EQ(nullptr, decodeUdfDstring(reinterpret_cast<const uint8_t*>(field.data()), field.size(), name));
    EXPECT_STREQ("", name.c_str());
    // The length byte itself takes up the last place, so a 32-byte field can hold 31 bytes at most
    // and 32 is one too many.
    field[31] = 32;
    EXPECT_STREQ("dstring longer than its field",
                 decodeUdfDstring(reinterpret_cast<const uint8_t*>(field.data()), field.size(), name));
}

std::string component(uint8_t type, const std::string& identifier = "") {
    // A component is its type, the length of its identifier in one byte, two zero bytes and the
    // identifier. component(5, name8("etc")) is 8 bytes long: the 4-byte head, the compression
    // byte and three letters. Identifiers over 255 bytes would not fit the length byte.
    return std::string(1, char(type)) + char(identifier.size()) + std::string(2, '\0') + identifier;
}

TEST(UdfNames, SymbolicLinkTargets) {
    // Types 1 and 2 stand for the root, 3 for "..", 4 for "." and 5 for a name. A root gives the
    // leading '/', so it is refused anywhere but first. The two cases cut short differ: 6 of 8
    // bytes end inside the identifier, while 3 bytes do not even make a head.
    const struct {
        std::string components;
        std::string target;
        const char* fault;
    } cases[] = {
        {component(1) + component(5, name8("etc")) + component(5, name8("passwd")), "/etc/passwd", nullptr},
        {component(2) + component(5, name8("x")), "/x", nullptr},
        {component(1, "ignored") + component(5, name8("x")), "/x", nullptr},
        {component(1), "/", nullptr},
        {component(3) + component(3) + component(5, name8("a b")), "../../a b", nullptr},
        {component(4) + component(5, std::string("\x10\x20\xac", 3)), "./\xe2\x82\xac", nullptr},
        {component(5, name8("plain")), "plain", nullptr},
        {"", "", "a symbolic link without path components"},
        {component(5, name8("x")) + component(1), "", "a root component after the first"},
        {component(0), "", "unknown path component type"},
        {component(6), "", "unknown path component type"},
        {component(5, name8("a/b")), "", "a path component that is empty or holds '/' or a zero byte"},
        {component(5, name8("")), "", "a path component that is empty or holds '/' or a zero byte"},
        {component(5, "\x07x"), "", "unknown character compression"},
        {component(5, name8("abc")).substr(0, 6), "", "a path component cut short"},
        {std::string(3, '\x03'), "", "a path component cut short"},
    };
    for (const auto& c : cases) {
        UdfText target;
        const char* fault =
            decodeUdfSymlink(reinterpret_cast<const uint8_t*>(c.components.data()), c.components.size(), target);
        EXPECT_STREQ(c.fault, fault) << c.target;
        if (c.fault == nullptr) {
            EXPECT_EQ(c.target, target.c_str());
        }
    }
}

TEST(UdfNames, SymbolicLinkTargetBound) {
    std::string components;
    for (int i = 0; i < 2048; ++i)
        components += component(4);  // "./" 2,047 times and "." make 4,095 bytes
    UdfText target;
    EXPECT_EQ(nullptr, decodeUdfSymlink(reinterpret_cast<const uint8_t*>(components.data()), components.size(), target));
    EXPECT_EQ(4095u, target.length());
    // One more "." adds a slash and a dot, which would make 4,097 bytes. The test thus fixes the
    // limit from both sides: 4,095 is accepted and the next possible length is not.
    components += component(4);
    EXPECT_STREQ("symbolic link target too long",
                 decodeUdfSymlink(reinterpret_cast<const uint8_t*>(components.data()), components.size(), target));
}

TEST(UdfTimes, ZonesAndBounds) {
    const int64_t y2000 = 946684800;  // 2000-01-01 00:00:00 UTC
    // Most stamps name the same instant in different zones: 18:30 on the last day of 1999 at -330
    // minutes is midnight UTC. Offsets beyond 1,440 minutes are taken as UTC. The last three
    // fields count hundredths of a second, hundreds of microseconds and microseconds, so 12, 34,
    // 56 make 123,456,000 ns. The stamp one second before 1970 shows why `known` is separate: -1
    // is a real time.
    const struct {
        std::string stamp;
        bool known;
        int64_t seconds;
        uint32_t nanoseconds;
    } cases[] = {
        {udftest::timestamp(0, 2000, 1, 1, 0, 0, 0), true, y2000, 0},
        {udftest::timestamp(60, 2000, 1, 1, 1, 0, 0), true, y2000, 0},
        {udftest::timestamp(-330, 1999, 12, 31, 18, 30, 0), true, y2000, 0},
        {udftest::timestamp(1440, 2000, 1, 2, 0, 0, 0), true, y2000, 0},
        {udftest::timestamp(-1440, 1999, 12, 31, 0, 0, 0), true, y2000, 0},
        {udftest::timestamp(-2047, 2000, 1, 1, 0, 0, 0), true, y2000, 0},  // zone unspecified
        {udftest::timestamp(1500, 2000, 1, 1, 0, 0, 0), true, y2000, 0},   // beyond any zone
        {udftest::timestamp(0, 2000, 1, 1, 0, 0, 1, 12, 34, 56), true, y2000 + 1, 123456000},
        {udftest::timestamp(0, 1969, 12, 31, 23, 59, 59), true, -1, 0},
        {udftest::timestamp(0, 2024, 2, 29, 12, 0, 0), true, 1709208000, 0},
        {udftest::timestamp(0, 9999, 12, 31, 23, 59, 59), true, 253402300799, 0},
        {std::string(12, '\0'), false, 0, 0},
        {udftest::timestamp(0, 2000, 13, 1, 0, 0, 0), false, 0, 0},
        {udftest::timestamp(0, 2000, 1, 32, 0, 0, 0), false, 0, 0},
        {udftest::timestamp(0, 2000, 1, 1, 24, 0, 0), false, 0, 0},
        {udftest::timestamp(0, 2000, 1, 1, 0, 0, 0, 100), false, 0, 0},
        {udftest::timestamp(0, 0, 1, 1, 0, 0, 0), false, 0, 0},
    };
    for (const auto& c : cases) {
        UdfTime t = decodeUdfTime(reinterpret_cast<const uint8_t*>(c.stamp.data()));
        EXPECT_EQ(c.known, t.known) << c.seconds;
        EXPECT_EQ(c.seconds, t.seconds);
        EXPECT_EQ(c.nanoseconds, t.nanoseconds);
    }
    // Type 0 is UTC whatever the zone field says.
    std::string utc = udftest::timestamp(120, 2000, 1, 1, 0, 0, 0);
    // The upper four bits of the second byte hold the type and the lower four belong to the zone.
    // Clearing the type leaves the 120 minutes in place, and they must now be ignored.
    utc[1] = char(utc[1] & 0x0F);
    EXPECT_EQ(y2000, decodeUdfTime(reinterpret_cast<const uint8_t*>(utc.data())).seconds);
}

TEST(UdfTags, CrcOfKnownBytes) {
    // CRC-16/XMODEM of "123456789".
    const char* text = "123456789";
    EXPECT_EQ(0x31C3, udfCrc(reinterpret_cast<const uint8_t*>(text), 9));
    // With a length of 0 the pointer must not be followed, and the result is the start value of
    // the CRC.
    EXPECT_EQ(0, udfCrc(nullptr, 0));
}

// Every length up to a few groups of eight, and every byte value, against
// the CRC taken a bit at a time.
TEST(UdfTags, CrcOfEveryLengthAsBitByBit) {
    std::vector<uint8_t> bytes(300);
    // 167 is odd, so i * 167 + 13 runs through all 256 byte values in the first 256 steps; 300
    // bytes therefore contain each of them.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 167 + 13);
    for (size_t n = 0; n <= bytes.size(); ++n) {
        uint16_t expected = 0;
        for (size_t i = 0; i < n; ++i) {
            // The reference calculation: each byte enters at the top of the 16-bit value, which is
            // then shifted eight times, with the polynomial 0x1021 applied whenever a set bit
            // drops out. It uses no table, so it cannot share a mistake with one.
            expected = uint16_t(expected ^ (bytes[i] << 8));
            for (int bit = 0; bit < 8; ++bit)
                expected = (expected & 0x8000) != 0 ? uint16_t((expected << 1) ^ 0x1021) : uint16_t(expected << 1);
        }
        ASSERT_EQ(expected, udfCrc(bytes.data(), n)) << n;
    }
}

}  // namespace

// ---------------------------------------------------------------- crafted layouts

namespace {

using udftest::kPartitionStart;

std::string extAd(uint32_t length, uint32_t lbn, uint16_t ref, uint32_t type = 0) {
    std::string s(20, '\0');
    // The type sits in the top two bits of the length word (the shift binds tighter than the |).
    // The next two words repeat the length as the recorded length and the information length,
    // followed by the block and the partition reference.
    isotest::putLE32(s, 0, length | type << 30);
    isotest::putLE32(s, 4, length);
    isotest::putLE32(s, 8, length);
    isotest::putLE32(s, 12, lbn);
    isotest::putLE16(s, 16, ref);
    return s;
}

std::string kinds(const UdfFileEntry& f) {
    // One letter per extent, 'R' for recorded and 'Z' for either unrecorded kind. It shows what
    // the data cannot: whether zeros were read from the image or implied, and how the file was
    // split.
    std::string k;
    for (const UdfExtent& e : f.extents())
        k += e.kind == UdfExtent::RECORDED ? 'R' : 'Z';
    return k;
}

// The data of /file.txt given by each kind of allocation descriptor, with
// extents that are allocated only or not at all, and continued.
TEST(UdfCraftedLayouts, AllocationDescriptors) {
    const std::string data = UdfImage::fileData();
    // What "ShortWithUnrecorded" should read: one recorded block, then 2,048 + 904 = 2,952 zeros
    // for the two extents that are not recorded. The image does hold data at blocks 21 and 22, so
    // reading on past block 20 would be noticed.
    const std::string head = data.substr(0, 2048) + std::string(2952, '\0');
    FileEntry longs = plainFile(5000, longAd(2048, 20, 0) + longAd(2952, 21, 0));
    longs.adType = 1;
    longs.extended = true;
    FileEntry extended = plainFile(5000, extAd(4096, 20, 0) + extAd(904, 22, 0));
    extended.adType = 2;
    // In "Continued" the 2,048 of the type 3 descriptor is the length of the block with further
    // descriptors and adds nothing to the file size. In "LongerExtentsThanTheSize" the first
    // extent of 6,144 bytes is trimmed to 4,000 and the second is dropped. Neighbouring extents
    // are not merged, hence "RR" and "RRR".
    const struct {
        const char* name;
        FileEntry entry;
        std::string data;
        std::string kinds;
    } cases[] = {
        {"ShortWithUnrecorded", plainFile(5000, shortAd(2048, 20) + shortAd(2048, 0, 1) + shortAd(904, 0, 2)), head,
         "RZZ"},
        {"Long", longs, data, "RR"},
        {"Extended", extended, data, "RR"},
        {"Continued", plainFile(5000, shortAd(2048, 20) + shortAd(2048, 30, 3)), data, "RRR"},
        {"LongerExtentsThanTheSize", plainFile(4000, shortAd(6144, 20) + shortAd(2048, 40)), data.substr(0, 4000),
         "R"},
        {"Empty", plainFile(0, shortAd(2048, 20)), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdfImage u;
        // Written into the image of each case, though only "Continued" has a descriptor that leads
        // there.
        putContinuation(u, 30, shortAd(2048, 21) + shortAd(904, 22));
        u.putEntry(3, c.entry);
        std::map<std::string, Seen> seen = walkBytes(u.image);
        EXPECT_TRUE(c.data == seen["/file.txt"].data);
        MemorySource source(u.image);
        // A second walk with its own visitor, because Collector turns extents into bytes and does
        // not keep them.
        UdfReader reader(source);
        reader.open();
        struct Kinds : UdfVisitor {
            std::string k;
            void visit(const UdfEntry& e) override {
                if (e.path().size() == 1 && std::string(e.path()[0].c_str()) == "file.txt")
                    k = kinds(e.file());
            }
        } visitor;
        reader.walk(visitor);
        EXPECT_EQ(c.kinds, visitor.k);
    }
}

// Deleted identifiers are passed over whatever they hold; an implementation
// use field comes before the name.
TEST(UdfCraftedLayouts, HiddenDeletedAndImplementationUse) {
    UdfImage u;
    // The flag 0x04 marks a deleted identifier and 0x01 a hidden one. The second deleted one has
    // an unknown compression byte and names block 0, which is no file entry, so the walk would
    // fail if the reader decoded it before looking at the flag.
    u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0, name8("file.txt"), 3, 2), fid(0x04, name8("gone"), 3, 2),
                       fid(0x04, "\x07garbage", 0, 2), fid(0x01, name8("secret"), 3, 2),
                       fid(0, name8("used"), 3, 2, 0, 32)});
    std::map<std::string, Seen> seen = walkBytes(u.image);
    // The root, /file.txt, /secret and /used. A hidden entry is visited with its mark set; what to
    // do with it is left to the visitor.
    EXPECT_EQ(4u, seen.size());
    EXPECT_EQ(1u, seen.count("/used"));
    EXPECT_FALSE(seen["/file.txt"].hidden);
    EXPECT_TRUE(seen["/secret"].hidden);
    EXPECT_EQ(seen["/file.txt"].icb, seen["/secret"].icb);
}

// Identifiers in a directory of two blocks, one of them across the boundary,
// its head too: each carries the block that holds its first byte. The two
// blocks lie side by side, or apart in two extents.
TEST(UdfCraftedLayouts, IdentifiersAcrossBlocks) {
    for (uint32_t second : {11u, 15u}) {
        SCOPED_TRACE(second);
        UdfImage u;
        std::string dir = fid(0x08, "", 2, 10);
        for (int i = 0; i < 60; ++i) {
            char name[4];
            snprintf(name, sizeof(name), "n%02d", i);
            // The block in each tag is chosen by where the identifier starts, before it is
            // appended. n45 starts at 40 + 45 * 44 = 2,020 and so carries block 10, although its
            // 38-byte head already runs into the next block; n46 at 2,064 carries the second
            // block.
            dir += fid(0, name8(name), 5, dir.size() < 2048 ? 10 : second);
        }
        ASSERT_EQ(40u + 60 * 44, dir.size());  // n45 starts at 2,020
        // The 2,680 bytes are split into 2,048 and 632. With the second block at 11 the extents
        // touch; at 15 a reader that simply went on to the next block would find other bytes.
        FileEntry sub = plainFile(dir.size(), shortAd(2048, 10) + shortAd(uint32_t(dir.size() - 2048), second));
        sub.fileType = 4;
        u.putEntry(4, sub);
        u.putBytes(10, dir.substr(0, 2048));
        u.putBytes(second, dir.substr(2048));
        std::map<std::string, Seen> seen = walkBytes(u.image);
        // The root, /file.txt and /sub besides the 60 names. They all lead to the file entry at
        // block 5, which is why any of them reads "inside".
        EXPECT_EQ(3u + 60, seen.size());
        EXPECT_EQ("inside", seen["/sub/n45"].data);
        EXPECT_EQ("inside", seen["/sub/n59"].data);
    }
}

TEST(UdfCraftedLayouts, FileTypesAndModeBits) {
    const struct {
        uint8_t recorded;
        UdfFileType type;
    } types[] = {{5, UdfFileType::FILE},          {6, UdfFileType::BLOCK_DEVICE}, {7, UdfFileType::CHAR_DEVICE},
                 {9, UdfFileType::FIFO},          {10, UdfFileType::SOCKET},      {0, UdfFileType::OTHER},
                 {13, UdfFileType::OTHER},        {250, UdfFileType::OTHER}};
    for (const auto& t : types) {
        UdfImage u;
        FileEntry f = plainFile(0, "");
        f.fileType = t.recorded;
        f.icbFlags = 0x1C0;  // set-user-ID, set-group-ID, sticky
        // Permissions come in groups of five bits for others, group and owner: execute, write,
        // read, change attributes, delete. 0x6318 sets the last two in all three groups. They have
        // no counterpart in a Unix mode, so only execute for others may remain, and with the three
        // flags the mode is 07001.
        f.permissions = 0x6318 | 0x0001;  // attribute and delete bits of all three, execute for others
        u.putEntry(3, f);
        std::map<std::string, Seen> seen = walkBytes(u.image);
        EXPECT_EQ(t.type, seen["/file.txt"].type) << int(t.recorded);
        EXPECT_EQ(07001, seen["/file.txt"].mode) << int(t.recorded);
    }
}

TEST(UdfCraftedLayouts, SymbolicLinks) {
    UdfImage u;
    std::string components = component(3) + component(5, name8("file.txt"));
    // The 17 bytes of components, 4 for ".." and 13 for the name, are embedded with adType 3. The
    // same components are then read from block 40, so both ways of storing a link must give one
    // result.
    FileEntry inside = plainFile(components.size(), components);
    inside.fileType = 12;
    inside.adType = 3;
    u.putEntry(3, inside);
    EXPECT_EQ("../file.txt", walkBytes(u.image)["/file.txt"].target);
    // The components in a block of their own.
    u.putBytes(40, components);
    FileEntry outside = plainFile(components.size(), shortAd(uint32_t(components.size()), 40));
    outside.fileType = 12;
    u.putEntry(3, outside);
    EXPECT_EQ("../file.txt", walkBytes(u.image)["/file.txt"].target);
    // A size far beyond any target is refused before anything is read.
    FileEntry huge = plainFile(uint64_t(1) << 29, shortAd(0x3FFFFFFF, 0, 2));
    huge.fileType = 12;
    u.putEntry(3, huge);
    EXPECT_EQ("Broken UDF symbolic link at block 3: path components longer than a target can be",
              walkFailure(u.image));
}

// A sparing table moves the packet of partition blocks 16 to 31 to image
// block 250; /file.txt (partition blocks 30 to 32) lies partly in it.
TEST(UdfCraftedLayouts, SparablePartition) {
    const std::string data = UdfImage::fileData();
    UdfImage u;
    // The arguments are the partition, the packet length in blocks, the size of the table (56
    // bytes and three entries of 8) and the image block where it lies.
    u.maps = {udftest::sparableMap(0, 16, 56 + 24, 200)};
    u.writeVolume();
    std::string table(2048, '\0');
    table.replace(17, 18, "*UDF Sparing Table");
    // A free entry, the moved packet, and an entry that names no packet's
    // start and so moves nothing.
    isotest::putLE16(table, 48, 3);
    // Each entry is a pair, the first block of a packet and the image block it has moved to. The
    // free entry's number lies far beyond the partition, and the third names block 5, which is no
    // multiple of 16; if it were applied, /sub/inner could not be read.
    isotest::putLE32(table, 56, 0xFFFFFFF0);
    isotest::putLE32(table, 64, 16);
    isotest::putLE32(table, 68, 250);
    isotest::putLE32(table, 72, 5);
    isotest::putLE32(table, 76, 0);
    u.image.replace(200 * 2048, 2048, table);
    seal(u.image, 200 * 2048, 56 + 24, 0, 200);
    u.putEntry(3, plainFile(5000, shortAd(5000, 30)));
    // The original places of blocks 30 and 31 are filled with 'Z', so a read that ignores the
    // table gives wrong data rather than the right data by luck.
    u.putBytes(30, std::string(4096, 'Z'));
    // Block 30 is the 15th of its packet, so it is found at 250 + 14 = 264, with block 31 after
    // it. Block 32 belongs to the next packet and stays in place: one extent has to be split at
    // the packet boundary.
    u.image.replace(264 * 2048, 4096, data.substr(0, 4096));
    u.putBytes(32, data.substr(4096, 904));
    std::map<std::string, Seen> seen = walkBytes(u.image);
    EXPECT_TRUE(data == seen["/file.txt"].data);
    EXPECT_EQ("inside", seen["/sub/inner"].data);

    u.image[200 * 2048 + 4] ^= 1;
    EXPECT_EQ("Broken UDF sparing table at block 200: tag checksum", walkFailure(u.image));
    u.image[200 * 2048 + 4] ^= 1;
    u.image[200 * 2048 + 17] = '+';
    // Sealed again after the identifier was changed, so the tag is correct and the check of the
    // identifier itself is what refuses the table.
    seal(u.image, 200 * 2048, 56 + 24, 0, 200);
    EXPECT_EQ("Broken UDF sparing table at block 200: no sparing table identifier", walkFailure(u.image));
}

// A metadata partition (reference 1) on partition 0: its file's data lies
// in two runs, partition blocks 120-123 and 140-143, and holds the file set
// descriptor, the directories and the file entries; /file.txt's data lies
// in partition 0.
UdfImage metadataImage() {
    UdfImage u;
    u.maps = {udftest::type1Map(0), udftest::metadataMap(0, 100, 110)};
    u.fileSetRef = 1;
    u.rootRef = 1;
    u.writeVolume();
    // Metadata blocks 0-3 lie at partition blocks 120-123 and blocks 4-7 at 140-143. The main file
    // at block 100 (type 250) and its mirror at 110 (type 251) describe the same two runs, so
    // either one leads to the same tree.
    FileEntry metadata = plainFile(8 * 2048, shortAd(4 * 2048, 120) + shortAd(4 * 2048, 140));
    metadata.fileType = 250;
    u.putEntry(100, metadata);
    metadata.fileType = 251;
    u.putEntry(110, metadata);
    std::string fsd(512, '\0');
    // The root's file entry is named as block 2 of reference 1, which is partition block 122. Tags
    // inside the metadata partition carry metadata block numbers, which is why this descriptor is
    // sealed with location 0 although it lies at 120.
    fsd.replace(400, 16, longAd(2048, 2, 1));
    u.putBytes(120, fsd);
    seal(u.image, u.byteOf(120), 512, 256, 0);
    // Bases to which a metadata block number is added to get the image block. The 4 is taken off
    // because the second run starts with metadata block 4: block 5 lands on partition block 141.
    const uint32_t firstRun = kPartitionStart + 120, secondRun = kPartitionStart + 140 - 4;
    u.putEntry(2, FileEntry(), firstRun);
    FileEntry root;
    root.fileType = 4;
    root.adType = 3;
    // The directory is embedded in its file entry, so its identifiers carry the entry's own block,
    // 2. The fifth argument of fid is the partition reference of the entry it names, here the
    // metadata partition.
    root.ads = fid(0x08, "", 2, 2, 1) + fid(0, name8("file.txt"), 5, 2, 1) + fid(0x02, name8("sub"), 6, 2, 1);
    root.size = root.ads.size();
    u.putEntry(2, root, firstRun);
    // A long descriptor with reference 0 because the data lies outside the metadata partition. A
    // short one has no reference and would be looked up in the partition of the file entry, as
    // happens on purpose for /sub below.
    FileEntry file = plainFile(5000, longAd(5000, 20, 0));
    file.adType = 1;
    u.putEntry(5, file, secondRun);
    std::string dir = fid(0x08, "", 2, 4, 1) + fid(0, name8("inner"), 7, 4, 1);
    FileEntry sub = plainFile(dir.size(), shortAd(uint32_t(dir.size()), 4));
    sub.fileType = 4;
    u.putEntry(6, sub, secondRun);
    u.putBytes(140, dir);
    FileEntry inner = plainFile(6, "inside");
    inner.adType = 3;
    u.putEntry(7, inner, secondRun);
    // What was the type 1 tree is no longer reachable; blank it so that
    // nothing can be read from it by mistake.
    for (uint32_t lbn : {0u, 2u, 3u, 4u, 5u, 10u})
        u.putBytes(lbn, std::string(2048, '\0'));
    return u;
}

TEST(UdfCraftedLayouts, MetadataPartition) {
    UdfImage u = metadataImage();
    std::map<std::string, Seen> seen = walkBytes(u.image);
    expectCraftedTree(seen);
    // Reference 1 in the upper half and metadata block 5 in the lower, 4,294,967,301 in all.
    // Without the reference it could not be told from block 5 of partition 0.
    EXPECT_EQ(uint64_t(1) << 32 | 5, seen["/file.txt"].icb);

    // The mirror stands in for a broken metadata file entry.
    u.image[u.byteOf(100) + 4] ^= 1;
    expectCraftedTree(walkBytes(u.image));
    u.image[u.byteOf(110) + 4] ^= 1;
    // With both copies broken the message is about the main file at block 100, not the mirror that
    // was tried after it.
    EXPECT_EQ("Broken UDF file entry at block 100: tag checksum", walkFailure(u.image));
}

TEST(UdfCraftedLayouts, MetadataPartitionFaults) {
    {
        UdfImage u = metadataImage();
        // The second run is allocated but not recorded, so metadata blocks 4-7 have no content.
        // The root at block 2 can still be read; the fault appears at the first entry in that run,
        // /file.txt at block 5.
        FileEntry metadata = plainFile(8 * 2048, shortAd(4 * 2048, 120) + shortAd(4 * 2048, 140, 1));
        metadata.fileType = 250;
        u.putEntry(100, metadata);
        EXPECT_EQ("Broken UDF file entry at block 5: metadata blocks that are not recorded", walkFailure(u.image));
    }
    {
        UdfImage u = metadataImage();
        // The metadata map refers to partition 0, but the type 1 map that would describe it is
        // left out of the list.
        u.maps = {udftest::metadataMap(0, 100, 110)};
        u.writeVolume();
        EXPECT_EQ("Broken UDF logical volume descriptor at block 34: a metadata partition map without its "
                  "partition's map",
                  walkFailure(u.image));
    }
    {
        UdfImage u = metadataImage();
        // A regular file whose extents are right, put in place of the main file and the mirror
        // alike, since an intact mirror could stand in.
        FileEntry notMetadata = plainFile(8 * 2048, shortAd(4 * 2048, 120) + shortAd(4 * 2048, 140));
        u.putEntry(100, notMetadata);
        u.putEntry(110, notMetadata);
        EXPECT_EQ("Broken UDF metadata file entry at block 100: not a metadata file", walkFailure(u.image));
    }
    {
        UdfImage u = metadataImage();
        FileEntry root;
        root.fileType = 4;
        root.adType = 3;
        // The metadata file has 8 blocks, 0 to 7, so block 9 lies beyond it. The image and the
        // partition do go on there; the limit that counts is the size of the metadata file.
        root.ads = fid(0x08, "", 2, 2, 1) + fid(0, name8("far"), 9, 2, 1);
        root.size = root.ads.size();
        u.putEntry(2, root, kPartitionStart + 120);
        EXPECT_EQ("Broken UDF file entry at block 9: blocks beyond the end of the partition", walkFailure(u.image));
    }
}

// A chain of directories, each at partition block 30 + its depth.
UdfImage chainOf(uint32_t depth) {
    UdfImage u;
    putRootWith(u, fid(0x02, name8("d"), 30, 2));
    for (uint32_t k = 0; k < depth; ++k) {
        uint32_t lbn = 30 + k;
        // The first directory's parent is the root at block 2 and the parent of each later one is
        // the block before it. The last holds its parent identifier alone, which ends the chain. A
        // depth of 0 would leave the root naming a directory that is not written.
        std::vector<std::string> fids = {fid(0x08, "", k == 0 ? 2 : lbn - 1, lbn)};
        if (k + 1 < depth)
            fids.push_back(fid(0x02, name8("d"), lbn + 1, lbn));
        u.putDirectory(lbn, fids);
    }
    return u;
}

TEST(UdfCraftedBounds, Depth) {
    std::vector<std::string> order;
    walkBytes(chainOf(UDF_MAX_DEPTH - 1).image, &order);
    // A chain has one '/' per name, so the number of slashes in the last path is its depth.
    // Together with the next line this fixes the limit exactly: one directory more and the walk is
    // refused.
    EXPECT_EQ(UDF_MAX_DEPTH - 1, std::count(order.back().begin(), order.back().end(), '/'));
    EXPECT_EQ("The UDF directory tree is deeper than this reader goes", walkFailure(chainOf(UDF_MAX_DEPTH).image));
}

// Directories that each name the next one twice: no cycle, but 2 to the
// power of their number of paths. The walk goes into each directory once,
// through its first name; the second name is visited, numbered back to the
// first, and not gone into.
TEST(UdfCraftedBounds, IdentifiersOfADirectoryReachedManyWays) {
    const uint32_t levels = 60;
    UdfImage u;
    putRootWith(u, fid(0x02, name8("d"), 30, 2));
    for (uint32_t k = 0; k < levels; ++k) {
        uint32_t lbn = 30 + k;
        // Both names lead to the block after this one. With 60 levels a walk that followed each
        // name would have 2 to the power of 60 paths to go, so a reader without this protection
        // would not end here in any reasonable time.
        u.putDirectory(lbn, {fid(0x08, "", 2, lbn), fid(0x02, name8("a"), lbn + 1, lbn),
                             fid(0x02, name8("b"), lbn + 1, lbn)});
    }
    u.putDirectory(30 + levels, {fid(0x08, "", 2, 30 + levels)});
    MemorySource source(u.image);
    UdfReader reader(source);
    reader.open();
    struct Counter : UdfVisitor {
        std::vector<std::string> paths;
        std::vector<std::pair<uint32_t, uint32_t>> repeats;  // number, first number
        void visit(const UdfEntry& e) override {
            // Numbers are given in the order of the visits, starting with 0 for the root. Since a
            // repeat refers back by number, a visitor can keep its own list and look the first
            // path up in it, as the checks below do.
            EXPECT_EQ(paths.size(), e.number());
            if (e.firstNumber() != e.number())
                repeats.emplace_back(e.number(), e.firstNumber());
            paths.push_back(joined(e.path()));
        }
    } counter;
    reader.walk(counter);
    // The root, /file.txt, /d, then "a" and "b" in each directory.
    ASSERT_EQ(3 + 2 * levels, counter.paths.size());
    ASSERT_EQ(levels, counter.repeats.size());
    std::string a = "/d";
    for (uint32_t k = 0; k < levels; ++k) {
        SCOPED_TRACE(k);
        // The repeats arrive deepest first, since everything under "a" is walked before its
        // sibling "b" is visited. For k = 0 this is therefore the last one, /d/b with number 122,
        // and its first number is 3, that of /d/a.
        const auto [number, first] = counter.repeats[levels - 1 - k];
        EXPECT_EQ(a + "/b", counter.paths[number]);
        EXPECT_EQ(a + "/a", counter.paths[first]);
        a += "/a";
    }
}

}  // namespace

// ---------------------------------------------------------------- hostile bytes

namespace {

// Every byte of every descriptor the walk reads, set to values that break
// lengths and locations the most: each walk ends, well or with a message.
// Under the sanitizers this also shows that no read goes past its bytes.
TEST(UdfHostile, EveryDescriptorByte) {
    const UdfImage crafted = metadataImage();
    // The anchor, the first three descriptors of the main sequence, and in the partition the
    // metadata file entry, the file set descriptor and the blocks of the tree. The image with a
    // metadata partition is used because it sends the reader through the most kinds of
    // descriptors.
    std::vector<size_t> blocks = {256, udftest::kMainSequence, udftest::kMainSequence + 1,
                                  udftest::kMainSequence + 2};
    for (uint32_t lbn : {100u, 120u, 122u, 140u, 141u, 142u, 143u})
        blocks.push_back(kPartitionStart + lbn);
    size_t failures = 0, walks = 0;
    std::string image = crafted.image;
    for (size_t block : blocks) {
        const std::string original = image.substr(block * 2048, 2048);
        for (size_t at = 0; at < 512; ++at)
            for (uint8_t value : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x7F), uint8_t(0xFF)}) {
                if (uint8_t(original[at]) == value)
                    continue;
                // The block is restored before each change, so a walk meets one altered byte at a
                // time. The large image string itself is reused and not copied for each of the up
                // to 22,528 walks.
                image.replace(block * 2048, 2048, original);
                image[block * 2048 + at] = char(value);
                // The tag would catch nearly every change; sealing it again
                // lets the change reach the fields behind it.
                if (at >= 16 && block >= kPartitionStart) {
                    // Length, identifier and location are taken from the block as it was, so the
                    // new seal differs from the old one just in its checksums. The low 16 bits of
                    // the location are enough for the small block numbers used here. In the
                    // directory block at 140 this seals the first identifier.
                    const uint8_t* tag = reinterpret_cast<const uint8_t*>(&original[0]);
                    seal(image, block * 2048, 16 + size_t(tag[10] | tag[11] << 8), uint16_t(tag[0] | tag[1] << 8),
                         uint32_t(tag[12] | tag[13] << 8));
                }
                ++walks;
                failures += walkFailure(image).empty() ? 0 : 1;
            }
        image.replace(block * 2048, 2048, original);
    }
    // A good share of the changes reach a field that matters.
    EXPECT_GT(failures, walks / 20);
}

// An image cut short anywhere ends with a message, never past its end.
TEST(UdfHostile, CutShort) {
    const UdfImage crafted = metadataImage();
    // Steps of 7 blocks keep the number of walks small, and the extra 100 bytes make the image end
    // inside a block, so reads that start within the image but run past its end are tried as well.
    for (size_t blocks = 0; blocks < udftest::kImageBlocks; blocks += 7) {
        std::string image = crafted.image.substr(0, blocks * 2048 + 100);
        std::string message = walkFailure(image);
        // Partition block 143 holds the file entry of /sub/inner, which the walk cannot do
        // without, so an image that ends before it must give a message. For longer images the walk
        // still runs but either outcome is accepted, since the cut may lie behind all that is
        // needed.
        if (blocks * 2048 + 100 <= size_t(kPartitionStart + 143) * 2048) {
            EXPECT_FALSE(message.empty()) << blocks;
        }
    }
}

}  // namespace
