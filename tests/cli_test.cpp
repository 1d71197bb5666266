// The command line end to end: which switches count, when the usage text is all that
// happens, how the input is chosen, the errors of a switch without its value, and the
// order of reports and extraction. A small image is built for each test and the
// binary runs in a scratch directory, so anything it extracts by mistake shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

namespace {

using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;

const char* const kUsage =
    "quorvel 0.1.1: Usage: quorvel [options]\n"
    "Options:\n"
    "    -h  Print this help\n"
    "    -x  Extract\n";

using Args = std::vector<std::string>;

using Tree = std::map<std::string, std::string>;

// A tree as a failure message can show it: long contents by their size and checksum.
Tree shown(const Tree& tree) {
    Tree out;
    for (const auto& [path, content] : tree) {
        if (content.size() <= 64) {
            out[path] = content;
            continue;
        }
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : content)
            hash = (hash ^ c) * 1099511628211ull;
        out[path] = std::to_string(content.size()) + " bytes, FNV-1a " + std::to_string(hash);
    }
    return out;
}

Args with(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A scratch directory that is also the tool's working directory, holding one valid
// image. Whatever the tool creates there shows up in tree().
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        const isotest::BuiltImage built =
            isotest::buildImage({{"A.TXT;1", "alpha\n", 0}, {"DIR/B.TXT;1", "beta beta\n", 0}});
        built.image.writeTo(image());
        imageBytes_ = isotest::readFile(image());
    }

    std::string at(const std::string& name) const { return dir_.path(name); }
    std::string image() const { return at("image.iso"); }
    const std::string& cwd() const { return dir_.path(); }

    RunResult run(const Args& args, const StdinSource& in = {}) const { return isotest::runTool(args, in, cwd()); }

    // Everything in the working directory; a fresh fixture holds only the image.
    Tree tree() const { return shown(isotest::readTree(cwd())); }
    Tree untouched() const { return shown({{"image.iso", imageBytes_}}); }

    // What a report switch prints for the image on its own, from a separate run.
    std::string report(const Args& switches) const {
        const RunResult r = isotest::runTool(with({"-f", image()}, switches));
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_FALSE(r.out.empty());
        return r.out;
    }

    void expectUsageOnly(const RunResult& r) const {
        EXPECT_EQ(kUsage, r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(untouched(), tree());
    }

    void expectFailure(const RunResult& r, const std::string& message) const {
        EXPECT_EQ("", r.out);
        EXPECT_EQ(message + "\n", r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(untouched(), tree());
    }

private:
    TempDir dir_;
    std::string imageBytes_;
};

TEST_F(Cli, NoArgumentsPrintsTheFourUsageLines) { expectUsageOnly(run({})); }

// Without -s or -f there is no input, so the usage text is printed whatever else
// is asked for; -h ends the parsing, so a missing -f file is never opened.
TEST_F(Cli, UsageOnlyWhenHelpIsAskedOrNoInputIsNamed) {
    const std::string missing = at("missing.iso");
    const std::vector<Args> cases = {
        {"-h"},
        {"-f", missing, "-h"},
        {"-h", "-f", missing},
        {"-h", "-f", image(), "-x"},
        {image()},
        {"image.iso"},
        {"-x"},
        {"-x", "-o", "out"},
        {"-d", "-l"},
        {"-p", "-l", "-v", "image.iso"},
    };
    for (const Args& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        expectUsageOnly(run(args));
    }
}

TEST_F(Cli, AMissingFileIsNotOpenAndNothingIsPrinted) {
    const RunResult r = run({"-f", at("missing.iso"), "-l", "-x"});
    expectFailure(r, "File not open\n" + at("missing.iso") + ": No such file or directory");
}

TEST_F(Cli, StandardInputWinsOverAMissingFile) {
    const std::string listing = report({"-l"});
    for (const StdinSource& in : {StdinSource::file(image()), StdinSource::pipe(image())}) {
        SCOPED_TRACE(in.kind == StdinSource::Pipe ? "pipe" : "redirected file");
        for (const Args& args : {Args{"-s", "-f", "missing.iso", "-l"}, Args{"-f", "missing.iso", "-s", "-l"}}) {
            const RunResult r = run(args, in);
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ("", r.err);
            EXPECT_EQ(listing, r.out);
        }
    }
    EXPECT_EQ(untouched(), tree());
}

// The value of -f is taken whatever it looks like: "-f -x" opens a file named -x
// and asks for no extraction.
TEST_F(Cli, TheValueOfFIsTakenEvenWhenItLooksLikeASwitch) {
    isotest::writeFile(at("-x"), isotest::readFile(image()));
    const Tree before = tree();

    const RunResult quiet = run({"-f", "-x"});
    EXPECT_EQ(0, quiet.status) << quiet.err;
    EXPECT_EQ("", quiet.out);
    EXPECT_EQ("", quiet.err);
    EXPECT_EQ(before, tree());

    const RunResult listed = run({"-f", "-x", "-l"});
    EXPECT_EQ(0, listed.status) << listed.err;
    EXPECT_EQ(report({"-l"}), listed.out);
    EXPECT_EQ(before, tree());
}

TEST_F(Cli, ASwitchWithoutItsValueEndsTheRunNamingTheSwitch) {
    const std::string f = "The switch -f needs a file name after it";
    const std::string o = "The switch -o needs a directory name after it";
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"-f"}, f},
        {{"-l", "-x", "-f"}, f},
        {{"-f", image(), "-x", "-o"}, o},
        {{"-x", "-o", "out", "-f", image(), "-o"}, o},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        expectFailure(run(args), message);
    }
}

// A name cut to fit would name another file, so an overlong value is refused; the
// longest name that fits is used as it is.
TEST_F(Cli, AValueLongerThan254CharactersIsRefused) {
    const std::string fits(254, 'n');
    const std::string tooLong(255, 'n');
    expectFailure(run({"-f", tooLong, "-l"}), "The file name after -f is longer than 254 characters");
    expectFailure(run({"-f", image(), "-x", "-o", tooLong}),
                  "The directory name after -o is longer than 254 characters");
    // The name's line keeps its end and the reason whole within the message's 254 characters.
    expectFailure(run({"-f", fits, "-l"}),
                  "File not open\n..." + std::string(254 - 44, 'n') + ": No such file or directory");
}

TEST_F(Cli, TheSecondFSwitchCounts) {
    const std::string missing = at("missing.iso");
    const RunResult second = run({"-f", missing, "-f", image(), "-l"});
    EXPECT_EQ(0, second.status) << second.err;
    EXPECT_EQ(report({"-l"}), second.out);

    expectFailure(run({"-f", image(), "-f", missing, "-l"}),
                  "File not open\n" + missing + ": No such file or directory");
}

TEST_F(Cli, OnlyTheCharacterAfterTheDashCounts) {
    const std::string listing = report({"-l"});
    for (const Args& args : {Args{"-lx", "-f", image()}, Args{"-f", image(), "-lxv"}, Args{"-f", image(), "-list"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = run(args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ(listing, r.out);
        EXPECT_EQ(untouched(), tree());
    }
}

TEST_F(Cli, DescriptorsComeBeforeThePathTableWhateverTheOrderGiven) {
    const std::string descriptors = report({"-d"});
    const std::string pathTable = report({"-p"});
    ASSERT_GE(descriptors.size(), 2u);
    EXPECT_EQ("\n\n", descriptors.substr(descriptors.size() - 2)) << "one extra newline after the report";
    EXPECT_EQ("\n\n", pathTable.substr(pathTable.size() - 2)) << "one extra newline after the report";
    const RunResult r = run({"-p", "-f", image(), "-d"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(descriptors + pathTable, r.out);
}

// The detailed listing and its extra newline, then one line per extracted file, and
// nothing after the last of them.
TEST_F(Cli, DetailedListingThenTheExtractionIntoTheOutputDirectory) {
    const std::string listing = report({"-l", "-v"});
    EXPECT_NE(std::string::npos, listing.find("[FILE]"));
    const RunResult r = run({"-l", "-v", "-x", "-o", "out", "-f", image()});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(listing + "/A.TXT\n/DIR/B.TXT\n", r.out);
    Tree expected = untouched();
    expected["out/"] = "";
    expected["out/A.TXT"] = "alpha\n";
    expected["out/DIR/"] = "";
    expected["out/DIR/B.TXT"] = "beta beta\n";
    EXPECT_EQ(expected, tree());
}

// --help is -h's four lines, every switch, short and long, and two recipes; it
// and --version end the parsing as -h does, so what follows them is never
// looked at.
TEST_F(Cli, HelpAndVersionPrintTheirTextAndEndTheParsing) {
    const std::string help =
        std::string(kUsage) +
        "Reads an ISO 9660 image (with Rock Ridge, Joliet, El Torito, or a UDF one) from a file or a pipe.\n"
        "Every switch:\n"
        "    -f FILE            Read the image from FILE\n"
        "    -s                 Read the image from standard input (a pipe will do)\n"
        "    -d                 Print the volume descriptors\n"
        "    -p                 Print the path table\n"
        "    -l                 List every directory; with -v in detail\n"
        "    -v                 With -l or --files: in detail\n"
        "    -x                 Extract every file into the current directory\n"
        "    -o DIR             With -x: extract into DIR instead\n"
        "    -h                 Print the four lines of the short usage text\n"
        "    --names=SPACE      Which names -l, --files and -x use: iso (default), rockridge, joliet, udf, auto\n"
        "    --preserve         With -x: restore modes, owners (as root) and times; make every directory\n"
        "    --files            List every file and directory with its full path; with -v in detail\n"
        "    --include=PATTERN  With -x: only the paths that PATTERN (fnmatch) chooses; repeatable\n"
        "    --exclude=PATTERN  With -x: leave out the paths that PATTERN chooses; repeatable\n"
        "    --to-stdout        With -x: write the chosen files' data to standard output\n"
        "    --jobs=N           Threads that write the extracted files (default: usable processors, at most 8)\n"
        "    --pipe-keep=SIZE   Keep at most SIZE bytes of a piped image (K, M or G; default 1G)\n"
        "    --boot-images=DIR  Write the boot catalog and each El Torito boot image into DIR\n"
        "    --json             Print every fact of the image as one JSON document instead of the reports\n"
        "    --verify           Check every file's data and the image's checksum lists and MD5 tags; with -x as it extracts\n"
        "    --progress         Show the progress of -x, --verify and --boot-images on standard error\n"
        "    --help             Print this help\n"
        "    --version          Print the version\n"
        "Examples:\n"
        "    quorvel -f IMG -x -o DIR --names=auto --preserve\n"
        "        Extract every file into DIR with its real name, mode, owner and times\n"
        "    quorvel -f IMG --files --names=auto\n"
        "        List every file with its full path and its real name\n";
    const std::string version = "quorvel 0.1.1\n";
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"--help"}, help},
        {{"--help", "--bogus", "-f", at("missing.iso")}, help},
        {{"-l", "-f", image(), "--help", "-x"}, help},
        {{"--version"}, version},
        {{"--version", "--help"}, version},
        {{"--help", "--version"}, help},
        {{"-h", "--help"}, kUsage},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = run(args);
        EXPECT_EQ(expected, r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(untouched(), tree());
    }
}

TEST_F(Cli, ALongOptionWithoutTheValueItTakesEndsTheRun) {
    const std::string boot = "The option --boot-images needs a directory: --boot-images=DIR, at most 254 characters";
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"-f", image(), "--boot-images"}, boot},
        {{"-f", image(), "--boot-images="}, boot},
        {{"-f", image(), "--boot-images=" + std::string(255, 'd')}, boot},
        {{"--help=yes"}, "The option --help needs no value"},
        {{"--version="}, "The option --version needs no value"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        expectFailure(run(args), message);
    }
}

// An unknown long option names the nearest one and --help; a long one is cut
// so that the hint still fits.
TEST_F(Cli, AnUnknownLongOptionNamesTheNearestOneAndHelp) {
    const std::string hint = "; quorvel --help lists every option";
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"--helpme"}, "Unknown option --helpme\nThe nearest option is --help" + hint},
        {{"--preserv"}, "Unknown option --preserv\nThe nearest option is --preserve" + hint},
        {{"-f", image(), "--jsno"}, "Unknown option --jsno\nThe nearest option is --json" + hint},
        {{"--include-pattern=*.txt"}, "Unknown option --include-pattern\nThe nearest option is --include" + hint},
        {{"--to_stdout"}, "Unknown option --to_stdout\nThe nearest option is --to-stdout" + hint},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        expectFailure(run(args), message);
    }
    const RunResult r = run({"--" + std::string(300, 'x')});
    EXPECT_EQ(1, r.status);
    const std::vector<std::string> lines = isotest::splitLines(r.err);
    ASSERT_EQ(2u, lines.size()) << r.err;
    EXPECT_EQ("Unknown option --" + std::string(118, 'x') + "...", lines[0]);
    EXPECT_EQ(0u, lines[1].find("The nearest option is --")) << lines[1];
    EXPECT_NE(std::string::npos, lines[1].find(hint)) << lines[1];
}

}  // namespace
