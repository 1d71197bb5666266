// Messages about the host's files: the first line is the fixed text, the
// second names the path and the platform's reason, and a path too long for
// the message keeps its end and the reason whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

// Last: it brings the support library's names into the global namespace.
#include "support/mystl.h"

namespace {

namespace fs = std::filesystem;

using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;

TEST(FailureText, NamesTheSubjectAndTheReasonOnASecondLine) {
    struct Case {
        const char* what;
        std::string subject;
        std::string expected;
    };
    const std::string fixed = "Cannot create directory\n";
    const std::string reason = ": No such file or directory";
    // What a subject may take: 254 less the fixed text, the line end, ": " and the reason.
    const size_t room = 254 - fixed.size() - reason.size();
    const std::string tail = "/deep/name";
    const std::string euro = "\xE2\x82\xAC";
    const std::vector<Case> cases = {
        {"short", "out/dir", fixed + "out/dir" + reason},
        {"just fits", std::string(room - tail.size(), 'a') + tail,
         fixed + std::string(room - tail.size(), 'a') + tail + reason},
        {"one too many", std::string(room + 1 - tail.size(), 'a') + tail,
         fixed + "..." + std::string(room - 3 - tail.size(), 'a') + tail + reason},
        {"far too long", std::string(4000, 'a') + tail,
         fixed + "..." + std::string(room - 3 - tail.size(), 'a') + tail + reason},
        // The cut would fall inside the three bytes of the euro sign: it moves past it.
        {"no half character", std::string(300, 'a') + euro + std::string(room - 4, 'b'),
         fixed + "..." + std::string(room - 4, 'b') + reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Failure failure("Cannot create directory", c.subject.c_str(), "No such file or directory");
        EXPECT_EQ(c.expected, failure.what());
        EXPECT_LE(std::string(failure.what()).size(), 254u);
    }
}

class HostMessages : public ::testing::Test {
protected:
    void SetUp() override {
        isotest::buildImage({{"A.TXT;1", "alpha\n", 0}, {"DIR/B.TXT;1", "beta\n", 0}}).image.writeTo(image());
    }
    std::string image() const { return tmp_.path("image.iso"); }
    std::string at(const std::string& name) const { return tmp_.path(name); }

private:
    TempDir tmp_;
};

// The output directory as given; a level below it as its path below the root.
TEST_F(HostMessages, ADirectoryThatCannotBeMadeIsNamedWithTheReason) {
    isotest::writeFile(at("plain"), "plain\n");
    isotest::writeFile(at("out/DIR"), "a file where a directory goes\n");
    struct Case {
        std::string output;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {at("plain"), "", "Cannot create directory\n" + at("plain") + ": Not a directory\n"},
        {at("plain/sub"), "", "Cannot create directory\n" + at("plain/sub") + ": Not a directory\n"},
        {at("missing/sub"), "", "Cannot create directory\n" + at("missing/sub") + ": No such file or directory\n"},
        {at("out"), "/A.TXT\n/DIR/B.TXT\n", "Cannot create directory\n/DIR: Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult r = isotest::runTool({"-f", image(), "-x", "-o", c.output});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err, r.err);
    }
}

// A pipe whose metadata outgrows memory needs the temporary file.
TEST_F(HostMessages, ATemporaryFileThatCannotBeMadeNamesItsDirectory) {
    isotest::LayoutOptions options;
    options.pathTableAfterDirectories = true;
    options.filesBeforeDirectories = true;
    isotest::buildImage({{"BIG.BIN;1", std::string(6 << 20, 'b'), 0}, {"DIR/SMALL.TXT;1", "small\n", 0}}, {}, options)
        .image.writeTo(image());
    const std::string missing = at("no-such-directory");
    const RunResult r = isotest::runCommand({"env", "TMPDIR=" + missing, QUORVEL_BIN, "-s", "-l"},
                                            StdinSource::pipe(image()));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Cannot create a temporary file to keep the image's metadata\n" + missing +
                  ": No such file or directory\n",
              r.err);
}

}  // namespace
