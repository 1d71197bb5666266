// The directory navigator that the extraction writes through: entering and creating
// levels below its held root, moving between paths, the path value it works with, and
// the names, symbolic links and races it withstands so that it never leaves its root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

// Last: it brings the support library's names into the global namespace, where
// they would clash with the C library's inside the headers above.
#include "host/filesys.h"

namespace {

namespace fs = std::filesystem;

FSPath pathOf(std::initializer_list<const char*> names) {
    FSPath path;
    for (const char* name : names)
        path.push_back(string2(name));
    return path;
}

// Writes a small file through a directory descriptor, as the extraction does.
void writeAt(int dirFd, const char* name, const std::string& content) {
    int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(ssize_t(content.size()), ::write(fd, content.data(), content.size()));
    ::close(fd);
}

FSPath deepPath(int depth, const char* leaf = nullptr) {
    FSPath path;
    for (int i = 0; i < depth; ++i)
        path.push_back(string2("D"));
    if (leaf)
        path.push_back(string2(leaf));
    return path;
}

// The text of the Failure the navigator raises is what ends the run, so the
// tests compare it.
template <typename Action>
std::string failureOf(Action action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}

// Every test runs in `root`, a directory one level inside a fresh scratch directory,
// so anything the navigator makes above its root lands in `scratch` where it shows.
// The process's working directory is put back afterwards.
class FileSys : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = fs::current_path();
        fs::create_directory(root());
        fs::current_path(root());
    }
    void TearDown() override { fs::current_path(saved_); }

    std::string scratch() const { return fs::canonical(dir_.path()).string(); }
    std::string root() const { return scratch() + "/root"; }
    std::string cwd() const { return fs::current_path().string(); }
    std::map<std::string, std::string> everything() const { return isotest::readTree(scratch()); }

private:
    isotest::TempDir dir_;
    fs::path saved_;
};

TEST_F(FileSys, EnteringAnExistingDirectoryKeepsItAndNeverMovesTheProcess) {
    isotest::writeFile(root() + "/A/KEEP.TXT", "kept");
    FileSystem nav;
    writeAt(nav.chmkdir(pathOf({"A"})), "NEW.TXT", "new");
    EXPECT_EQ(root(), cwd());
    EXPECT_EQ(1u, nav.depth());
    EXPECT_EQ("kept", isotest::readFile(root() + "/A/KEEP.TXT"));
    EXPECT_EQ("new", isotest::readFile(root() + "/A/NEW.TXT"));
}

TEST_F(FileSys, AMissingDirectoryIsCreatedWithMode0764) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    FileSystem nav;
    writeAt(nav.chmkdir(pathOf({"A", "B"})), "F", "f");
    EXPECT_EQ(2u, nav.depth());
    EXPECT_EQ("f", isotest::readFile(root() + "/A/B/F"));
    for (const std::string& dir : {root() + "/A", root() + "/A/B"}) {
        struct stat st {};
        ASSERT_EQ(0, ::stat(dir.c_str(), &st)) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(0764u & ~mask, st.st_mode & 0777u) << dir;
    }
}

TEST_F(FileSys, TheOutputDirectoryIsEnteredOrCreated) {
    {
        FileSystem nav("out");
        writeAt(nav.current(), "F", "f");
    }
    EXPECT_EQ("f", isotest::readFile(root() + "/out/F"));
    EXPECT_EQ("Cannot create directory\nmissing/out: No such file or directory",
              failureOf([&] { FileSystem nav("missing/out"); }));
    EXPECT_FALSE(fs::exists(root() + "/missing"));
}

TEST_F(FileSys, APlainFileInThePlaceOfADirectoryCannotBeCreated) {
    isotest::writeFile(root() + "/F", "plain");
    isotest::writeFile(root() + "/A/F", "plain");
    FileSystem nav;
    EXPECT_EQ("Cannot create directory\n/F: Not a directory", failureOf([&] { nav.chmkdir(pathOf({"F"})); }));
    EXPECT_EQ(0u, nav.depth());

    // A failure part of the way stays in the last level entered, and the navigator
    // knows it: going back to the root still works.
    EXPECT_EQ("Cannot create directory\n/A/F: Not a directory",
              failureOf([&] { nav.chmkdir(pathOf({"A", "F", "C"})); }));
    EXPECT_EQ(1u, nav.depth());
    writeAt(nav.chmkdir(FSPath()), "TOP", "top");
    EXPECT_EQ("top", isotest::readFile(root() + "/TOP"));
    EXPECT_EQ("plain", isotest::readFile(root() + "/A/F"));
}

TEST_F(FileSys, SiblingAndShorterPathsLeaveOnlyTheLevelsTheyDoNotShare) {
    FileSystem nav;
    writeAt(nav.chmkdir(pathOf({"A", "B"})), "1", "");
    writeAt(nav.chmkdir(pathOf({"A", "C"})), "2", "");
    EXPECT_EQ(2u, nav.depth());
    writeAt(nav.chmkdir(pathOf({"A"})), "3", "");
    EXPECT_EQ(1u, nav.depth());
    writeAt(nav.chmkdir(FSPath()), "4", "");
    EXPECT_EQ(0u, nav.depth());
    const std::map<std::string, std::string> expected = {{"root/", ""},       {"root/A/", ""},   {"root/A/B/", ""},
                                                         {"root/A/B/1", ""},  {"root/A/C/", ""}, {"root/A/C/2", ""},
                                                         {"root/A/3", ""},    {"root/4", ""}};
    EXPECT_EQ(expected, everything());
}

// Only so many levels keep a descriptor; the ones above are opened again from the
// nearest level held, and still land in the right place.
TEST_F(FileSys, AVeryDeepPathKeepsWorkingWhenItClimbsBack) {
    FileSystem nav;
    writeAt(nav.chmkdir(deepPath(300, "LEAF")), "DEEP", "deep");
    writeAt(nav.chmkdir(deepPath(150, "SIDE")), "MID", "mid");
    writeAt(nav.chmkdir(deepPath(2)), "HIGH", "high");
    std::string dir = root();
    for (int i = 0; i < 300; ++i)
        dir += "/D";
    EXPECT_EQ("deep", isotest::readFile(dir + "/LEAF/DEEP"));
    EXPECT_EQ("mid", isotest::readFile(dir.substr(0, root().size() + 150 * 2) + "/SIDE/MID"));
    EXPECT_EQ("high", isotest::readFile(root() + "/D/D/HIGH"));
}

TEST_F(FileSys, DumpWritesASlashBeforeEachName) {
    ostringstream2 two;
    pathOf({"A", "B"}).dump(two);
    EXPECT_STREQ("/A/B", two.str().c_str());
    ostringstream2 none;
    FSPath().dump(none);
    EXPECT_STREQ("", none.str().c_str());
}

TEST(FileSysNames, IsSafeNameRefusesNamesThatLeaveTheirDirectory) {
    for (const char* name : {"", ".", "..", "a/b", "/", "/etc", "../x", "x/", "x/.."}) {
        SCOPED_TRACE(std::string("\"") + name + "\"");
        EXPECT_FALSE(isSafeName(name));
    }
    for (const char* name : {"A", "README.TXT", "...", ".hidden", "a..b", "x.", " "}) {
        SCOPED_TRACE(std::string("\"") + name + "\"");
        EXPECT_TRUE(isSafeName(name));
    }
}

// Names that would leave the level they are used in are refused before anything is
// made for them, wherever they stand in the path.
TEST_F(FileSys, UnsafeNamesInAPathAreRefused) {
    fs::create_directories(root() + "/A/B");
    for (const char* bad : {"..", ".", "", "a/b", "../..", "/tmp"}) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(std::string("\"") + bad + (first ? "\" as the first level" : "\" below A"));
            const std::map<std::string, std::string> before = everything();
            FileSystem nav;
            const FSPath path = first ? pathOf({bad, "C"}) : pathOf({"A", bad, "C"});
            EXPECT_NE("", failureOf([&] { nav.chmkdir(path); }));
            EXPECT_EQ(before, everything());
            EXPECT_EQ(first ? 0u : 1u, nav.depth());
        }
    }
}

// A symbolic link where a level goes could lead anywhere; it is never entered,
// whether it leads outside the root, inside it, or nowhere.
TEST_F(FileSys, ASymbolicLinkInThePlaceOfALevelIsNotEntered) {
    fs::create_directory(scratch() + "/outside");
    fs::create_directory(root() + "/inside");
    fs::create_directory(root() + "/A");
    fs::create_directory_symlink("../outside", root() + "/OUT");
    fs::create_directory_symlink("../../outside", root() + "/A/OUT");
    fs::create_directory_symlink("inside", root() + "/IN");
    fs::create_symlink("nowhere", root() + "/DANGLING");
    // Each path with the link the message names.
    const std::vector<std::pair<FSPath, std::string>> paths = {
        {pathOf({"OUT", "X"}), "/OUT"},           {pathOf({"A", "OUT", "X"}), "/A/OUT"}, {pathOf({"IN", "X"}), "/IN"},
        {pathOf({"DANGLING", "X"}), "/DANGLING"}, {pathOf({"OUT"}), "/OUT"}};
    for (const auto& [level, link] : paths) {
        const FSPath& path = level;  // a lambda cannot capture a structured binding
        ostringstream2 shown;
        path.dump(shown);
        SCOPED_TRACE(shown.str().c_str());
        const std::map<std::string, std::string> before = everything();
        FileSystem nav;
        EXPECT_EQ("Refusing to enter a symbolic link below the extraction root\n" + link + ": Is a symbolic link",
                  failureOf([&] { nav.chmkdir(path); }));
        EXPECT_EQ(before, everything());
        EXPECT_EQ(-1, nav.openBelow(path));
    }
}

// The navigator holds each level it stands in: a level renamed away, or swapped for
// a link to the outside, while the navigator is inside it, cannot carry the next
// paths out of the root.
TEST_F(FileSys, ALevelMovedOrSwappedForALinkDoesNotMoveTheNextPaths) {
    fs::create_directory(scratch() + "/outside");
    FileSystem nav;
    writeAt(nav.chmkdir(pathOf({"SUB", "DEEP"})), "1", "");
    fs::rename(root() + "/SUB", scratch() + "/moved");
    writeAt(nav.chmkdir(pathOf({"OTHER"})), "2", "");
    fs::create_directory_symlink("../outside", root() + "/SUB");
    EXPECT_EQ("Refusing to enter a symbolic link below the extraction root\n/SUB: Is a symbolic link",
              failureOf([&] { nav.chmkdir(pathOf({"SUB", "X"})); }));
    writeAt(nav.chmkdir(pathOf({"LAST"})), "3", "");
    const std::map<std::string, std::string> expected = {
        {"moved/", ""},     {"moved/DEEP/", ""}, {"moved/DEEP/1", ""}, {"outside/", ""},   {"root/", ""},
        {"root/OTHER/", ""}, {"root/OTHER/2", ""}, {"root/SUB@", "../outside"}, {"root/LAST/", ""},
        {"root/LAST/3", ""}};
    EXPECT_EQ(expected, everything());
}

TEST_F(FileSys, OpenBelowFindsAnExistingLevelWithoutCreatingOne) {
    fs::create_directories(root() + "/A/B");
    FileSystem nav;
    int fd = nav.openBelow(pathOf({"A", "B"}));
    ASSERT_GE(fd, 0);
    writeAt(fd, "F", "f");
    ::close(fd);
    EXPECT_EQ("f", isotest::readFile(root() + "/A/B/F"));
    EXPECT_EQ(-1, nav.openBelow(pathOf({"A", "MISSING"})));
    EXPECT_FALSE(fs::exists(root() + "/A/MISSING"));
}

}  // namespace
