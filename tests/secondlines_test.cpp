// The messages that end a run with a first line of their own ("error",
// "onzin", "Cannot read the image", "Unknown option ...") and a second line
// that says what is wrong, where, and what to try: the first line stays as
// it always was, the second follows it on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isobuilder.h"
#include "testsupport.h"

namespace {

using isotest::Image;
using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;
using isotest::kBlockSize;

struct Case {
    const char* what;
    std::vector<std::string> args;  // "IMG" stands for the case's image, "DIR" for a directory
    bool onStdin;                   // the image (or the directory) on standard input
    std::string firstLine;
    std::string secondLine;
};

// A conforming image with one file, changed at `offset` to `bytes`.
Image imageWith(uint64_t offset, const std::string& bytes) {
    Image image = isotest::buildImage({{"A.TXT;1", "alpha\n", 0}}).image;
    if (!bytes.empty())
        image.put(offset, bytes);
    return image;
}

TEST(SecondLines, EachRunEndingMessageSaysWhatIsWrongAndWhatToTry) {
    const std::string advice = ": a damaged image or no ISO 9660 one (file(1) tells what the file holds)";
    const uint64_t primary = uint64_t(16) * kBlockSize;
    struct Row {
        Case c;
        uint64_t offset;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {{"a file structure version of 3", {"-f", "IMG", "-d"}, false, "error",
          "The primary volume descriptor at block 16 holds 3 in byte 881, its file structure version, where 1 "
          "belongs" + advice},
         primary + 881, std::string(1, '\3')},
        {{"the reserved byte set, from a pipe", {"-s", "-l"}, true, "error",
          "The primary volume descriptor at block 16 holds 255 in byte 882, which is reserved, where 0 belongs" +
              advice},
         primary + 882, std::string(1, '\xff')},
        {{"a directory named with -f", {"-f", "DIR", "-l"}, false, "Cannot read the image", "DIR: Is a directory"},
         0, ""},
        {{"a directory on standard input", {"-s", "-l"}, true, "Cannot read the image",
          "standard input: Is a directory"},
         0, ""},
        {{"an option misspelt", {"-f", "IMG", "--name=auto", "-l"}, false, "Unknown option --name",
          "The nearest option is --names; quorvel --help lists every option"},
         0, ""},
    };
    for (const Row& row : rows) {
        const Case& c = row.c;
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string image = tmp.path("image.iso");
        imageWith(row.offset, row.bytes).writeTo(image);
        const std::string dir = tmp.path("dir");
        isotest::writeFile(dir + "/keep", "");
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "IMG" ? image : a == "DIR" ? dir : a);
        const bool directoryCase = std::string(c.what).find("directory") != std::string::npos;
        const RunResult r = isotest::runTool(
            args, c.onStdin ? StdinSource::file(directoryCase ? dir : image) : StdinSource{});
        std::string second = c.secondLine;
        if (second.compare(0, 3, "DIR") == 0)
            second = dir + second.substr(3);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(c.firstLine + "\n" + second + "\n", r.err);
    }
}

}  // namespace
