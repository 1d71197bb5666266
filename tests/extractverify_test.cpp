// -x --verify: one run that extracts as -x does and checks as --verify does.
// Its standard output is -x's lines then --verify's, its messages -x's then
// --verify's, its files -x's, from a file and from a pipe, on one thread and
// on several; on images that xorriso makes with -md5 on and with an
// md5sum.txt, one of them with a byte of a file changed, a crafted one and
// one of UDF alone.
// From a pipe the check reads what the extraction's stream takes, so lines
// equal to --verify's (every file's digest, the tags that cover every block
// of the session) show that no byte went past it. A failure that ends the
// extraction ends the check too, and nothing waits for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"
#include "udfbuilder.h"

namespace {

using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;
using Args = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;

using isotest::deterministicBytes;

const std::string BIG = deterministicBytes(3 << 20, 7);

// Lists at the root and in a directory; a file larger than the pipes that
// the data goes through, which the threads are handed whole; small files
// that are made a batch at a time.
void writeTree(const std::string& root) {
    isotest::writeFile(root + "/a.txt", "hello\n");
    isotest::writeFile(root + "/sub/big.bin", BIG);
    isotest::writeFile(root + "/sub/empty", "");
    for (int i = 0; i < 12; ++i)
        isotest::writeFile(root + "/docs/note" + std::to_string(i) + ".txt", deterministicBytes(3000 + i, uint32_t(i)));
    const std::string lists = "cd '" + root + "' && md5sum ./a.txt sub/big.bin sub/empty docs/* > md5sum.txt && " +
                              "cd sub && sha256sum -b big.bin empty > SHA256SUMS";
    RunResult r = isotest::runCommand({"/bin/sh", "-c", lists});
    if (r.status != 0)
        throw std::runtime_error("md5sum or sha256sum failed: " + r.err);
}

// Changes one byte of the big file's data in the image.
std::string changeOneByteOfTheBigFile(const std::string& from, const std::string& to) {
    std::string bytes = isotest::readFile(from);
    size_t at = bytes.find(BIG.substr(0, 4096));
    if (at == std::string::npos)
        return "the big file's data is not in " + from;
    bytes[at + 1000000] ^= 0x20;
    isotest::writeFile(to, bytes);
    return "";
}

// The images every case reads: xorriso's with MD5 tags, the same with one
// byte changed, and xorriso -as mkisofs's with the lists alone.
isotest::SharedDir sharedImages() {
    return isotest::sharedDirectory("-x --verify: xorriso -md5 on, a changed copy, xorriso -as mkisofs -R",
                                    [](const std::string& dir) {
                                        writeTree(dir + "/tree");
                                        RunResult md5 = isotest::runCommand({"xorriso", "-md5", "on", "-outdev",
                                                                             dir + "/md5.iso", "-map", dir + "/tree",
                                                                             "/", "-commit"});
                                        if (md5.status != 0)
                                            return "xorriso failed: " + md5.err;
                                        std::string changed = changeOneByteOfTheBigFile(dir + "/md5.iso",
                                                                                        dir + "/changed.iso");
                                        if (!changed.empty())
                                            return changed;
                                        return isotest::makeXorrisoImage(dir + "/tree", dir + "/sums.iso", {"-R"});
                                    });
}

// A run from the image's file or through a pipe, with `out` as the
// directory to extract into where the arguments extract.
RunResult runOn(const std::string& iso, bool pipe, Args args, int timeoutSeconds = 60) {
    Args all = pipe ? Args{"-s"} : Args{"-f", iso};
    all.insert(all.end(), args.begin(), args.end());
    return isotest::runTool(all, pipe ? StdinSource::pipe(iso) : StdinSource{}, "", timeoutSeconds);
}

// What -x alone and --verify alone give, and what -x --verify gives, in the
// same way (file or pipe, threads); the files of both extractions.
struct Runs {
    RunResult extract, verify, both;
    Tree extracted, extractedWithCheck;
};

Runs runEveryWay(const std::string& iso, bool pipe, const Args& options) {
    TempDir out;
    Runs runs;
    Args extract = {"-x", "-o", out.path("x")};
    extract.insert(extract.end(), options.begin(), options.end());
    runs.extract = runOn(iso, pipe, extract);
    Args verify = {"--verify"};
    verify.insert(verify.end(), options.begin(), options.end());
    runs.verify = runOn(iso, pipe, verify);
    Args both = {"-x", "--verify", "-o", out.path("both")};
    both.insert(both.end(), options.begin(), options.end());
    runs.both = runOn(iso, pipe, both);
    runs.extracted = isotest::readTree(out.path("x"));
    runs.extractedWithCheck = isotest::readTree(out.path("both"));
    return runs;
}

void expectExtractionThenCheck(const Runs& runs) {
    EXPECT_FALSE(runs.both.timedOut);
    EXPECT_EQ(runs.extract.out + runs.verify.out, runs.both.out);
    EXPECT_EQ(runs.extract.err + runs.verify.err, runs.both.err);
    EXPECT_EQ(runs.extract.status != 0 || runs.verify.status != 0 ? 1 : 0, runs.both.status) << runs.both.err;
    EXPECT_TRUE(runs.extracted == runs.extractedWithCheck) << "the files differ from those of -x alone";
    EXPECT_FALSE(runs.extracted.empty());
}

struct Way {
    const char* image;
    bool pipe;
    const char* jobs;
};

void PrintTo(const Way& way, std::ostream* os) {
    *os << way.image << (way.pipe ? " from a pipe " : " from a file ") << way.jobs;
}

class ExtractVerify : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        REQUIRE_TOOL("xorriso");
        shared_ = sharedImages();
        ASSERT_EQ("", shared_.failure);
    }
    std::string image(const char* name) const { return shared_.path + "/" + name; }
    isotest::SharedDir shared_;
};

TEST_P(ExtractVerify, GivesTheFilesOfExtractionAndThenTheLinesOfTheCheck) {
    const Way& way = GetParam();
    Runs runs = runEveryWay(image(way.image), way.pipe, {"--names=rockridge", way.jobs});
    expectExtractionThenCheck(runs);
    const bool changed = std::string(way.image) == "changed.iso";
    const bool tags = std::string(way.image) != "sums.iso";
    EXPECT_EQ(changed ? 1 : 0, runs.both.status) << runs.both.out << runs.both.err;
    const std::string summary = changed ? "17 files read (0 not whole), 15 checksums OK, 2 FAILED, 0 not in the image, "
                                          "0 list lines unusable, 3 tags OK, 1 tags FAILED\n"
                                        : std::string("17 files read (0 not whole), 17 checksums OK, 0 FAILED, 0 not in "
                                                      "the image, 0 list lines unusable, ") +
                                              (tags ? "4" : "0") + " tags OK, 0 tags FAILED\n";
    ASSERT_GE(runs.both.out.size(), summary.size());
    EXPECT_EQ(summary, runs.both.out.substr(runs.both.out.size() - summary.size()));
    if (changed) {
        EXPECT_NE(std::string::npos,
                  runs.both.out.find("/sub/big.bin: FAILED (its MD5 is not the one on line 2 of /md5sum.txt)\n"))
            << runs.both.out;
        // The file is written as the image holds it, the changed byte too.
        ASSERT_EQ(BIG.size(), runs.extractedWithCheck["sub/big.bin"].size());
        EXPECT_FALSE(BIG == runs.extractedWithCheck["sub/big.bin"]);
    } else {
        EXPECT_TRUE(BIG == runs.extractedWithCheck["sub/big.bin"]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ExtractVerify,
    ::testing::Values(Way{"md5.iso", false, "--jobs=1"}, Way{"md5.iso", false, "--jobs=4"},
                      Way{"md5.iso", true, "--jobs=1"}, Way{"md5.iso", true, "--jobs=4"},
                      Way{"sums.iso", false, "--jobs=1"}, Way{"sums.iso", false, "--jobs=4"},
                      Way{"sums.iso", true, "--jobs=1"}, Way{"sums.iso", true, "--jobs=4"},
                      Way{"changed.iso", false, "--jobs=1"}, Way{"changed.iso", false, "--jobs=4"},
                      Way{"changed.iso", true, "--jobs=1"}, Way{"changed.iso", true, "--jobs=4"}),
    [](const ::testing::TestParamInfo<Way>& i) {
        return isotest::testNameOf((std::string(i.param.image) + (i.param.pipe ? " pipe " : " file ") +
                                    i.param.jobs).c_str());
    });

TEST_F(ExtractVerify, NarrowedByPatternsAsBothAre) {
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
        Runs runs = runEveryWay(image("md5.iso"), pipe, {"--names=rockridge", "--include=sub"});
        expectExtractionThenCheck(runs);
        EXPECT_EQ(0, runs.both.status) << runs.both.err;
        EXPECT_EQ(0u, runs.extractedWithCheck.count("a.txt"));
    }
}

// The run ends at once, from a file and from a pipe, and the check with it.
TEST_F(ExtractVerify, AnOutputDirectoryThatCannotBeMadeEndsTheRunAndTheCheck) {
    TempDir tmp;
    isotest::writeFile(tmp.path("plain"), "");
    for (bool pipe : {false, true})
        for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
            SCOPED_TRACE(std::string(pipe ? "from a pipe " : "from a file ") + jobs);
            RunResult r = runOn(image("md5.iso"), pipe,
                                {"-x", "--verify", "--names=rockridge", jobs, "-o", tmp.path("plain/out")}, 20);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(1, r.status);
            EXPECT_EQ("", r.out);
            EXPECT_EQ("Cannot create directory\n" + tmp.path("plain/out") +
                          ": Not a directory\nThe check was not finished: a failure ended the run first\n",
                      r.err);
        }
}

// From a pipe an image cut inside a file's data ends the extraction there,
// with the pipe of the check full: the check ends too, and -x's lines and
// messages stand as they are.
TEST_F(ExtractVerify, AnImageCutShortFromAPipeEndsTheCheckWithTheExtraction) {
    TempDir tmp;
    std::string bytes = isotest::readFile(image("md5.iso"));
    size_t at = bytes.find(BIG.substr(0, 4096));
    ASSERT_NE(std::string::npos, at);
    isotest::writeFile(tmp.path("cut.iso"), bytes.substr(0, at + BIG.size() / 2));
    for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
        SCOPED_TRACE(jobs);
        RunResult extract = runOn(tmp.path("cut.iso"), true, {"-x", "--names=rockridge", jobs, "-o", tmp.path("x")});
        RunResult both = runOn(tmp.path("cut.iso"), true,
                               {"-x", "--verify", "--names=rockridge", jobs, "-o", tmp.path("both")}, 20);
        EXPECT_FALSE(both.timedOut);
        EXPECT_EQ(1, extract.status);
        EXPECT_EQ(1, both.status);
        EXPECT_EQ(extract.out, both.out);
        EXPECT_EQ(extract.err + "The check was not finished: a failure ended the run first\n", both.err);
        EXPECT_TRUE(isotest::readTree(tmp.path("x")) == isotest::readTree(tmp.path("both")));
    }
}

TEST_F(ExtractVerify, IsRefusedWithWhatWritesToStandardOutputToo) {
    TempDir cwd;
    const struct {
        const char* option;
        const char* message;
    } cases[] = {
        {"--to-stdout", "The options --verify and --to-stdout both write to standard output: give only one of them\n"},
        {"--json", "The option --json with -x and --verify is not taken: give --json with --verify alone\n"},
    };
    for (const auto& c : cases) {
        RunResult r = isotest::runTool({"-f", image("md5.iso"), "-x", "--verify", c.option}, {}, cwd.path());
        EXPECT_EQ(1, r.status) << c.option;
        EXPECT_EQ("", r.out) << c.option;
        EXPECT_EQ(c.message, r.err);
    }
    EXPECT_TRUE(isotest::readTree(cwd.path()).empty());
}

// Files whose data lies past the volume's end (the file goes on past it)
// or overlaps another's: -x names them as it does, and the check fails
// them as it does.
TEST(ExtractVerifyCrafted, RefusedDataIsNamedByBoth) {
    TempDir tmp;
    const std::string large = deterministicBytes(400000, 3);
    isotest::BuiltImage built = isotest::buildImage(
        {{"Z.TXT;1", "first\n"}, {"B.TXT;1", "second\n"}, {"C.TXT;1", "third\n"}, {"D.BIN;1", large}});
    isotest::putBoth32(built.image.bytes(), built.layout.recordOffset["B.TXT;1"] + 10, isotest::kBlockSize + 10);
    const uint64_t volume = uint64_t(built.layout.volumeSpaceSize) * isotest::kBlockSize;
    const uint64_t z = uint64_t(built.layout.fileLba["Z.TXT;1"]) * isotest::kBlockSize;
    isotest::putBoth32(built.image.bytes(), built.layout.recordOffset["Z.TXT;1"] + 10, uint32_t(volume - z + 100));
    built.image.resize(volume + 8 * isotest::kBlockSize);
    built.image.writeTo(tmp.path("crafted.iso"));
    for (bool pipe : {false, true})
        for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
            SCOPED_TRACE(std::string(pipe ? "from a pipe " : "from a file ") + jobs);
            Runs runs = runEveryWay(tmp.path("crafted.iso"), pipe, {jobs});
            expectExtractionThenCheck(runs);
            EXPECT_EQ(1, runs.both.status);
            EXPECT_NE(std::string::npos, runs.both.out.find("/Z.TXT: FAILED (its data lies past the end of the volume)\n"))
                << runs.both.out;
            EXPECT_NE(std::string::npos, runs.both.out.find("/C.TXT: FAILED (its data overlaps that of /B.TXT)\n"))
                << runs.both.out;
            EXPECT_TRUE(large == runs.extractedWithCheck["D.BIN"]);
        }
}

// An image of UDF alone has no volume size: from a pipe the check is given
// the input up to its end.
TEST(ExtractVerifyUdf, AnImageOfUdfAloneIsCheckedToTheInputsEnd) {
    TempDir tmp;
    isotest::writeFile(tmp.path("udf.img"), udftest::UdfImage().image);
    for (bool pipe : {false, true})
        for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
            SCOPED_TRACE(std::string(pipe ? "from a pipe " : "from a file ") + jobs);
            Runs runs = runEveryWay(tmp.path("udf.img"), pipe, {"--names=udf", jobs});
            expectExtractionThenCheck(runs);
            EXPECT_EQ(0, runs.both.status) << runs.both.err;
            EXPECT_NE(std::string::npos, runs.both.out.find("\n2 files read (0 not whole), ")) << runs.both.out;
            EXPECT_TRUE(udftest::UdfImage::fileData() == runs.extractedWithCheck["file.txt"]);
        }
}

}  // namespace
