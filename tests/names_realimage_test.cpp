// --names and --preserve on real images: one generated tree holding every kind of
// entry, made into images by genisoimage, xorriso and pycdlib, extracted from a file
// and from a pipe and held against the tree itself and against bsdtar; the listing of
// Rock Ridge names; Joliet-only images; the images Debian packages ship; and the
// default, without long options, that stays as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;

const char* const kPython = "/usr/bin/python3";

// What lstat and the bytes say about one entry of a tree.
struct Entry {
    char type = '?';  // f d l p (FIFO) c b s
    unsigned perms = 0;
    std::string data;  // a file's bytes or a link's target
    int64_t mtime = 0;
    unsigned uid = 0, gid = 0;
    unsigned links = 0;
    uint64_t inode = 0;
};

using Snapshot = std::map<std::string, Entry>;

char typeOf(mode_t mode) {
    if (S_ISREG(mode)) return 'f';
    if (S_ISDIR(mode)) return 'd';
    if (S_ISLNK(mode)) return 'l';
    if (S_ISFIFO(mode)) return 'p';
    if (S_ISCHR(mode)) return 'c';
    if (S_ISBLK(mode)) return 'b';
    return 's';
}

// Every entry below root by its path relative to it; `leaveOut` names a top directory
// that is not taken.
Snapshot snapshot(const std::string& root, const std::string& leaveOut = "") {
    Snapshot tree;
    for (const fs::directory_entry& de : fs::recursive_directory_iterator(root)) {
        const std::string relative = de.path().lexically_relative(root).generic_string();
        if (!leaveOut.empty() && (relative == leaveOut || relative.rfind(leaveOut + "/", 0) == 0)) continue;
        struct stat st;
        if (::lstat(de.path().c_str(), &st) != 0) throw std::runtime_error("lstat " + relative);
        Entry e;
        e.type = typeOf(st.st_mode);
        e.perms = st.st_mode & 07777;
        e.mtime = st.st_mtim.tv_sec;
        e.uid = st.st_uid;
        e.gid = st.st_gid;
        e.links = unsigned(st.st_nlink);
        e.inode = st.st_ino;
        if (e.type == 'f') e.data = isotest::readFile(de.path().string());
        if (e.type == 'l') e.data = fs::read_symlink(de.path()).string();
        tree[relative] = e;
    }
    return tree;
}

// Which fields of the entries are held against each other.
// MTIME is that of every entry but directories, DIRECTORY_MTIME that of directories.
enum Field : unsigned { TYPE = 1, DATA = 2, PERMS = 4, MTIME = 8, OWNER = 16, LINKS = 32, DIRECTORY_MTIME = 64 };

std::string show(const Entry& e, unsigned fields) {
    std::ostringstream os;
    if (fields & TYPE) os << e.type;
    if ((fields & PERMS) && e.type != 'l') os << " " << std::oct << e.perms << std::dec;
    if (fields & DATA) os << " " << e.data.size() << " bytes " << std::hash<std::string>()(e.data);
    if (fields & (e.type == 'd' ? DIRECTORY_MTIME : MTIME)) os << " mtime " << e.mtime;
    if (fields & OWNER) os << " owner " << e.uid << ":" << e.gid;
    if ((fields & LINKS) && e.type == 'f') os << " links " << e.links;
    return os.str();
}

// The differences, one line each; empty when the trees agree in those fields.
std::string differences(const Snapshot& want, const Snapshot& got, unsigned fields) {
    std::ostringstream os;
    for (const auto& [path, e] : want) {
        auto it = got.find(path);
        if (it == got.end())
            os << "missing: " << path << "\n";
        else if (show(e, fields) != show(it->second, fields))
            os << path << ": want " << show(e, fields) << ", got " << show(it->second, fields) << "\n";
    }
    for (const auto& [path, e] : got)
        if (want.count(path) == 0) os << "unexpected: " << path << "\n";
    return os.str();
}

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

void setTime(const std::string& path, int64_t seconds) {
    struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat " + path);
}

const std::string kLongName =
    "A Long Mixed-Case Name, With Spaces And Words Enough To Pass Sixty-Four Characters.Text";
const std::string kUtf8Name = "Grüße-日本語.txt";

std::string deepPath() {
    std::string path = "deep";
    for (int level = 2; level <= 12; ++level) path += "/level" + std::to_string(level);
    return path;
}

bool isRoot() { return ::geteuid() == 0; }

// The one tree every image is made from. Every entry gets a fixed time, deepest first,
// so that making it leaves no time of its own behind.
void makeSourceTree(const std::string& src) {
    using isotest::writeFile;
    writeFile(src + "/" + kLongName, "long name\n");
    writeFile(src + "/names with  spaces and.several.dots.tar.gz", "dots\n");
    writeFile(src + "/.dotfile", "hidden\n");
    writeFile(src + "/run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((src + "/run.sh").c_str(), 0755);
    writeFile(src + "/private", "secret\n");
    ::chmod((src + "/private").c_str(), 0600);
    writeFile(src + "/read-only/one", "first\n");
    writeFile(src + "/read-only/two", "second\n");
    fs::create_directory(src + "/empty");
    writeFile(src + "/hard-1", "shared by two names\n");
    fs::create_hard_link(src + "/hard-1", src + "/hard-2");
    writeFile(src + "/" + deepPath() + "/bottom.txt", "twelve levels down\n");
    writeFile(src + "/old-1990", "old\n");
    writeFile(src + "/future-2040", "future\n");
    writeFile(src + "/" + kUtf8Name, "utf-8\n");
    std::string big;
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
        x = x * 1103515245u + 12345u;
        big += char(x >> 24);
    }
    writeFile(src + "/big.bin", big);
    fs::create_directory_symlink("read-only", src + "/link-to-dir");
    fs::create_symlink("run.sh", src + "/link-to-file");
    fs::create_symlink("nowhere/at/all", src + "/dangling");
    if (isRoot()) {
        writeFile(src + "/owned", "someone else's\n");
        if (::chown((src + "/owned").c_str(), 1234, 5678) != 0) throw std::runtime_error("chown");
    }
    std::vector<std::string> paths;
    for (const fs::directory_entry& de : fs::recursive_directory_iterator(src)) paths.push_back(de.path().string());
    std::sort(paths.rbegin(), paths.rend());
    const int64_t fixed = utc(2013, 5, 4, 12, 30, 0);
    for (const std::string& path : paths) setTime(path, fixed);
    setTime(src + "/old-1990", utc(1990, 3, 4, 5, 6, 7));
    setTime(src + "/future-2040", utc(2040, 1, 2, 3, 4, 5));
    ::chmod((src + "/read-only").c_str(), 0555);
}

// Adds every entry of a tree to a new image, each with its Rock Ridge name and
// Joliet path (cut to the 64 characters pycdlib allows), hard links as links of the
// first name, with ISO names that only count.
const char* const kPycdlibScript = R"(
import os, stat, sys, pycdlib
src, out, version = sys.argv[1], sys.argv[2], sys.argv[3]
iso = pycdlib.PyCdlib()
iso.new(interchange_level=3, rock_ridge=version, joliet=3)
count = [0]
def isoName(isdir):
    count[0] += 1
    return ('D%05d' % count[0]) if isdir else ('F%05d.;1' % count[0])
first = {}
def walk(host, isoDir, jolietDir):
    for name in sorted(os.listdir(host)):
        path = os.path.join(host, name)
        st = os.lstat(path)
        isoPath = isoDir + '/' + isoName(stat.S_ISDIR(st.st_mode))
        jolietPath = jolietDir + '/' + name[:64]
        if stat.S_ISLNK(st.st_mode):
            iso.add_symlink(symlink_path=isoPath, rr_symlink_name=name, rr_path=os.readlink(path),
                            joliet_path=jolietPath)
        elif stat.S_ISDIR(st.st_mode):
            iso.add_directory(isoPath, rr_name=name, joliet_path=jolietPath, file_mode=st.st_mode)
            walk(path, isoPath, jolietPath)
        elif (st.st_dev, st.st_ino) in first:
            iso.add_hard_link(iso_old_path=first[(st.st_dev, st.st_ino)], iso_new_path=isoPath, rr_name=name)
            iso.add_hard_link(iso_old_path=isoPath, joliet_new_path=jolietPath)
        else:
            iso.add_file(path, isoPath, rr_name=name, joliet_path=jolietPath, file_mode=st.st_mode)
            first[(st.st_dev, st.st_ino)] = isoPath
walk(src, '', '')
iso.write(out)
)";

enum class Tool { GENISOIMAGE, XORRISO, PYCDLIB };

struct Maker {
    const char* name;
    Tool tool;
    std::vector<std::string> args;  // pycdlib: the Rock Ridge version
    bool joliet;
    // The writer records the tree's own times and owners (pycdlib records its own).
    bool keepsTimes;
    // What bsdtar reads right: libarchive 3.6 gives every file of pycdlib's Rock Ridge
    // 1.12 images no bytes.
    bool bsdtarReadsData = true;
};

void PrintTo(const Maker& m, std::ostream* os) { *os << m.name; }

// Makes the image, or says why it could not; "skip: ..." when the tool is missing.
// `scratch` takes what the maker needs besides.
std::string makeImage(const Maker& m, const std::string& src, const std::string& iso, const std::string& scratch) {
    switch (m.tool) {
    case Tool::GENISOIMAGE:
        if (!isotest::haveTool("genisoimage")) return "skip: genisoimage is not installed";
        return isotest::makeGenisoImage(src, iso, m.args);
    case Tool::XORRISO:
        if (!isotest::haveTool("xorriso")) return "skip: xorriso is not installed";
        return isotest::makeXorrisoImage(src, iso, m.args);
    case Tool::PYCDLIB: {
        if (isotest::runCommand({kPython, "-c", "import pycdlib"}).status != 0)
            return "skip: pycdlib is not installed for /usr/bin/python3";
        isotest::writeFile(scratch + "/make.py", kPycdlibScript);
        const RunResult r = isotest::runCommand({kPython, scratch + "/make.py", src, iso, m.args.at(0)}, {}, "", 300);
        return r.status == 0 ? "" : "pycdlib: " + r.err;
    }
    }
    return "unknown maker";
}

class RealImage : public ::testing::TestWithParam<Maker> {
protected:
    // Each maker's image and the tree it was made from are made once for all cases;
    // what a case writes goes to its own directory.
    void SetUp() override {
        const Maker& m = GetParam();
        const isotest::SharedDir made =
            isotest::sharedDirectory(isotest::commandLine(m.name, m.args), [&](const std::string& shared) {
                makeSourceTree(shared + "/src");
                return makeImage(m, shared + "/src", shared + "/image.iso", shared);
            });
        if (made.failure.rfind("skip: ", 0) == 0) SKIP_FOR_MISSING(made.failure.substr(6));
        ASSERT_EQ("", made.failure);
        shared_ = made.path;
    }

    std::string src() const { return shared_ + "/src"; }
    std::string iso() const { return shared_ + "/image.iso"; }
    std::string out(const std::string& name) const { return dir.path(name); }

    // Runs the tool with args and -o DIR; DIR is made first.
    RunResult extract(const std::string& name, std::vector<std::string> args, const StdinSource& in = {}) {
        fs::create_directory(out(name));
        args.push_back("-o");
        args.push_back(out(name));
        return isotest::runTool(args, in);
    }

    void checkTheDefaultStaysIsoNames();

    std::string shared_;
    TempDir dir;
};

// Images with Rock Ridge (and Joliet beside it, which Rock Ridge comes before).
class RockRidgeImages : public RealImage {};
// Images with Joliet alone.
class JolietOnlyImages : public RealImage {};

const unsigned kEverything = TYPE | DATA | PERMS | MTIME | DIRECTORY_MTIME | OWNER | LINKS;

// From a file and from a pipe, the Rock Ridge tree comes back as it was made: names,
// bytes, types, link targets, modes, times, owners and hard links; the deep tree at
// its real place, the relocation directory nowhere.
TEST_P(RockRidgeImages, ExtractionReproducesTheTree) {
    const unsigned fields = GetParam().keepsTimes ? kEverything : kEverything & ~(MTIME | DIRECTORY_MTIME | OWNER);
    const RunResult fromFile = extract("file", {"-f", iso(), "-x", "--names=auto", "--preserve"});
    EXPECT_EQ(0, fromFile.status) << fromFile.err;
    EXPECT_EQ("", fromFile.err);
    const Snapshot source = snapshot(src());
    const Snapshot extracted = snapshot(out("file"));
    EXPECT_EQ("", differences(source, extracted, fields));
    EXPECT_EQ(extracted.at("hard-1").inode, extracted.at("hard-2").inode);
    EXPECT_NE(std::string::npos, fromFile.out.find("/" + deepPath() + "/bottom.txt\n")) << fromFile.out;

    const RunResult fromPipe =
        extract("pipe", {"-s", "-x", "--names=auto", "--preserve"}, StdinSource::pipe(iso()));
    EXPECT_EQ(0, fromPipe.status) << fromPipe.err;
    EXPECT_EQ("", fromPipe.err);
    EXPECT_EQ(fromFile.out, fromPipe.out);
    const Snapshot piped = snapshot(out("pipe"));
    EXPECT_EQ("", differences(extracted, piped, kEverything));
    EXPECT_EQ(piped.at("hard-1").inode, piped.at("hard-2").inode);
}

// bsdtar reads the same names, kinds, bytes, targets, modes, times and owners.
TEST_P(RockRidgeImages, ExtractionAgreesWithBsdtar) {
    REQUIRE_TOOL("bsdtar");
    fs::create_directory(out("bsdtar"));
    const RunResult tar = isotest::runCommand({"bsdtar", "-xf", iso(), "-C", out("bsdtar")});
    ASSERT_EQ(0, tar.status) << tar.err;
    const RunResult ours = extract("ours", {"-f", iso(), "-x", "--names=auto", "--preserve"});
    EXPECT_EQ(0, ours.status) << ours.err;
    const unsigned fields =
        TYPE | PERMS | MTIME | DIRECTORY_MTIME | OWNER | (GetParam().bsdtarReadsData ? unsigned(DATA) : 0u);
    EXPECT_EQ("", differences(snapshot(out("bsdtar")), snapshot(out("ours")), fields));
}

// The listing shows the Rock Ridge names, the relocated tree in its parent, and
// neither the relocation directory nor the record it holds.
TEST_P(RockRidgeImages, ListingShowsTheRockRidgeNames) {
    const RunResult r = isotest::runTool({"-f", iso(), "-l", "--names=rockridge"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    for (const std::string& name : {kUtf8Name, std::string("run.sh"), std::string(".dotfile"), std::string("level8"),
                                    std::string("level12"), std::string("bottom.txt"), std::string("link-to-dir")})
        EXPECT_NE(std::string::npos, r.out.find("\n" + name + " ")) << name << " in\n" << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\n" + kLongName + " ")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("rr_moved")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("RR_MOVED")) << r.out;
    const RunResult verbose = isotest::runTool({"-f", iso(), "-l", "-v", "--names=rockridge"});
    EXPECT_EQ(0, verbose.status) << verbose.err;
    EXPECT_NE(std::string::npos, verbose.out.find("\nName:                " + kUtf8Name + "\n")) << verbose.out;
    EXPECT_EQ(std::string::npos, verbose.out.find("rr_moved")) << verbose.out;
    // level8 is named once: by the record that stands for it in level7.
    size_t count = 0;
    for (size_t at = r.out.find("\nlevel8 "); at != std::string::npos; at = r.out.find("\nlevel8 ", at + 1)) ++count;
    EXPECT_EQ(1u, count) << r.out;
}

// The Joliet tree gives names, bytes and file times (the recording dates) as bsdtar
// reads them from an image without Rock Ridge, under joliet and auto alike. A
// directory's time comes from its own "." record, bsdtar's from the record in its
// parent; genisoimage dates the "." record of a directory too deep for it, which it
// leaves empty, with the time the image is made.
TEST_P(JolietOnlyImages, NamesAndBytes) {
    REQUIRE_TOOL("bsdtar");
    fs::create_directory(out("bsdtar"));
    const RunResult tar = isotest::runCommand({"bsdtar", "-xf", iso(), "-C", out("bsdtar")});
    ASSERT_EQ(0, tar.status) << tar.err;
    const Snapshot theirs = snapshot(out("bsdtar"));
    ASSERT_EQ(1u, theirs.count(kUtf8Name));
    for (const char* names : {"--names=joliet", "--names=auto"}) {
        const RunResult ours = extract(names + 8, {"-f", iso(), "-x", names, "--preserve"});
        EXPECT_EQ(0, ours.status) << ours.err;
        EXPECT_EQ("", ours.err);
        EXPECT_EQ("", differences(theirs, snapshot(out(names + 8)), TYPE | DATA | MTIME)) << names;
    }
    // A pipe gives the same, and the listing shows the same names.
    const RunResult piped = extract("pipe", {"-s", "-x", "--names=joliet", "--preserve"}, StdinSource::pipe(iso()));
    EXPECT_EQ(0, piped.status) << piped.err;
    EXPECT_EQ("", differences(snapshot(out("joliet")), snapshot(out("pipe")), kEverything));
    const RunResult listing = isotest::runTool({"-f", iso(), "-l", "--names=joliet"});
    EXPECT_EQ(0, listing.status) << listing.err;
    EXPECT_NE(std::string::npos, listing.out.find("\n" + kUtf8Name + " ")) << listing.out;
    EXPECT_NE(std::string::npos, listing.out.find("\nnames with  spaces and.several.dots.tar.gz ")) << listing.out;
    // Names of up to 103 characters stay whole with -joliet-long.
    const bool longNames = std::find(GetParam().args.begin(), GetParam().args.end(), "-joliet-long") !=
                           GetParam().args.end();
    if (longNames) {
        EXPECT_EQ("long name\n", isotest::readFile(out("joliet") + "/" + kLongName));
    }
    EXPECT_EQ("utf-8\n", isotest::readFile(out("joliet") + "/" + kUtf8Name));
    EXPECT_EQ(snapshot(src()).at("big.bin").data, isotest::readFile(out("auto") + "/big.bin"));
}

// The Joliet tree beside Rock Ridge holds every directory and file of the tree whose
// name fits the 64 characters of a Joliet name (writers cut longer ones each their own
// way), with their bytes, and the deep tree where it belongs. An image without one
// says so.
TEST_P(RockRidgeImages, JolietTreeBesideRockRidge) {
    const RunResult r = extract("joliet", {"-f", iso(), "-x", "--names=joliet", "--preserve"});
    if (!GetParam().joliet) {
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("The image has no Joliet tree, so --names=joliet has no names to give\n", r.err);
        EXPECT_EQ("", r.out);
        EXPECT_TRUE(fs::is_empty(out("joliet")));
        return;
    }
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const Snapshot got = snapshot(out("joliet"));
    for (const auto& [path, e] : snapshot(src())) {
        if (e.type == 'l' || path.find(kLongName) != std::string::npos) continue;
        auto it = got.find(path);
        ASSERT_NE(got.end(), it) << "missing: " << path;
        EXPECT_EQ(show(e, TYPE | DATA), show(it->second, TYPE | DATA)) << path;
    }
    for (const auto& [path, e] : got) EXPECT_EQ(std::string::npos, path.find("rr_moved")) << path;
}

// isoinfo's path of a record as the extraction names it without long options: the
// identifier with a one-digit version cut off.
std::string isoPathOf(const isotest::IsoinfoEntry& e) {
    std::string name = e.name;
    if (name.size() >= 2 && name[name.size() - 2] == ';') name.resize(name.size() - 2);
    return e.dirPath + name;
}

// Without long options nothing changes: the listings are those of --names=iso, and
// the extraction writes the ISO 9660 identifiers of every file, versions cut off,
// the relocation directory included, and no Rock Ridge or Joliet name.
void RealImage::checkTheDefaultStaysIsoNames() {
    for (const std::vector<std::string>& listing : {std::vector<std::string>{"-l"}, {"-l", "-v"}, {"-d", "-p", "-l"}}) {
        std::vector<std::string> args = {"-f", iso()};
        args.insert(args.end(), listing.begin(), listing.end());
        const RunResult plain = isotest::runTool(args);
        args.push_back("--names=iso");
        const RunResult iso9660 = isotest::runTool(args);
        EXPECT_EQ(0, plain.status);
        EXPECT_EQ(plain.out, iso9660.out);
        EXPECT_EQ(plain.err, iso9660.err);
        EXPECT_EQ(plain.status, iso9660.status);
    }
    REQUIRE_TOOL("isoinfo");
    std::set<std::string> want;
    for (const isotest::IsoinfoEntry& e : isotest::isoinfoListing(iso()))
        if (!e.isDir) want.insert(isoPathOf(e));
    const RunResult r = extract("plain", {"-f", iso(), "-x"});
    EXPECT_EQ(0, r.status) << r.err;
    std::set<std::string> got;
    for (const auto& [path, e] : snapshot(out("plain")))
        if (e.type != 'd') got.insert("/" + path);
    EXPECT_EQ(want, got);
    EXPECT_EQ(0u, got.count("/run.sh"));
    const std::vector<std::string> lines = isotest::splitLines(r.out);
    EXPECT_EQ(want, std::set<std::string>(lines.begin(), lines.end()));
    // --names=iso is the default spelled out.
    const RunResult spelled = extract("spelled", {"-f", iso(), "-x", "--names=iso"});
    EXPECT_EQ(r.out, spelled.out);
    EXPECT_EQ("", differences(snapshot(out("plain")), snapshot(out("spelled")), TYPE | DATA | PERMS));
}

TEST_P(RockRidgeImages, TheDefaultStaysIsoNames) { checkTheDefaultStaysIsoNames(); }
TEST_P(JolietOnlyImages, TheDefaultStaysIsoNames) { checkTheDefaultStaysIsoNames(); }

std::string makerName(const ::testing::TestParamInfo<Maker>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Makers, RockRidgeImages,
    ::testing::Values(Maker{"genisoimage_R", Tool::GENISOIMAGE, {"-input-charset", "utf-8", "-R"}, false, true},
                      Maker{"genisoimage_R_J", Tool::GENISOIMAGE, {"-input-charset", "utf-8", "-R", "-J"}, true, true},
                      Maker{"xorriso_R_J", Tool::XORRISO, {"-input-charset", "utf-8", "-R", "-J"}, true, true},
                      Maker{"pycdlib_rr109_joliet", Tool::PYCDLIB, {"1.09"}, true, false},
                      Maker{"pycdlib_rr112_joliet", Tool::PYCDLIB, {"1.12"}, true, false, false}),
    makerName);

INSTANTIATE_TEST_SUITE_P(
    Makers, JolietOnlyImages,
    ::testing::Values(Maker{"genisoimage_J", Tool::GENISOIMAGE, {"-input-charset", "utf-8", "-J"}, true, true},
                      Maker{"genisoimage_J_joliet_long", Tool::GENISOIMAGE,
                            {"-input-charset", "utf-8", "-J", "-joliet-long"}, true, true}),
    makerName);

// ---------------------------------------------------------------- Debian's images

// The images that Debian packages ship, read as bsdtar reads them: names, kinds,
// bytes, modes and file times.
class PackagedImages : public ::testing::TestWithParam<const char*> {};

TEST_P(PackagedImages, ExtractionAgreesWithBsdtar) {
    REQUIRE_TOOL("dpkg");
    REQUIRE_TOOL("bsdtar");
    const RunResult listed = isotest::runCommand({"dpkg", "-L", GetParam()});
    std::vector<std::string> images;
    for (const std::string& line : isotest::splitLines(listed.out))
        if (line.size() > 4 && line.compare(line.size() - 4, 4, ".iso") == 0 && fs::is_regular_file(line))
            images.push_back(line);
    if (listed.status != 0 || images.empty()) SKIP_FOR_MISSING(GetParam() << " ships no image here");
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        TempDir dir;
        fs::create_directory(dir.path("bsdtar"));
        fs::create_directory(dir.path("ours"));
        const RunResult tar = isotest::runCommand({"bsdtar", "-xf", image, "-C", dir.path("bsdtar")});
        ASSERT_EQ(0, tar.status) << tar.err;
        const RunResult ours =
            isotest::runTool({"-f", image, "-x", "--names=auto", "--preserve", "-o", dir.path("ours")});
        EXPECT_EQ(0, ours.status) << ours.err;
        EXPECT_EQ("", ours.err);
        const Snapshot theirs = snapshot(dir.path("bsdtar"));
        EXPECT_GT(theirs.size(), 3u);
        EXPECT_EQ("", differences(theirs, snapshot(dir.path("ours")), TYPE | DATA | PERMS | MTIME));
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, PackagedImages, ::testing::Values("grub-rescue-pc", "memtest86+"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             std::replace(name.begin(), name.end(), '+', 'p');
                             return name;
                         });

}  // namespace
