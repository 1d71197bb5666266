// The directory navigator that the extraction moves through the host with: entering
// and creating levels below its root, climbing back, the path value it works with,
// and the names and symbolic links it refuses so that it never leaves its root.
#include <gtest/gtest.h>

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
#include "filesys.h"

namespace {

namespace fs = std::filesystem;

FSPath pathOf(std::initializer_list<const char*> names) {
    FSPath path;
    for (const char* name : names)
        path.push_back(string2(name));
    return path;
}

std::vector<std::string> namesOf(const FSPath& path) {
    std::vector<std::string> names;
    for (const string2& name : path)
        names.push_back(name.c_str());
    return names;
}

// The navigator raises plain texts and Failures alike; either way the text is
// what ends the run, so the tests compare it.
template <typename Action>
std::string failureOf(Action action) {
    try {
        action();
    } catch (const char* text) {
        return text;
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}

// Every test runs in `root`, a directory one level inside a fresh scratch directory,
// so a navigator that climbs above its root lands in `scratch` where it shows. The
// process's working directory is put back afterwards.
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

TEST_F(FileSys, EnteringAnExistingDirectoryKeepsIt) {
    isotest::writeFile(root() + "/A/KEEP.TXT", "kept");
    FileSystem nav;
    nav.chmkdir("A");
    EXPECT_EQ(root() + "/A", cwd());
    EXPECT_EQ(1u, nav.depth());
    EXPECT_EQ("kept", isotest::readFile("KEEP.TXT"));
}

TEST_F(FileSys, AMissingDirectoryIsCreatedWithMode0764) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    FileSystem nav;
    nav.chmkdir(pathOf({"A", "B"}));
    EXPECT_EQ(root() + "/A/B", cwd());
    EXPECT_EQ(2u, nav.depth());
    for (const std::string& dir : {root() + "/A", root() + "/A/B"}) {
        struct stat st {};
        ASSERT_EQ(0, ::stat(dir.c_str(), &st)) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(0764u & ~mask, st.st_mode & 0777u) << dir;
    }
}

TEST_F(FileSys, APlainFileInThePlaceOfADirectoryCannotBeCreated) {
    isotest::writeFile(root() + "/F", "plain");
    isotest::writeFile(root() + "/A/F", "plain");
    FileSystem nav;
    EXPECT_EQ("Cannot create directory", failureOf([&] { nav.chmkdir("F"); }));
    EXPECT_EQ(root(), cwd());
    EXPECT_EQ(0u, nav.depth());

    // A failure part of the way stays in the last level entered, and the navigator
    // knows it: going back to the root still works.
    EXPECT_EQ("Cannot create directory", failureOf([&] { nav.chmkdir(pathOf({"A", "F", "C"})); }));
    EXPECT_EQ(root() + "/A", cwd());
    EXPECT_EQ(1u, nav.depth());
    nav.goRoot();
    EXPECT_EQ(root(), cwd());
    EXPECT_EQ("plain", isotest::readFile(root() + "/A/F"));
}

// The root is where the navigator was made, not the top of the file system: a
// navigator made in A must not climb out of A.
TEST_F(FileSys, UpAndGoRootAtTheRootDoNothing) {
    fs::create_directory("A");
    fs::current_path("A");
    FileSystem nav;
    nav.up();
    EXPECT_EQ(root() + "/A", cwd());
    nav.up(3);
    EXPECT_EQ(root() + "/A", cwd());
    nav.goRoot();
    EXPECT_EQ(root() + "/A", cwd());
    EXPECT_EQ(0u, nav.depth());
}

TEST_F(FileSys, ClimbingStopsAtTheRoot) {
    FileSystem nav;
    nav.chmkdir(pathOf({"A", "B", "C"}));
    nav.up();
    EXPECT_EQ(root() + "/A/B", cwd());
    EXPECT_EQ(2u, nav.depth());
    nav.up(10);
    EXPECT_EQ(root(), cwd());
    EXPECT_EQ(0u, nav.depth());
}

TEST_F(FileSys, AnEmptyPathReturnsToTheRoot) {
    FileSystem nav;
    nav.chmkdir(pathOf({"A", "B"}));
    nav.chmkdir(FSPath());
    EXPECT_EQ(root(), cwd());
    EXPECT_EQ(0u, nav.depth());
}

TEST_F(FileSys, SiblingPathsAreBothCreatedAndTheLastIsEntered) {
    FileSystem nav;
    nav.chmkdir(pathOf({"A", "B"}));
    nav.chmkdir(pathOf({"A", "C"}));
    EXPECT_EQ(root() + "/A/C", cwd());
    EXPECT_EQ(2u, nav.depth());
    const std::map<std::string, std::string> expected = {
        {"root/", ""}, {"root/A/", ""}, {"root/A/B/", ""}, {"root/A/C/", ""}};
    EXPECT_EQ(expected, everything());

    // A shorter path after a longer one climbs back to it.
    nav.chmkdir(pathOf({"A"}));
    EXPECT_EQ(root() + "/A", cwd());
    EXPECT_EQ(1u, nav.depth());
}

TEST_F(FileSys, DumpWritesASlashBeforeEachName) {
    ostringstream2 two;
    pathOf({"A", "B"}).dump(two);
    EXPECT_STREQ("/A/B", two.str().c_str());
    ostringstream2 none;
    FSPath().dump(none);
    EXPECT_STREQ("", none.str().c_str());
}

TEST_F(FileSys, PwdirSplitsTheWorkingDirectoryIntoNames) {
    FileSystem nav;
    std::vector<std::string> expected;
    for (const fs::path& part : fs::path(root()).relative_path())
        expected.push_back(part.string());
    EXPECT_EQ(expected, namesOf(nav.pwdir()));

    fs::current_path("/");
    FileSystem top;
    EXPECT_TRUE(namesOf(top.pwdir()).empty());
    EXPECT_EQ(0u, top.depth());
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
            EXPECT_EQ(first ? root() : root() + "/A", cwd());
            nav.goRoot();
            EXPECT_EQ(root(), cwd());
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
    const std::vector<FSPath> paths = {pathOf({"OUT", "X"}), pathOf({"A", "OUT", "X"}), pathOf({"IN", "X"}),
                                       pathOf({"DANGLING", "X"}), pathOf({"OUT"})};
    for (const FSPath& path : paths) {
        ostringstream2 shown;
        path.dump(shown);
        SCOPED_TRACE(shown.str().c_str());
        const std::map<std::string, std::string> before = everything();
        FileSystem nav;
        EXPECT_EQ("Refusing to enter a symbolic link below the extraction root",
                  failureOf([&] { nav.chmkdir(path); }));
        EXPECT_EQ(before, everything());
        EXPECT_EQ(path[0].c_str() == std::string("A") ? root() + "/A" : root(), cwd());
        nav.goRoot();
    }
}

}  // namespace
