// The UDF tree through the command line: --names=udf and --names=auto on
// real images made at test time (genisoimage's UDF 1.02 bridge, pycdlib's
// UDF 2.60, mkudffs) held against their source and against 7z, and on a
// crafted image whose entries share, overlap and repeat their data, read
// from a file and from a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"
#include "udfbuilder.h"

namespace {

using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;
using udftest::FileEntry;
using udftest::UdfImage;
using udftest::fid;
using udftest::name8;
using udftest::shortAd;

struct stat statOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st;
}

// Every path below root (as readTree names it) with its modification time.
std::map<std::string, int64_t> mtimes(const std::string& root) {
    std::map<std::string, int64_t> times;
    for (const auto& [key, content] : isotest::readTree(root)) {
        std::string path = key;
        if (path.back() == '@' || path.back() == '/')
            path.pop_back();
        times[key] = int64_t(statOf(root + "/" + path).st_mtime);
    }
    return times;
}

// The tree the real images are made from.
void makeTree(const std::string& root) {
    namespace fs = std::filesystem;
    isotest::writeFile(root + "/top.txt", "top level file\n");
    isotest::writeFile(root + "/a/level1.txt", "one\n");
    isotest::writeFile(root + "/a/b/c/level3.txt", "three\n");
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += char('a' + (i * 7 + i / 300) % 26);
    isotest::writeFile(root + "/a/big.bin", big);
    isotest::writeFile(root + "/na\xc3\xafve \xe2\x82\xac.txt", "non-ascii\n");
    isotest::writeFile(root + "/zero.dat", "");
    fs::create_directories(root + "/emptydir");
    fs::create_hard_link(root + "/top.txt", root + "/a/hard.txt");
    fs::create_symlink("../top.txt", root + "/a/link");
    // Times of their own, a day apart, so that a time taken from the wrong
    // entry shows.
    int64_t t = 1500000000;
    for (const auto& [key, content] : isotest::readTree(root)) {
        std::string path = root + "/" + key.substr(0, key.size() - (key.back() == '/' || key.back() == '@'));
        struct timespec times[2] = {{time_t(t), 0}, {time_t(t), 0}};
        utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        t += 86400;
    }
}

// The source tree as an extraction of the UDF tree must give it: genisoimage
// leaves symbolic links out, or records them as empty files with Rock Ridge.
enum class Links { ABSENT, EMPTY_FILES, LINKS };

std::map<std::string, std::string> expectedTree(const std::string& root, Links links) {
    std::map<std::string, std::string> tree;
    for (const auto& [key, content] : isotest::readTree(root)) {
        if (key.back() != '@' || links == Links::LINKS)
            tree[key] = content;
        else if (links == Links::EMPTY_FILES)
            tree[key.substr(0, key.size() - 1)] = "";
    }
    return tree;
}

RunResult extract(const std::string& image, const std::string& out, const std::vector<std::string>& extra,
                  bool pipe = false) {
    std::vector<std::string> args = {"-x", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    if (pipe) {
        args.insert(args.begin(), "-s");
        return isotest::runTool(args, StdinSource::pipe(image));
    }
    args.insert(args.begin(), {"-f", image});
    return isotest::runTool(args);
}

bool sameInode(const std::string& a, const std::string& b) {
    struct stat x = statOf(a), y = statOf(b);
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// ---------------------------------------------------------------- real images

TEST(UdfExtractReal, GenisoimageBridge) {
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    const std::string src = tmp.path("src");
    makeTree(src);
    for (bool rockRidge : {false, true}) {
        SCOPED_TRACE(rockRidge ? "-udf -R -J" : "-udf");
        std::vector<std::string> args = {"-udf"};
        if (rockRidge)
            args.insert(args.end(), {"-R", "-J"});
        const std::string iso = tmp.path(rockRidge ? "rj.iso" : "u.iso");
        ASSERT_EQ("", isotest::makeGenisoImage(src, iso, args));
        const std::string out = tmp.path(rockRidge ? "out-rj" : "out-u");
        RunResult r = extract(iso, out, {"--names=udf", "--preserve"});
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        std::map<std::string, std::string> expected = expectedTree(src, rockRidge ? Links::EMPTY_FILES : Links::ABSENT);
        EXPECT_EQ(expected, isotest::readTree(out));
        std::map<std::string, int64_t> times = mtimes(src);
        for (const auto& [key, t] : mtimes(out)) {
            if (times.count(key) != 0) {
                EXPECT_EQ(times[key], t) << key;
            }
        }
        // genisoimage gives both names one extent, and every file r--r--r--.
        EXPECT_TRUE(sameInode(out + "/top.txt", out + "/a/hard.txt"));
        EXPECT_EQ(0444u, statOf(out + "/a/big.bin").st_mode & 07777);
        EXPECT_EQ(0555u, statOf(out + "/a/b").st_mode & 07777);

        // From a pipe, the same tree.
        const std::string piped = out + "-pipe";
        r = extract(iso, piped, {"--names=udf", "--preserve"}, true);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ(expected, isotest::readTree(piped));
        EXPECT_EQ(mtimes(out), mtimes(piped));

        // 7z reads UDF too: the same names, bytes and times.
        if (isotest::optionalTool("7z")) {
            const std::string seven = out + "-7z";
            RunResult z = isotest::runCommand({"7z", "x", "-tudf", "-o" + seven, iso});
            ASSERT_EQ(0, z.status) << z.out << z.err;
            EXPECT_EQ(isotest::readTree(seven), isotest::readTree(out));
            EXPECT_EQ(mtimes(seven), mtimes(out));
        }
    }
    // With Rock Ridge there, auto takes it: the links are links again.
    RunResult autoNames = isotest::runTool({"-f", tmp.path("rj.iso"), "--files", "--names=auto"});
    RunResult rockRidge = isotest::runTool({"-f", tmp.path("rj.iso"), "--files", "--names=rockridge"});
    EXPECT_EQ(0, autoNames.status);
    EXPECT_EQ(rockRidge.out, autoNames.out);
    EXPECT_NE(std::string::npos, autoNames.out.find("/a/link\n"));
    // Without, auto takes UDF over Joliet and ISO 9660.
    RunResult udfOnly = isotest::runTool({"-f", tmp.path("u.iso"), "--files", "--names=auto"});
    EXPECT_EQ(isotest::runTool({"-f", tmp.path("u.iso"), "--files", "--names=udf"}).out, udfOnly.out);
    EXPECT_NE(std::string::npos, udfOnly.out.find("/na\xc3\xafve \xe2\x82\xac.txt\n"));
}

bool havePycdlib() { return isotest::runCommand({"/usr/bin/python3", "-c", "import pycdlib"}).status == 0; }

// Makes a UDF 2.60 image of `src` with pycdlib. "udf": the files in the UDF
// tree only, the ISO 9660 tree holding one readme, as Windows images are laid
// out; "all": every file in the ISO 9660 (with Rock Ridge), Joliet and UDF
// trees. Hard links are links to one file entry. Then it prints each UDF
// path's modification time as recorded, in seconds since 1970.
const char* const PYCDLIB_MAKER = R"PY(
import calendar, io, os, sys
import pycdlib
src, out, layout = sys.argv[1], sys.argv[2], sys.argv[3]
iso = pycdlib.PyCdlib()
if layout == 'all':
    iso.new(udf='2.60', rock_ridge='1.09', joliet=3, interchange_level=4)
else:
    iso.new(udf='2.60', interchange_level=4)
    iso.add_fp(io.BytesIO(b'This image is UDF\n'), 18, iso_path='/README.TXT;1')
counter = [0]
def iso_name():
    counter[0] += 1
    return 'F%d' % counter[0]
iso_dirs = {'/': '/'}
first = {}
paths = []
for top, dirs, files in os.walk(src):
    dirs.sort()
    rel = top[len(src):] or '/'
    for d in dirs:
        p = os.path.join(rel, d)
        paths.append(p)
        kw = {'udf_path': p}
        if layout == 'all':
            iso_dirs[p] = os.path.join(iso_dirs[rel], iso_name())
            kw.update(iso_path=iso_dirs[p], rr_name=d, joliet_path=p)
        iso.add_directory(**kw)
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
        kw = {'udf_path': p}
        if layout == 'all':
            kw.update(iso_path=os.path.join(iso_dirs[rel], iso_name()) + ';1', rr_name=f, joliet_path=p)
        iso.add_fp(io.BytesIO(data), len(data), **kw)
iso.write(out)
iso.close()
iso = pycdlib.PyCdlib()
iso.open(out)
for p in paths:
    t = iso.get_record(udf_path=p).mod_time
    seconds = calendar.timegm((t.year, t.month, t.day, t.hour, t.minute, t.second)) - t.tz * 60
    print(p, seconds, sep='\t')
)PY";

TEST(UdfExtractReal, Pycdlib260) {
    if (!havePycdlib())
        SKIP_FOR_MISSING("pycdlib is not installed");
    TempDir tmp;
    const std::string src = tmp.path("src");
    makeTree(src);
    isotest::writeFile(tmp.path("maker.py"), PYCDLIB_MAKER);
    for (const char* layout : {"udf", "all"}) {
        SCOPED_TRACE(layout);
        const std::string iso = tmp.path(std::string(layout) + ".iso");
        RunResult made = isotest::runCommand({"/usr/bin/python3", tmp.path("maker.py"), src, iso, layout});
        ASSERT_EQ(0, made.status) << made.err;
        std::map<std::string, int64_t> recorded;
        for (const std::string& line : isotest::splitLines(made.out)) {
            size_t tab = line.find('\t');
            recorded[line.substr(1, tab - 1)] = std::stoll(line.substr(tab + 1));
        }
        const std::string out = tmp.path(std::string("out-") + layout);
        RunResult r = extract(iso, out, {"--names=udf", "--preserve"});
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ(expectedTree(src, Links::LINKS), isotest::readTree(out));
        EXPECT_TRUE(sameInode(out + "/top.txt", out + "/a/hard.txt"));
        EXPECT_FALSE(sameInode(out + "/top.txt", out + "/a/level1.txt"));
        for (const auto& [key, t] : mtimes(out)) {
            std::string path = key.substr(0, key.size() - (key.back() == '/' || key.back() == '@'));
            EXPECT_EQ(recorded.at(path), t) << key;
        }
        const std::string piped = out + "-pipe";
        r = extract(iso, piped, {"--names=udf", "--preserve"}, true);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ(isotest::readTree(out), isotest::readTree(piped));
        EXPECT_EQ(mtimes(out), mtimes(piped));
    }
    // Where the ISO 9660 tree holds only the readme, auto takes the UDF tree;
    // where it has Rock Ridge, auto takes that.
    RunResult udfLayout = isotest::runTool({"-f", tmp.path("udf.iso"), "--files", "--names=auto"});
    EXPECT_EQ(isotest::runTool({"-f", tmp.path("udf.iso"), "--files", "--names=udf"}).out, udfLayout.out);
    EXPECT_NE(std::string::npos, udfLayout.out.find("/a/b/c/level3.txt\n"));
    RunResult allLayout = isotest::runTool({"-f", tmp.path("all.iso"), "--files", "--names=auto"});
    EXPECT_EQ(isotest::runTool({"-f", tmp.path("all.iso"), "--files", "--names=rockridge"}).out, allLayout.out);
    EXPECT_EQ("/README.TXT\n", isotest::runTool({"-f", tmp.path("udf.iso"), "--files", "--names=iso"}).out);
}

// An image of mkudffs has no ISO 9660 structures at all: its first volume
// descriptor is the recognition sequence's. UDF names read it; ISO names end
// as they always have.
TEST(UdfExtractReal, MkudffsHasNoIsoStructures) {
    REQUIRE_TOOL("mkudffs");
    TempDir tmp;
    const std::string image = tmp.path("m.img");
    ASSERT_EQ(0, isotest::runCommand({"truncate", "-s", "4M", image}).status);
    RunResult made = isotest::runCommand({"mkudffs", "--media-type=hd", "--label=EMPTY", image});
    ASSERT_EQ(0, made.status) << made.err;
    for (const char* names : {"--names=udf", "--names=auto"}) {
        SCOPED_TRACE(names);
        RunResult r = isotest::runTool({"-f", image, "-l", "--files", "-x", "--preserve", "-o", tmp.path("out"), names});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0u, isotest::readTree(tmp.path("out")).size());
        EXPECT_NE(std::string::npos, r.out.find(".                          40 "));
        // The reports of the ISO 9660 structures cannot be given.
        RunResult descriptors = isotest::runTool({"-f", image, "-d", names});
        EXPECT_EQ(1, descriptors.status);
        EXPECT_NE("", descriptors.err);
    }
    RunResult plain = isotest::runTool({"-f", image, "-l"});
    RunResult iso = isotest::runTool({"-f", image, "-l", "--names=iso"});
    EXPECT_EQ(1, iso.status);
    EXPECT_EQ(plain.err, iso.err);
    EXPECT_EQ(plain.out, iso.out);
}

TEST(UdfExtractReal, ImageWithoutUdf) {
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    isotest::writeFile(tmp.path("src/a.txt"), "a\n");
    ASSERT_EQ("", isotest::makeGenisoImage(tmp.path("src"), tmp.path("plain.iso"), {"-R"}));
    RunResult r = isotest::runTool({"-f", tmp.path("plain.iso"), "-l", "--names=udf"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("The image has no UDF file system, so --names=udf has no names to give\n", r.err);
    // auto goes on to Rock Ridge, as before.
    RunResult autoNames = isotest::runTool({"-f", tmp.path("plain.iso"), "--files", "--names=auto"});
    EXPECT_EQ(0, autoNames.status);
    EXPECT_EQ("/a.txt\n", autoNames.out);
}

// ---------------------------------------------------------------- crafted

std::string component(uint8_t type, const std::string& identifier = "") {
    return std::string(1, char(type)) + char(identifier.size()) + std::string(2, '\0') + identifier;
}

FileEntry entryOf(uint8_t type, uint64_t size, const std::string& ads, uint8_t adType = 0) {
    FileEntry f;
    f.fileType = type;
    f.size = size;
    f.ads = ads;
    f.adType = adType;
    f.permissions = 0x1884;  // 0644
    return f;
}

// The crafted volume (see udfbuilder.h) with a root that holds, in order:
//   file.txt  5,000 bytes from partition block 20
//   sub/inner the data "inside" inside its entry
//   same      the file entry of file.txt again (a hard link)
//   copy      an entry of its own with the extent of file.txt
//   part      1,000 bytes from block 21, inside file.txt's data
//   twice     block 120 twice over
//   holes     block 130, then 4,096 bytes allocated but not recorded
//   dup, dup  two entries of one name, blocks 140 and 150
//   fifo, link (-> ../file.txt), dev (a block device)
// The new entries' file entries lie at blocks 100 to 108.
struct Crafted {
    UdfImage u;
    Crafted() {
        u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0, name8("file.txt"), 3, 2), fid(0x02, name8("sub"), 4, 2),
                           fid(0, name8("same"), 3, 2), fid(0, name8("copy"), 100, 2), fid(0, name8("part"), 101, 2),
                           fid(0, name8("twice"), 102, 2), fid(0, name8("holes"), 103, 2),
                           fid(0, name8("dup"), 104, 2), fid(0, name8("dup"), 105, 2), fid(0, name8("fifo"), 106, 2),
                           fid(0, name8("link"), 107, 2), fid(0, name8("dev"), 108, 2)});
        u.putEntry(100, entryOf(5, 5000, shortAd(5000, 20)));
        u.putEntry(101, entryOf(5, 1000, shortAd(1000, 21)));
        u.putEntry(102, entryOf(5, 4096, shortAd(2048, 120) + shortAd(2048, 120)));
        u.putBytes(120, std::string(2048, 't'));
        u.putEntry(103, entryOf(5, 2048 + 4096, shortAd(2048, 130) + shortAd(4096, 0, 1)));
        u.putBytes(130, std::string(2048, 'h'));
        u.putEntry(104, entryOf(5, 3, shortAd(3, 140)));
        u.putBytes(140, "one");
        u.putEntry(105, entryOf(5, 3, shortAd(3, 150)));
        u.putBytes(150, "two");
        u.putEntry(106, entryOf(9, 0, ""));
        std::string target = component(3) + component(5, name8("file.txt"));
        u.putEntry(107, entryOf(12, target.size(), target, 3));
        u.putEntry(108, entryOf(6, 0, ""));
    }
};

std::string craftedPaths(bool fifoMade) {
    return std::string(fifoMade ? "/fifo\n" : "") + "/link\n/sub/inner\n/file.txt\n/same\n/copy\n/holes\n/dup\n";
}

// As for every name space: a device is made with --preserve by root, and
// only where the image records its number, which this one does not.
std::string craftedRefusals(bool preserve) {
    const bool made = preserve && geteuid() == 0;
    return std::string(preserve ? "" : "Not created, it is a FIFO (--preserve creates it): /fifo\n") +
           (made ? "Not created, it is a device file whose number the image does not record: /dev\n"
                 : "Not created, it is a device file (--preserve creates it when run as root): /dev\n") +
           "Not extracted, its data overlaps that of /file.txt: /part\n"
           "Not extracted, its data overlaps itself: /twice\n"
           "Not extracted, another record of its directory gives the same name: /dup\n";
}

TEST(UdfExtractCrafted, SharedOverlappingAndRepeatedData) {
    TempDir tmp;
    Crafted c;
    isotest::writeFile(tmp.path("c.udf"), c.u.image);
    for (bool pipe : {false, true}) {
        for (bool preserve : {false, true}) {
            SCOPED_TRACE(std::string(pipe ? "pipe" : "file") + (preserve ? " --preserve" : ""));
            const std::string out = tmp.path(std::string("out") + (pipe ? "p" : "f") + (preserve ? "P" : ""));
            std::vector<std::string> extra = {"--names=udf"};
            if (preserve)
                extra.push_back("--preserve");
            RunResult r = extract(tmp.path("c.udf"), out, extra, pipe);
            EXPECT_EQ(1, r.status);
            EXPECT_EQ(craftedPaths(preserve), r.out);
            EXPECT_EQ(craftedRefusals(preserve), r.err);
            std::map<std::string, std::string> expected = {
                {"file.txt", UdfImage::fileData()},
                {"same", UdfImage::fileData()},
                {"copy", UdfImage::fileData()},
                {"holes", std::string(2048, 'h') + std::string(4096, '\0')},
                {"dup", "one"},
                {"link@", "../file.txt"},
                {"sub/", ""},
                {"sub/inner", "inside"},
            };
            if (preserve)
                expected["fifo!"] = "";
            EXPECT_EQ(expected, isotest::readTree(out));
            EXPECT_TRUE(sameInode(out + "/file.txt", out + "/same"));
            EXPECT_TRUE(sameInode(out + "/file.txt", out + "/copy"));
            struct stat file = statOf(out + "/file.txt"), sub = statOf(out + "/sub");
            if (preserve) {
                EXPECT_EQ(0644u, file.st_mode & 07777);
                EXPECT_EQ(0755u, sub.st_mode & 07777);
                // 2020-02-29 13:14:15.50 at UTC+01:00
                EXPECT_EQ(1582978455, file.st_mtim.tv_sec);
                EXPECT_EQ(500000000, file.st_mtim.tv_nsec);
                EXPECT_EQ(1582978455, sub.st_mtim.tv_sec);
                EXPECT_EQ(1582978455, statOf(out + "/link").st_mtim.tv_sec);
                EXPECT_TRUE(S_ISFIFO(statOf(out + "/fifo").st_mode));
                if (geteuid() == 0) {
                    EXPECT_EQ(1000u, file.st_uid);
                    EXPECT_EQ(100u, file.st_gid);
                }
            } else {
                EXPECT_NE(1582978455, file.st_mtim.tv_sec);
            }
        }
    }
}

TEST(UdfExtractCrafted, ListingsOfTheUdfTree) {
    TempDir tmp;
    UdfImage u;
    isotest::writeFile(tmp.path("u.udf"), u.image);
    RunResult list = isotest::runTool({"-f", tmp.path("u.udf"), "-l", "--names=udf"});
    EXPECT_EQ(0, list.status) << list.err;
    EXPECT_EQ(
        ".                         132      2     2\n"
        "..                        132      2     2\n"
        "file.txt                 5000      3     2\n"
        "sub                        84      4     2\n"
        "\n"
        ".                          84      4     4\n"
        "..                        132      2     4\n"
        "inner                       6      5     4\n"
        "\n"
        "\n",
        list.out);
    RunResult files = isotest::runTool({"-f", tmp.path("u.udf"), "--files", "-v", "--names=auto"});
    EXPECT_EQ(0, files.status) << files.err;
    EXPECT_EQ(
        "-rw-r--r--   1     1000      100         5000 2020-02-29 12:14 /file.txt\n"
        "drwxr-xr-x   1     1000      100           84 2020-02-29 12:14 /sub\n"
        "-rwxr-xr-x   1     1000      100            6 2020-02-29 12:14 /sub/inner\n",
        files.out);
    RunResult brief = isotest::runTool({"-f", tmp.path("u.udf"), "--files", "--names=udf"});
    EXPECT_EQ("/file.txt\n/sub\n/sub/inner\n", brief.out);
}

// Hundreds of names of one file entry write its data once: every name is a
// hard link of the first. A name the navigator cannot hold whole (254 8-bit
// characters are 508 bytes of UTF-8) is refused, never cut.
TEST(UdfExtractCrafted, ManyNamesAndLongNames) {
    TempDir tmp;
    UdfImage u;
    const uint32_t first = 200;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back(name8("n" + std::to_string(i)));
    names.push_back(name8(std::string(254, '\xe9')));
    // Each identifier records the block its first byte lies in.
    std::string dir = fid(0x08, "", 2, first);
    for (const std::string& name : names)
        dir += fid(0, name, 3, first + uint32_t(dir.size() / 2048));
    ASSERT_LT(dir.size(), 16u * 2048);
    u.putEntry(2, entryOf(4, dir.size(), shortAd(uint32_t(dir.size()), first)));
    for (size_t at = 0; at < dir.size(); at += 2048)
        u.putBytes(first + uint32_t(at / 2048), dir.substr(at, 2048));
    isotest::writeFile(tmp.path("many.udf"), u.image);
    RunResult r = extract(tmp.path("many.udf"), tmp.path("out"), {"--names=udf"});
    std::string longName;
    for (int i = 0; i < 254; ++i)
        longName += "\xc3\xa9";
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Not extracted, a name on its path is longer than this extraction takes (254 bytes): /" + longName + "\n",
              r.err);
    EXPECT_EQ(300u, isotest::splitLines(r.out).size());
    EXPECT_EQ(300u, statOf(tmp.path("out/n0")).st_nlink);
    EXPECT_EQ(UdfImage::fileData(), isotest::readFile(tmp.path("out/n299")));
}

// A name that stands in the way is replaced, never written through: a link
// to a file outside the root stays pointing at an untouched file.
TEST(UdfExtractCrafted, ReplacesNamesNeverWritesThrough) {
    TempDir tmp;
    UdfImage u;
    isotest::writeFile(tmp.path("u.udf"), u.image);
    isotest::writeFile(tmp.path("victim"), "keep me");
    isotest::writeFile(tmp.path("out/sub/inner"), "old");
    std::filesystem::create_symlink("../victim", tmp.path("out/file.txt"));
    RunResult r = extract(tmp.path("u.udf"), tmp.path("out"), {"--names=udf"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("keep me", isotest::readFile(tmp.path("victim")));
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"file.txt", UdfImage::fileData()}, {"sub/", ""}, {"sub/inner", "inside"}}),
              isotest::readTree(tmp.path("out")));
    // A link where a directory of the image goes is never entered.
    std::filesystem::create_directories(tmp.path("elsewhere"));
    std::filesystem::create_directories(tmp.path("out2"));
    std::filesystem::create_directory_symlink("../elsewhere", tmp.path("out2/sub"));
    r = extract(tmp.path("u.udf"), tmp.path("out2"), {"--names=udf", "--preserve", "--exclude=sub/*"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("/file.txt\n", r.out);
    // The run ends there, as for every name space.
    EXPECT_EQ("Refusing to enter a symbolic link below the extraction root\n/sub: Is a symbolic link\n", r.err);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path("elsewhere")));
}

// Patterns choose among the entries as they do among ISO 9660 files, and
// --to-stdout writes the chosen files' data, holes refused.
TEST(UdfExtractCrafted, PatternsAndStandardOutput) {
    TempDir tmp;
    Crafted c;
    isotest::writeFile(tmp.path("c.udf"), c.u.image);
    const std::string image = tmp.path("c.udf");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"IncludeOne", {"--include=/file.txt"}, "/file.txt\n", "", 0},
        {"IncludeDirectory", {"--include=sub"}, "/sub/inner\n", "", 0},
        {"Exclude",
         {"--exclude=sub", "--exclude=[dfpt]*", "--exclude=holes"},
         "/link\n/same\n/copy\n",
         "",
         0},
        {"Unmatched", {"--include=nothing*"}, "", "Nothing in the image matches --include=nothing*\n", 1},
        {"ToStdout", {"--to-stdout", "--include=file.txt", "--include=sub"}, "inside" + UdfImage::fileData(), "", 0},
        {"ToStdoutHoles",
         {"--to-stdout", "--include=holes"},
         "",
         "Not written, its data has unrecorded extents, which --to-stdout does not fill: /holes\n",
         1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string out = tmp.path(k.name);
        std::vector<std::string> extra = k.args;
        extra.push_back("--names=udf");
        RunResult r = extract(image, out, extra);
        EXPECT_EQ(k.status, r.status);
        EXPECT_EQ(k.out, r.out);
        EXPECT_EQ(k.err, r.err);
    }
}

// Names of one file entry, and files whose data is the same extents, are one
// file: --to-stdout writes its data once, for the first name, and reports
// the others, so three names never give three copies.
TEST(UdfExtractCrafted, OneDataWrittenOnceToStandardOutput) {
    TempDir tmp;
    Crafted c;
    isotest::writeFile(tmp.path("c.udf"), c.u.image);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        RunResult r = extract(tmp.path("c.udf"), tmp.path("out"),
                              {"--names=udf", "--to-stdout", "--include=file.txt", "--include=same",
                               "--include=copy"},
                              pipe);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(UdfImage::fileData(), r.out);
        EXPECT_EQ(
            "Not written again, its data is that of /file.txt: /same\n"
            "Not written again, its data is that of /file.txt: /copy\n",
            r.err);
    }
}

// A root whose entries give names twice:
//   d       a directory holding x ("one") and y ("why")
//   d       a directory holding x ("two") and z ("zed")
//   e       a file ("e")
//   e       a directory holding g ("gee")
//   s       a directory holding a symbolic link x (-> file.txt)
//   s       a directory holding a file x ("ex")
//   k       a directory holding in ("in")
//   k       a file ("kay")
//   h, h    one directory twice, holding i ("eye")
// File entries at blocks 100 to 117, data at blocks 120 to 129 in the order
// of the list.
UdfImage namesGivenTwice() {
    UdfImage u;
    u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0x02, name8("d"), 100, 2), fid(0x02, name8("d"), 101, 2),
                       fid(0, name8("e"), 102, 2), fid(0x02, name8("e"), 103, 2), fid(0x02, name8("s"), 104, 2),
                       fid(0x02, name8("s"), 105, 2), fid(0x02, name8("k"), 106, 2), fid(0, name8("k"), 107, 2),
                       fid(0x02, name8("h"), 116, 2), fid(0x02, name8("h"), 116, 2)});
    uint32_t data = 120;
    auto file = [&](uint32_t lbn, const std::string& text) {
        u.putEntry(lbn, entryOf(5, text.size(), shortAd(uint32_t(text.size()), data)));
        u.putBytes(data++, text);
    };
    u.putDirectory(100, {fid(0x08, "", 2, 100), fid(0, name8("x"), 108, 100), fid(0, name8("y"), 109, 100)});
    file(108, "one");
    file(109, "why");
    u.putDirectory(101, {fid(0x08, "", 2, 101), fid(0, name8("x"), 110, 101), fid(0, name8("z"), 111, 101)});
    file(110, "two");
    file(111, "zed");
    file(102, "e");
    u.putDirectory(103, {fid(0x08, "", 2, 103), fid(0, name8("g"), 112, 103)});
    file(112, "gee");
    u.putDirectory(104, {fid(0x08, "", 2, 104), fid(0, name8("x"), 113, 104)});
    std::string target = component(5, name8("file.txt"));
    u.putEntry(113, entryOf(12, target.size(), target, 3));
    u.putDirectory(105, {fid(0x08, "", 2, 105), fid(0, name8("x"), 114, 105)});
    file(114, "ex");
    u.putDirectory(106, {fid(0x08, "", 2, 106), fid(0, name8("in"), 115, 106)});
    file(115, "in");
    file(107, "kay");
    u.putDirectory(116, {fid(0x08, "", 2, 116), fid(0, name8("i"), 117, 116)});
    file(117, "eye");
    return u;
}

// The first entry of a name wins and each other one is reported; a
// directory that loses takes what it holds with it, unseen, so nothing is
// merged and nothing replaces what the first entry gave. A second name of
// one directory is told as such, once.
TEST(UdfExtractCrafted, NamesGivenTwiceKeepTheFirst) {
    TempDir tmp;
    isotest::writeFile(tmp.path("twice.udf"), namesGivenTwice().image);
    const std::string shadowedDirectories =
        "Not read again, it names the directory /h a second time: /h\n"
        "Not extracted, another record of its directory gives the same name: /d\n"
        "Not extracted, another record of its directory gives the same name: /e\n"
        "Not extracted, another record of its directory gives the same name: /s\n";
    const std::string shadowedFile = "Not extracted, another record of its directory gives the same name: /k\n";
    const std::map<std::string, std::string> extracted = {
        {"d/", ""}, {"d/x", "one"}, {"d/y", "why"}, {"e", "e"}, {"s/", ""}, {"s/x@", "file.txt"},
        {"k/", ""}, {"k/in", "in"}, {"h/", ""}, {"h/i", "eye"}};
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool pipe;
        std::string out;
    } cases[] = {
        {"File", {}, false, "/s/x\n/d/x\n/d/y\n/e\n/k/in\n/h/i\n"},
        {"Pipe", {}, true, "/s/x\n/d/x\n/d/y\n/e\n/k/in\n/h/i\n"},
        {"Preserve", {"--preserve"}, false, "/s/x\n/d/x\n/d/y\n/e\n/k/in\n/h/i\n"},
        {"ToStdout", {"--to-stdout"}, false, "onewhyeineye"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string out = tmp.path(k.name);
        std::vector<std::string> extra = k.args;
        extra.push_back("--names=udf");
        RunResult r = extract(tmp.path("twice.udf"), out, extra, k.pipe);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(k.out, r.out);
        EXPECT_EQ(shadowedDirectories + shadowedFile, r.err);
        if (k.args.empty() || k.args[0] != "--to-stdout") {
            EXPECT_EQ(extracted, isotest::readTree(out));
        }
    }
}

// 16 directories with names of 250 bytes below the root; in the last, a
// file whose path fits, a directory whose path does not holding a file, an
// empty one whose path does not either, and files whose paths are 4,095
// bytes (the most) and 4,096. The paths that do not fit
// are told as the ISO 9660 extraction tells them, and --files leaves them
// out with what lies below them.
TEST(UdfExtractCrafted, PathsLongerThanTheHostAllows) {
    TempDir tmp;
    UdfImage u;
    const std::string level(250, 'L');
    const uint32_t first = 100, levels = 16;
    for (uint32_t k = 0; k < levels; ++k) {
        uint32_t lbn = first + k, parent = k == 0 ? 2 : lbn - 1;
        if (k == 0)
            u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0x02, name8(level), lbn, 2)});
        if (k + 1 < levels)
            u.putDirectory(lbn, {fid(0x08, "", parent, lbn), fid(0x02, name8(level), lbn + 1, lbn)});
    }
    const uint32_t last = first + levels - 1, deep = 130, empty = 131;
    u.putDirectory(last, {fid(0x08, "", last - 1, last), fid(0, name8("f"), 140, last),
                          fid(0x02, name8(std::string(250, 'M')), deep, last),
                          fid(0x02, name8(std::string(250, 'N')), empty, last),
                          fid(0, name8(std::string(78, 'P')), 142, last), fid(0, name8(std::string(79, 'Q')), 143, last)});
    u.putEntry(140, entryOf(5, 1, shortAd(1, 150)));
    u.putBytes(150, "f");
    u.putDirectory(deep, {fid(0x08, "", last, deep), fid(0, name8("g"), 141, deep)});
    u.putEntry(141, entryOf(5, 1, shortAd(1, 151)));
    u.putBytes(151, "g");
    u.putDirectory(empty, {fid(0x08, "", last, empty)});
    u.putEntry(142, entryOf(5, 1, shortAd(1, 152)));
    u.putBytes(152, "P");
    u.putEntry(143, entryOf(5, 1, shortAd(1, 153)));
    u.putBytes(153, "Q");
    isotest::writeFile(tmp.path("long.udf"), u.image);
    std::string path;
    for (uint32_t k = 0; k < levels; ++k)
        path += "/" + level;

    RunResult r = extract(tmp.path("long.udf"), tmp.path("out"), {"--names=udf", "--preserve"});
    EXPECT_EQ(1, r.status);
    const std::string most = path + "/" + std::string(78, 'P');
    ASSERT_EQ(4095u, most.size());
    EXPECT_EQ(path + "/f\n" + most + "\n", r.out);
    EXPECT_EQ("Not extracted, its path is longer than the host allows (4095 bytes): g in the directory at block " +
                  std::to_string(deep) +
                  "\n"
                  "Not extracted, its path is longer than the host allows (4095 bytes): " + std::string(79, 'Q') +
                  " in the directory at block " + std::to_string(last) +
                  "\n"
                  "Not created, its path is longer than the host allows (4095 bytes): the directory at block " +
                  std::to_string(empty) + "\n",
              r.err);
    EXPECT_EQ("f", isotest::readFile(tmp.path("out") + path + "/f"));

    RunResult files = isotest::runTool({"-f", tmp.path("long.udf"), "--files", "--names=udf"});
    EXPECT_EQ(1, files.status);
    std::string listed;
    for (std::string p = path; !p.empty(); p.resize(p.rfind('/')))
        listed = p + "\n" + listed;
    EXPECT_EQ(listed + path + "/f\n" + most + "\n", files.out);
    EXPECT_EQ(
        "Not listed, with what lies below them: 3 entries whose paths would be longer than a host path can be "
        "(4095 bytes)\n",
        files.err);
}

// A chain of 40 directories below /d, each naming the next twice ("a" and
// "b", one file entry) and holding a file "f" of its own; the last holds
// only its "f". Walked through every name it would be 2^40 paths. Each
// report holds each file entry once: a directory's second name is reported,
// listed as a line where a listing shows lines, and not read again.
struct DirectoryGraph {
    static constexpr uint32_t kLevels = 40, kFirst = 100, kFiles = 150, kData = 200;
    UdfImage u;
    DirectoryGraph() {
        u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0x02, name8("d"), kFirst, 2)});
        for (uint32_t k = 0; k <= kLevels; ++k) {
            uint32_t lbn = kFirst + k;
            std::vector<std::string> fids = {fid(0x08, "", k == 0 ? 2 : lbn - 1, lbn)};
            if (k < kLevels) {
                fids.push_back(fid(0x02, name8("a"), lbn + 1, lbn));
                fids.push_back(fid(0x02, name8("b"), lbn + 1, lbn));
            }
            fids.push_back(fid(0, name8("f"), kFiles + k, lbn));
            u.putDirectory(lbn, fids);
            u.putEntry(kFiles + k, entryOf(5, 3, shortAd(3, kData + k)));
            u.putBytes(kData + k, data(k));
        }
    }
    static std::string data(uint32_t k) { return "f" + std::string(1, char('A' + k % 26)) + char('0' + k / 26); }
    // "/d/a/a": the directory k levels below /d.
    static std::string directory(uint32_t k) {
        std::string path = "/d";
        for (uint32_t i = 0; i < k; ++i)
            path += "/a";
        return path;
    }
    // The paths of the walk below directory k, depth first.
    static std::string paths(uint32_t k) {
        if (k == kLevels)
            return directory(k) + "/f\n";
        return directory(k + 1) + "\n" + paths(k + 1) + directory(k) + "/b\n" + directory(k) + "/f\n";
    }
    // The second names, deepest first as the walk meets them.
    static std::string secondNames() {
        std::string text;
        for (uint32_t k = kLevels; k-- > 0;)
            text += "Not read again, it names the directory " + directory(k + 1) + " a second time: " +
                    directory(k) + "/b\n";
        return text;
    }
};

// Gives a crafted UDF image the ISO 9660 structures of a bridge image (an
// empty root), which the document needs: a primary volume descriptor and
// its terminator before the recognition sequence, in blocks the UDF
// structures leave free.
void makeBridge(std::string& image) {
    isotest::VolumeFields v;
    v.volumeSpaceSize = udftest::kImageBlocks;
    v.lPath = 22;
    v.mPath = 23;
    v.root = isotest::rootRecordFields(24, udftest::kBlock);
    const std::pair<uint32_t, std::string> blocks[] = {
        {16, isotest::volumeDescriptor(v)},
        {17, isotest::rawDescriptor(255)},
        {18, isotest::rawDescriptor(0, "BEA01")},
        {19, isotest::rawDescriptor(0, "NSR02")},
        {20, isotest::rawDescriptor(0, "TEA01")},
        {22, isotest::pathTableL({{"", 24, 1}})},
        {23, isotest::pathTableM({{"", 24, 1}})},
        {24, isotest::dotRecord(24, udftest::kBlock) + isotest::dotdotRecord(24, udftest::kBlock)},
    };
    for (const auto& [block, bytes] : blocks)
        image.replace(size_t(block) * udftest::kBlock, bytes.size(), bytes);
}

TEST(UdfDirectoryGraph, EachFileEntryOnceInEveryReport) {
    TempDir tmp;
    DirectoryGraph g;
    const std::string image = tmp.path("graph.udf");
    isotest::writeFile(image, g.u.image);
    const std::string secondNames = DirectoryGraph::secondNames();
    const uint32_t levels = DirectoryGraph::kLevels;

    RunResult files = isotest::runTool({"-f", image, "--files", "--names=udf"}, {}, "", 20);
    EXPECT_EQ(1, files.status);
    EXPECT_EQ(secondNames, files.err);
    EXPECT_EQ("/d\n" + DirectoryGraph::paths(0), files.out);

    // One block for each directory the walk goes into: the root, /d and
    // the 40 below it.
    RunResult list = isotest::runTool({"-f", image, "-l", "--names=udf"}, {}, "", 20);
    EXPECT_EQ(1, list.status);
    EXPECT_EQ(secondNames, list.err);
    size_t blocks = 0;
    for (const std::string& line : isotest::splitLines(list.out))
        blocks += line.rfind(". ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(levels + 2, blocks);

    std::string bridge = g.u.image;
    makeBridge(bridge);
    isotest::writeFile(tmp.path("bridge.iso"), bridge);
    RunResult json = isotest::runTool({"-f", tmp.path("bridge.iso"), "--json"}, {}, "", 20);
    EXPECT_EQ(1, json.status);
    EXPECT_EQ(secondNames, json.err);
    size_t udf = json.out.find("\"udf\":");
    ASSERT_NE(std::string::npos, udf);
    size_t entries = 0;
    for (size_t at = json.out.find("\"path\":", udf); at != std::string::npos; at = json.out.find("\"path\":", at + 1))
        ++entries;
    EXPECT_EQ(2 + 3 * levels + 1, entries);  // the root, /d, "a", "b" and "f" of each level, the last "f"

    std::string allData;
    for (uint32_t k = 0; k <= levels; ++k)
        allData += DirectoryGraph::data(k);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        RunResult out = extract(image, tmp.path(pipe ? "stdout-p" : "stdout-f"), {"--names=udf", "--to-stdout"}, pipe);
        EXPECT_EQ(1, out.status);
        EXPECT_EQ(secondNames, out.err);
        EXPECT_EQ(allData, out.out);

        const std::string into = tmp.path(pipe ? "out-p" : "out-f");
        RunResult x = extract(image, into, {"--names=udf", "--preserve"}, pipe);
        EXPECT_EQ(1, x.status);
        EXPECT_EQ(secondNames, x.err);
        std::map<std::string, std::string> expected;
        std::string lines;
        for (uint32_t k = 0; k <= levels; ++k) {
            expected[DirectoryGraph::directory(k).substr(1) + "/"] = "";
            expected[DirectoryGraph::directory(k).substr(1) + "/f"] = DirectoryGraph::data(k);
            lines += DirectoryGraph::directory(k) + "/f\n";
        }
        EXPECT_EQ(lines, x.out);
        EXPECT_EQ(expected, isotest::readTree(into));
    }
}

// With --verify the run reads the entries once, for the listings and the
// check: -l and --files list as they do without it, and the second names
// are reported once, from a file and from a pipe.
TEST(UdfDirectoryGraph, ListingsBeforeTheCheckAreTheListings) {
    TempDir tmp;
    DirectoryGraph g;
    const std::string image = tmp.path("graph.udf");
    isotest::writeFile(image, g.u.image);
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        for (const std::vector<std::string>& report :
             std::vector<std::vector<std::string>>{{"-l"}, {"-l", "-v"}, {"--files", "-v"}}) {
            SCOPED_TRACE(report[0] + (report.size() > 1 ? " " + report[1] : ""));
            std::vector<std::string> args = {"--names=udf"};
            args.insert(args.end(), report.begin(), report.end());
            const auto run = [&](const std::vector<std::string>& more) {
                std::vector<std::string> all = args;
                all.insert(all.end(), more.begin(), more.end());
                if (!pipe)
                    all.insert(all.begin(), {"-f", image});
                else
                    all.insert(all.begin(), "-s");
                return isotest::runTool(all, pipe ? StdinSource::pipe(image) : StdinSource{}, "", 20);
            };
            RunResult listed = run({});
            RunResult checked = run({"--verify"});
            EXPECT_EQ(1, listed.status);
            EXPECT_EQ(1, checked.status);
            EXPECT_EQ(DirectoryGraph::secondNames(), listed.err);
            EXPECT_EQ(0u, checked.err.rfind(listed.err, 0)) << checked.err;
            ASSERT_LT(listed.out.size(), checked.out.size());
            EXPECT_EQ(listed.out, checked.out.substr(0, listed.out.size()));
        }
    }
}

// From a pipe, the anchor must be at block 256: the end of the image cannot
// be reached without reading all of it. A file whose data goes back before
// what the pipe has passed needs -f too.
TEST(UdfExtractCrafted, PipeNeedsTheAnchorAtBlock256) {
    TempDir tmp;
    UdfImage u;
    u.image.replace(256 * 2048, 2048, std::string(2048, '\0'));
    isotest::writeFile(tmp.path("end.udf"), u.image);
    RunResult piped = isotest::runTool({"-s", "-l", "--names=udf"}, StdinSource::pipe(tmp.path("end.udf")));
    EXPECT_EQ(1, piped.status);
    EXPECT_EQ(
        "No UDF anchor volume descriptor pointer: at block 256 nothing; a pipe cannot reach one at the end of the "
        "image: read it with -f\n",
        piped.err);
    RunResult seekable = isotest::runTool({"-f", tmp.path("end.udf"), "--files", "--names=udf"});
    EXPECT_EQ(0, seekable.status) << seekable.err;
    EXPECT_EQ("/file.txt\n/sub\n/sub/inner\n", seekable.out);

    UdfImage back;
    back.putEntry(3, entryOf(5, 4096, shortAd(2048, 80) + shortAd(2048, 70)));
    isotest::writeFile(tmp.path("back.udf"), back.image);
    RunResult r = extract(tmp.path("back.udf"), tmp.path("out"), {"--names=udf"}, true);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("/sub/inner\n/file.txt\n", r.out);
    EXPECT_EQ("The image needs a seekable input (-f): it refers back to byte " +
                  std::to_string((udftest::kPartitionStart + 70) * 2048) + "\n",
              r.err);
    r = extract(tmp.path("back.udf"), tmp.path("out-f"), {"--names=udf"});
    EXPECT_EQ(0, r.status) << r.err;
    // The UDF structures lie within --pipe-keep, or the run says to raise it.
    r = isotest::runTool({"-s", "--files", "--names=udf", "--pipe-keep=64K"}, StdinSource::pipe(tmp.path("back.udf")));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("--pipe-keep=SIZE")) << r.err;
}

}  // namespace
