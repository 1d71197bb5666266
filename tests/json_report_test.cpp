// The --json document: valid JSON whatever bytes an image holds, its keys as
// the manual page lists them, its facts held against isoinfo and against the
// text reports of the same image (real images from xorriso and genisoimage,
// Debian's own bootable images, crafted and hostile ones), the El Torito
// catalog read from a file and from a pipe, how it goes with the other
// switches, and a memory that does not grow with the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "isobuilder.h"
#include "testsupport.h"
#include "udfbuilder.h"

namespace {

using isotest::BuiltImage;
using isotest::RunResult;
using isotest::StdinSource;
using isotest::TempDir;

// Runs the tool with --json on an image and turns the document into a flat map from dotted key to
// value, on which the tests check single facts. A run's output goes through cleanFacts and
// factsOf, where a Python script parses it strictly; at, textAt, numberAt and countAt then read
// the map. Expected values come from isoinfo, from the tool's own text reports or from the bytes a
// test placed itself. Real images are made by outside programs, while crafted ones are built in
// memory, patched at known offsets and saved before the run.
const char* const PYTHON = "/usr/bin/python3";

// A macro and not a function, so that SKIP_FOR_MISSING expands inside the body of the calling test
// or SetUp. The do/while makes it a single statement that takes a semicolon.
#define REQUIRE_PYTHON()                                                   \
    do {                                                                   \
        if (access(PYTHON, X_OK) != 0)                                     \
            SKIP_FOR_MISSING(PYTHON << " is not installed");              \
    } while (0)

// Reads a document strictly (valid UTF-8, no control byte raw in a text, no
// key twice in an object) and prints every value on a line of its own:
// "a.b.0.c=" then n for a number, true/false, null, s:HEX for a text (its
// bytes recovered the surrogateescape way), {k1,k2} for an object's keys in
// order and [N] for an array of N values.
const char* const FLATTEN = R"(import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)):
        sys.exit("a key twice in one object: %r" % keys)
    return dict(items)
def walk(prefix, v, out):
    dot = prefix + "." if prefix else ""
    if isinstance(v, dict):
        out.append(prefix + "={" + ",".join(v) + "}")
        for k, x in v.items():
            walk(dot + k, x, out)
    elif isinstance(v, list):
        out.append(prefix + "=[%d]" % len(v))
        for i, x in enumerate(v):
            walk(dot + str(i), x, out)
    elif v is None:
        out.append(prefix + "=null")
    elif isinstance(v, bool):
        out.append(prefix + "=" + ("true" if v else "false"))
    elif isinstance(v, int):
        out.append(prefix + "=%d" % v)
    elif isinstance(v, str):
        out.append(prefix + "=s:" + v.encode("utf-8", "surrogateescape").hex())
    else:
        sys.exit("not a value of the document: %r at %s" % (v, prefix))
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.loads(f.read(), object_pairs_hook=pairs)
out = []
walk("", doc, out)
print("\n".join(out))
)";

// Every value of a document by its dotted key.
using Facts = std::map<std::string, std::string>;

// Two digits make one byte, so "6869" gives "hi". The loop condition needs a full pair, which
// means a lone last digit is dropped and an empty text gives an empty string.
std::string hexDecoded(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The facts of a document; a document that is not one line of valid JSON
// fails the test and gives none.
Facts factsOf(const std::string& document) {
    Facts facts;
    // The first line end must also be the last byte. A line end left raw inside a text, or a
    // second document after the first, moves the first one forward and fails here.
    EXPECT_TRUE(!document.empty() && document.back() == '\n' && document.find('\n') == document.size() - 1)
        << "the document is one line, ended by a line end";
    TempDir tmp;
    isotest::writeFile(tmp.path("doc.json"), document);
    // The script gets the document as a file path in sys.argv[1] and ends with a non-zero status
    // on invalid UTF-8, invalid JSON, a key given twice or a number with a fraction. The failure
    // message shows the script's error and the first 2000 bytes of the document.
    RunResult r = isotest::runCommand({PYTHON, "-c", FLATTEN, tmp.path("doc.json")});
    EXPECT_EQ(0, r.status) << r.err << document.substr(0, 2000);
    if (r.status != 0)
        return facts;
    for (const std::string& line : isotest::splitLines(r.out)) {
        // The first '=' ends the key. Text values arrive as hex, so neither a '=' nor a line end
        // in a name can upset this split. The document itself has an empty prefix and is found
        // under the key "".
        size_t eq = line.find('=');
        facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

// A missing key gives a text that names it instead of an empty string, so a comparison fails with
// a readable message and is not mistaken for an empty value.
std::string at(const Facts& f, const std::string& key) {
    auto it = f.find(key);
    return it == f.end() ? "(no " + key + ")" : it->second;
}

// A text value's bytes.
std::string textAt(const Facts& f, const std::string& key) {
    // A null, a number or a missing key comes back as a bracketed message, which then differs from
    // the text a test expects. An empty JSON text is "s:" and gives an empty string.
    std::string v = at(f, key);
    if (v.compare(0, 2, "s:") != 0)
        return "(not a text: " + key + "=" + v + ")";
    return hexDecoded(v.substr(2));
}

// Only decimal digits pass, so null, a text and a negative number are reported. The failure does
// not end the test; UINT64_MAX is returned as a value no field is expected to hold.
uint64_t numberAt(const Facts& f, const std::string& key) {
    std::string v = at(f, key);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) {
        ADD_FAILURE() << key << " is not a number: " << v;
        return UINT64_MAX;
    }
    return std::stoull(v);
}

// The script prints an array of three as "[3]", and stoul reads the digits up to the closing
// bracket. An object or null is reported and counts as 0, so loops over it do nothing.
size_t countAt(const Facts& f, const std::string& key) {
    std::string v = at(f, key);
    if (v.size() < 3 || v.front() != '[' || v.back() != ']') {
        ADD_FAILURE() << key << " is not an array: " << v;
        return 0;
    }
    return std::stoul(v.substr(1));
}

// key("records", 4, "size") gives "records.4.size". With an empty name the result ends in a dot
// and serves as a prefix for several fields of one record.
std::string key(const std::string& prefix, size_t i, const std::string& name) {
    return prefix + "." + std::to_string(i) + "." + name;
}

RunResult json(const std::string& iso, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-f", iso, "--json"};
    args.insert(args.end(), more.begin(), more.end());
    return isotest::runTool(args);
}

// The image arrives through a pipe, where the tool cannot seek. Tests compare this run with the
// one from a file to show that the order of reading leaves no trace in the document.
RunResult jsonFromPipe(const std::string& iso, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-s", "--json"};
    args.insert(args.end(), more.begin(), more.end());
    return isotest::runTool(args, StdinSource::pipe(iso));
}

// The facts of a run that must succeed without a word on standard error.
Facts cleanFacts(const RunResult& r) {
    // Both checks go on after a failure, so a run with a warning still has its document parsed and
    // later differences are reported as well.
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    return factsOf(r.out);
}

// The index of the first record of `records` whose `field` is the text `value`.
size_t findRecord(const Facts& f, const std::string& records, const std::string& field, const std::string& value) {
    // The array's length bounds the search, and the first match wins. Without a match the test is
    // marked as failed and index 0 returned, so the caller goes on with record 0 and its further
    // failures are consequences of this one.
    size_t n = countAt(f, records);
    for (size_t i = 0; i < n; ++i)
        if (textAt(f, key(records, i, field)) == value)
            return i;
    ADD_FAILURE() << "no record in " << records << " has " << field << " " << value;
    return 0;
}

// isoinfo shows Joliet names in ISO 8859-1.
std::string utf8FromLatin1(const std::string& text) {
    std::string utf8;
    for (char c : text) {
        // A Latin-1 byte is its own code point, so from 0x80 on two bytes are enough. For 0xFC,
        // the top two bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x3C = 0xBC, which is
        // the UTF-8 of U+00FC.
        uint8_t byte = uint8_t(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += char(0xC0 | (byte >> 6));
            utf8 += char(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// ISO 9660 records a directory itself as the single byte 0 and its parent as the single byte 1.
// The explicit length is needed because a literal "\0" would make an empty string.
bool isDotName(const std::string& name) { return name == std::string(1, '\0') || name == "\x01"; }

// What `isoinfo -d` prints.
std::string isoinfoReport(const std::string& iso) {
    RunResult r = isotest::runCommand({"isoinfo", "-d", "-i", iso});
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
}

// Its "key: value" lines.
std::map<std::string, std::string> fieldsOf(const std::string& report) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : isotest::splitLines(report)) {
        // The first colon splits the line, so a value may hold further colons. Lines without one
        // are skipped, a label with nothing after it maps to an empty string, and a label that
        // comes twice keeps its last value.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t value = line.find_first_not_of(' ', colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// ---------------------------------------------------------------- real images

const time_t KNOWN_TIME = 1614834367;  // 2021-03-04T05:06:07Z
const time_t BEFORE_1970 = -1;         // 1969-12-31T23:59:59Z

// Access and modification time get the same value. AT_SYMLINK_NOFOLLOW makes the call act on a
// link itself and not on its target. The ASSERT leaves only this helper, so the caller goes on
// after a failure.
void setTime(const std::string& path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

// Files of every kind the name spaces show: nested directories, an empty
// file, a symbolic link, modes with setuid and sticky bits, a name beyond
// ASCII, times before and after 1970, and two boot images.
void makeTree(const std::string& root) {
    isotest::writeFile(root + "/a.txt", "hello\n");
    isotest::writeFile(root + "/empty", "");
    isotest::writeFile(root + "/dir/sub/b", "x");
    isotest::writeFile(root + "/gr\xc3\xbc\xc3\x9f" "e.txt", "unicode\n");
    isotest::writeFile(root + "/suid", "s");
    isotest::writeFile(root + "/old", "o");
    // The sizes matter later: the EFI image's 8192 bytes are 16 sectors of 512, the count its
    // catalog entry must state. The BIOS image gets 4 from the maker's switches instead of from
    // its length.
    isotest::writeFile(root + "/boot/bios.img", std::string(4096, 'b'));
    isotest::writeFile(root + "/boot/efi.img", std::string(8192, 'e'));
    // mkdir applies the umask to its mode, so the exact bits, the sticky one among them, are set
    // by chmod afterwards. The same holds for the files, whose modes the Rock Ridge test compares
    // bit for bit.
    ASSERT_EQ(0, mkdir((root + "/sticky").c_str(), 0755));
    ASSERT_EQ(0, chmod((root + "/sticky").c_str(), 01777));
    ASSERT_EQ(0, chmod((root + "/suid").c_str(), 04755));
    ASSERT_EQ(0, chmod((root + "/a.txt").c_str(), 0640));
    ASSERT_EQ(0, chmod((root + "/old").c_str(), 0644));
    ASSERT_EQ(0, chmod((root + "/dir/sub").c_str(), 0755));
    ASSERT_EQ(0, symlink("a.txt", (root + "/link").c_str()));
    // Times are set after the contents are written, because a write would replace the modification
    // time. The chmod calls above do not touch it.
    setTime(root + "/a.txt", KNOWN_TIME);
    setTime(root + "/old", BEFORE_1970);
}

// One way to make the image and what it is expected to hold. The three flags must agree with the
// switches in args: they decide whether a test compares values or expects null.
struct Maker {
    const char* name;
    const char* tool;
    std::vector<std::string> args;
    bool rockRidge;
    bool joliet;
    bool boot;
};

// GoogleTest finds this overload by its name and prints the maker's name in messages in place of
// the struct's bytes.
void PrintTo(const Maker& m, std::ostream* os) { *os << m.name; }

// The switch -eltorito-alt-boot ends the first catalog entry and begins the second. Only the first
// states a load size, 4 sectors; the second leaves it to the maker, which then counts the whole
// image. The paths are relative to the root of the tree.
const std::vector<std::string> BOOT_ARGS = {"-b",  "boot/bios.img",  "-no-emul-boot", "-boot-load-size", "4",
                                            "-eltorito-alt-boot", "-e", "boot/efi.img", "-no-emul-boot"};

// The list is taken by value, so appending changes the copy and the caller's switches stay as they
// are.
std::vector<std::string> withBoot(std::vector<std::string> args) {
    args.insert(args.end(), BOOT_ARGS.begin(), BOOT_ARGS.end());
    return args;
}

class RealImageJson : public ::testing::TestWithParam<Maker> {
protected:
    // Each maker's image, with the tree it was made from, is made once for all cases.
    void SetUp() override {
        REQUIRE_PYTHON();
        const Maker& m = GetParam();
        REQUIRE_TOOL(m.tool);
        REQUIRE_TOOL("isoinfo");
        // The shared directory holds image.iso beside the tree it was made from. A maker that
        // failed leaves its message in failure, which ends the case before the tool is run.
        const isotest::SharedDir shared =
            isotest::sharedMakerImage(m.tool, m.args, makeTree);
        ASSERT_EQ("", shared.failure);
        iso_ = shared.path + "/image.iso";
        const RunResult r = json(iso_);
        // The raw text is kept beside the parsed facts because the pipe test compares bytes, and
        // the flat map no longer shows how the document was written.
        document_ = r.out;
        facts = cleanFacts(r);
    }

    // The number of the record in "records" whose Rock Ridge, else ISO, path is `path`.
    size_t recordAt(const std::string& rockRidgePath, const std::string& isoPath) {
        // Only one of the two paths is used, so a test that runs solely on Rock Ridge images may
        // pass an empty ISO path.
        return GetParam().rockRidge ? findRecord(facts, "records", "rock_ridge_path", rockRidgePath)
                                    : findRecord(facts, "records", "path", isoPath);
    }

    std::string iso_;
    std::string document_;
    Facts facts;
};

TEST_P(RealImageJson, JsonToolReadsTheSameDocumentFromAFileAndAPipe) {
    TempDir tmp;
    isotest::writeFile(tmp.path("document.json"), document_);
    // A second reader, independent of the strict script in this file, has to accept the document
    // too. The pipe's document is compared byte for byte, so key order and number format count as
    // well.
    RunResult tool = isotest::runCommand({PYTHON, "-m", "json.tool"}, StdinSource::file(tmp.path("document.json")));
    EXPECT_EQ(0, tool.status) << tool.err;
    RunResult piped = jsonFromPipe(iso_);
    EXPECT_EQ(0, piped.status) << piped.err;
    EXPECT_EQ(document_, piped.out);
    EXPECT_EQ("1", at(facts, "format"));
}

TEST_P(RealImageJson, DescriptorsAgreeWithIsoinfo) {
    const std::string report = isoinfoReport(iso_);
    // The map is not const because operator[] adds an empty entry for a label isoinfo did not
    // print. The comparison then fails, unless the document's value is empty too.
    std::map<std::string, std::string> info = fieldsOf(report);
    const std::string pvd = "volume_descriptors.0";
    EXPECT_EQ("primary", textAt(facts, pvd + ".type_name"));
    EXPECT_EQ("CD001", textAt(facts, pvd + ".identifier"));
    EXPECT_EQ(info["System id"], textAt(facts, pvd + ".system_identifier"));
    EXPECT_EQ(info["Volume id"], textAt(facts, pvd + ".volume_identifier"));
    EXPECT_EQ(info["Application id"], textAt(facts, pvd + ".application_identifier"));
    EXPECT_EQ(info["Data preparer id"], textAt(facts, pvd + ".data_preparer_identifier"));
    EXPECT_EQ(info["Volume size is"], at(facts, pvd + ".volume_space_size"));
    EXPECT_EQ(info["Logical block size is"], at(facts, pvd + ".logical_block_size"));
    EXPECT_EQ(info["Volume set size is"], at(facts, pvd + ".volume_set_size"));
    EXPECT_EQ(info["Volume set sequence number is"], at(facts, pvd + ".volume_sequence_number"));
    EXPECT_EQ("1", at(facts, pvd + ".file_structure_version"));

    // The text report prints the same numbers.
    RunResult text = isotest::runTool({"-f", iso_, "-d"});
    ASSERT_EQ(0, text.status) << text.err;
    // Each label is searched with a line end before it and after the number, so that a value of 12
    // is not found inside 123. The labels' padding is part of the text report's format and has to
    // change together with it.
    for (const auto& [label, name] : std::vector<std::pair<std::string, std::string>>{
             {"Path Table Size:     ", "path_table_size"},
             {"L-Path:              ", "type_l_path_table"},
             {"M-Path:              ", "type_m_path_table"},
             {"LBA:                 ", "root_directory_record.block"},
             {"Data length:         ", "root_directory_record.size"}})
        EXPECT_NE(std::string::npos, text.out.find("\n" + label + at(facts, pvd + "." + name) + "\n")) << name;

    size_t n = countAt(facts, "volume_descriptors");
    ASSERT_GE(n, 2u);
    EXPECT_EQ("terminator", textAt(facts, key("volume_descriptors", n - 1, "type_name")));
    // The descriptors stand in consecutive blocks from 16 on, so array index and block differ by
    // 16. The lookups of the Joliet descriptor and the boot record below count on it.
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(std::to_string(16 + i), at(facts, key("volume_descriptors", i, "block")));

    if (GetParam().joliet) {
        // A descriptor in block 18, for example, is element 2. The facts found there are compared
        // with the separate joliet object, so the two places cannot disagree.
        size_t svd = numberAt(facts, "joliet.descriptor_block") - 16;
        const std::string s = "volume_descriptors." + std::to_string(svd);
        EXPECT_EQ("supplementary", textAt(facts, s + ".type_name"));
        EXPECT_EQ("true", at(facts, s + ".joliet"));
        EXPECT_EQ("%/E", textAt(facts, s + ".escape_sequences"));
        EXPECT_NE(std::string::npos, report.find("\nJoliet with UCS level 3 found\n"));
        EXPECT_EQ("3", at(facts, s + ".joliet_level"));
        EXPECT_EQ("3", at(facts, "joliet.level"));
        // The UCS-2 identifiers come out as UTF-8, the same as the primary's.
        EXPECT_EQ(info["Volume id"], textAt(facts, s + ".volume_identifier"));
    } else {
        EXPECT_EQ("null", at(facts, "joliet"));
    }
}

// `quorvel -p` prints the same records, sorted by block; the numbers are in hexadecimal.
TEST_P(RealImageJson, PathTableAgreesWithTheTextReport) {
    RunResult text = isotest::runTool({"-f", iso_, "-p"});
    ASSERT_EQ(0, text.status) << text.err;
    std::set<std::string> listed, documented;
    std::vector<std::string> lines = isotest::splitLines(text.out);
    // The first line is the report's heading and is left out, as are blank lines.
    for (size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty())
            listed.insert(lines[i]);
    size_t n = countAt(facts, "path_table");
    ASSERT_GE(n, 4u);
    for (size_t i = 0; i < n; ++i) {
        // Each record is written the way the report prints it: record 2 with parent 1 at block 23
        // becomes "   2:    1 17 " and the name. A width holds for the next output only and is set
        // again for the parent; std::hex would stay on, which is why a new stream is made for each
        // record.
        std::ostringstream line;
        line.width(4);
        line << numberAt(facts, key("path_table", i, "number")) << ":";
        line.width(5);
        line << numberAt(facts, key("path_table", i, "parent")) << " " << std::hex
             << numberAt(facts, key("path_table", i, "block")) << " " << textAt(facts, key("path_table", i, "name"));
        documented.insert(line.str());
        EXPECT_EQ(i + 1, numberAt(facts, key("path_table", i, "number"))) << "in record number order";
    }
    // Sets are compared because the report is sorted by block and the document by record number.
    // The document's own order is checked in the loop, where element i must have number i + 1.
    EXPECT_EQ(listed, documented);
}

// `quorvel -l` lists the same records in the same order: identifier, size,
// block and directory block.
TEST_P(RealImageJson, RecordsAgreeWithTheListing) {
    RunResult text = isotest::runTool({"-f", iso_, "-l"});
    ASSERT_EQ(0, text.status) << text.err;
    std::vector<std::string> listed, documented;
    for (const std::string& line : isotest::splitLines(text.out)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        // The listing's last three columns are size, block and directory block, so they are
        // counted from the end. A line with fewer than four words is no record and is passed over.
        if (words.size() >= 4)
            listed.push_back(words[0] + " " + words[words.size() - 3] + " " + words[words.size() - 2] + " " +
                             words.back());
    }
    size_t n = countAt(facts, "records");
    for (size_t i = 0; i < n; ++i) {
        std::string name = textAt(facts, key("records", i, "identifier"));
        // The files of the tree are small and lie in one extent each, so a single section must
        // repeat the record's own block.
        EXPECT_EQ("[1]", at(facts, key("records", i, "sections")));
        EXPECT_EQ(at(facts, key("records", i, "block")), at(facts, key("records", i, "sections.0.block")));
        // The listing shows both one-byte identifiers as "..", so they are given that text here.
        // Vectors are compared, which makes the order of the records part of the check.
        documented.push_back((isDotName(name) ? ".." : name) + " " + at(facts, key("records", i, "size")) + " " +
                             at(facts, key("records", i, "block")) + " " + at(facts, key("records", i, "directory")));
    }
    EXPECT_EQ(listed, documented);
}

// The paths of every name space, without the "." and ".." records, as
// isoinfo lists the tree with plain, Rock Ridge and Joliet names.
TEST_P(RealImageJson, PathsOfEveryNameSpaceAgreeWithIsoinfo) {
    // One name space: how isoinfo is asked for it, which array and key of the document hold it,
    // and whether the maker's image has it.
    struct Space {
        std::vector<std::string> isoinfoArgs;
        std::string records;
        std::string pathKey;
        bool present;
    };
    for (const Space& space : {Space{{}, "records", "path", true},
                               Space{{"-R"}, "records", "rock_ridge_path", GetParam().rockRidge},
                               Space{{"-J"}, "joliet.records", "path", GetParam().joliet}}) {
        SCOPED_TRACE(space.records + " " + space.pathKey);
        // Without Rock Ridge the records still exist, and each must give null for the Rock Ridge
        // path. Without Joliet there is no array to look into, so that case goes straight to the
        // next name space.
        if (!space.present && space.records == "records") {
            for (size_t i = 0, n = countAt(facts, space.records); i < n; ++i)
                EXPECT_EQ("null", at(facts, key(space.records, i, space.pathKey)));
        }
        if (!space.present)
            continue;
        // Multisets ignore the order of the two listings but still count entries, so a path that
        // the document gave twice would be noticed.
        std::multiset<std::string> expected, documented;
        for (const isotest::IsoinfoEntry& e : isotest::isoinfoListing(iso_, space.isoinfoArgs)) {
            if (e.name == "." || e.name == "..")
                continue;
            std::string name = e.name;
            // isoinfo prints plain names with their version and the document's paths have none:
            // "A.TXT;1" loses its last two characters. The test looks for a semicolon in the last
            // place but one, so it fits versions of one digit.
            if (space.isoinfoArgs.empty() && name.size() > 2 && name[name.size() - 2] == ';')
                name.resize(name.size() - 2);
            // For a symbolic link isoinfo adds " -> " and the target to the name, and the
            // document's path must end before that.
            if (space.pathKey == "rock_ridge_path" && name.find(" -> ") != std::string::npos)
                name.resize(name.find(" -> "));
            std::string path = e.dirPath + name;
            if (space.records != "records")
                path = utf8FromLatin1(path);
            expected.insert(path + " " + std::to_string(e.size) + " " + std::to_string(e.lba));
        }
        for (size_t i = 0, n = countAt(facts, space.records); i < n; ++i) {
            // Records call their name "identifier" in the primary tree and "name" in the Joliet
            // one. It is needed here only to leave out the self and parent entries, as was done
            // for isoinfo's.
            const std::string r = space.records + "." + std::to_string(i);
            std::string name = textAt(facts, r + (space.records == "records" ? ".identifier" : ".name"));
            if (isDotName(name))
                continue;
            documented.insert(textAt(facts, r + "." + space.pathKey) + " " + at(facts, r + ".size") + " " +
                              at(facts, r + ".block"));
        }
        EXPECT_EQ(expected, documented);
    }
}

TEST_P(RealImageJson, RockRidgeGivesModesLinksAndTimes) {
    // A plain image must say so twice: false for the whole document and null in the record itself.
    if (!GetParam().rockRidge) {
        EXPECT_EQ("false", at(facts, "rock_ridge"));
        EXPECT_EQ("null", at(facts, key("records", 0, "rock_ridge")));
        return;
    }
    EXPECT_EQ("true", at(facts, "rock_ridge"));
    // One file of the tree with the attributes makeTree gave it. The mode appears as text and as a
    // number, which have to describe the same bits.
    struct Expected {
        const char* path;
        const char* modeText;
        uint64_t mode;
        const char* modified;  // nullptr: not checked
    };
    // Mode numbers are octal and include the file type: 0100640 is a regular file (0100000) with
    // 0640, 041777 a directory (040000) with the sticky bit and 0777. The time of "/old" is one
    // second before 1970, so it comes out right only if the date is computed with its sign.
    for (const Expected& e : {Expected{"/a.txt", "-rw-r-----", 0100640, "2021-03-04T05:06:07+00:00"},
                              Expected{"/old", "-rw-r--r--", 0100644, "1969-12-31T23:59:59+00:00"},
                              Expected{"/suid", "-rwsr-xr-x", 0104755, nullptr},
                              Expected{"/sticky", "drwxrwxrwt", 041777, nullptr},
                              Expected{"/dir/sub", "drwxr-xr-x", 040755, nullptr},
                              Expected{"/link", "lrwxrwxrwx", 0120777, nullptr}}) {
        SCOPED_TRACE(e.path);
        const std::string r = "records." + std::to_string(recordAt(e.path, ""));
        EXPECT_EQ(e.modeText, textAt(facts, r + ".rock_ridge.mode_text"));
        EXPECT_EQ(e.mode, numberAt(facts, r + ".rock_ridge.mode"));
        // The tree was written by this process, and the -R switch keeps the owner, so the recorded
        // user is the one that runs the test.
        EXPECT_EQ(std::to_string(getuid()), at(facts, r + ".rock_ridge.uid"));
        if (e.modified != nullptr) {
            EXPECT_EQ(e.modified, textAt(facts, r + ".rock_ridge.modified"));
        }
    }
    const std::string link = "records." + std::to_string(recordAt("/link", ""));
    EXPECT_EQ("a.txt", textAt(facts, link + ".rock_ridge.symlink_target"));
    EXPECT_EQ("null", at(facts, link + ".rock_ridge.relocation"));
    const std::string file = "records." + std::to_string(recordAt("/a.txt", ""));
    EXPECT_EQ("null", at(facts, file + ".rock_ridge.symlink_target"));
    EXPECT_EQ("a.txt", textAt(facts, file + ".rock_ridge_name"));
    EXPECT_EQ("2021-03-04T05:06:07+00:00", textAt(facts, file + ".recording_date"));
}

// Each catalog entry names the block of its boot image's file, as isoinfo
// finds the catalog.
TEST_P(RealImageJson, ElToritoCatalogNamesTheBootImages) {
    if (!GetParam().boot) {
        EXPECT_EQ("null", at(facts, "el_torito"));
        return;
    }
    // The block given in the el_torito object leads back to the boot record among the descriptors,
    // whose catalog pointer must be the same number.
    const std::string bootRecord =
        "volume_descriptors." + std::to_string(numberAt(facts, "el_torito.boot_record_block") - 16);
    EXPECT_EQ("boot_record", textAt(facts, bootRecord + ".type_name"));
    EXPECT_EQ("EL TORITO SPECIFICATION", textAt(facts, bootRecord + ".boot_system_identifier"));
    EXPECT_EQ(at(facts, "el_torito.catalog_block"), at(facts, bootRecord + ".boot_catalog_block"));
    EXPECT_NE(std::string::npos,
              isoinfoReport(iso_).find("boot catalog is in sector " + at(facts, "el_torito.catalog_block")));
    EXPECT_EQ("null", at(facts, "el_torito.catalog_unreadable"));
    EXPECT_EQ("true", at(facts, "el_torito.catalog.valid"));
    EXPECT_EQ("true", at(facts, "el_torito.catalog.validation.checksum_right"));
    EXPECT_EQ("x86", textAt(facts, "el_torito.catalog.validation.platform_name"));
    EXPECT_EQ("false", at(facts, "el_torito.catalog.truncated"));
    ASSERT_EQ(2u, countAt(facts, "el_torito.catalog.entries"));
    // What one catalog entry must say. The numbers are texts because they are compared with the
    // flattened form of the document.
    struct Entry {
        const char* image;
        const char* platform;
        const char* platformNumber;
        const char* section;
        const char* sectors;
    };
    // The default entry belongs to no section and counts as section 0; the EFI entry stands in the
    // first section after it. Platform 239 is 0xEF. Its 16 sectors are the image's 8192 bytes
    // divided by 512, while the 4 come from -boot-load-size.
    const Entry entries[] = {{"/boot/bios.img", "x86", "0", "0", "4"}, {"/boot/efi.img", "EFI", "239", "1", "16"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(entries[i].image);
        // The upper-case path is the plain ISO form, which recordAt would need on an image without
        // Rock Ridge. The file's block is looked up in the records, so the entry is checked
        // against the directory tree and not against a fixed number.
        std::string upper = entries[i].image;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        const std::string e = "el_torito.catalog.entries." + std::to_string(i);
        EXPECT_EQ(at(facts, "records." + std::to_string(recordAt(entries[i].image, upper)) + ".block"),
                  at(facts, e + ".block"));
        // The index counts from 1 while the array counts from 0.
        EXPECT_EQ(std::to_string(i + 1), at(facts, e + ".index"));
        EXPECT_EQ(entries[i].section, at(facts, e + ".section"));
        EXPECT_EQ(entries[i].platform, textAt(facts, e + ".platform_name"));
        EXPECT_EQ(entries[i].platformNumber, at(facts, e + ".platform"));
        EXPECT_EQ("true", at(facts, e + ".bootable"));
        EXPECT_EQ("0", at(facts, e + ".emulation"));
        EXPECT_EQ("none", textAt(facts, e + ".emulation_name"));
        EXPECT_EQ(entries[i].sectors, at(facts, e + ".sector_count"));
    }
}

// The first two makers cover the same features from different programs; the plain one takes the
// branches that expect null. The names become part of the test names, so they consist of letters
// only.
INSTANTIATE_TEST_SUITE_P(
    Makers, RealImageJson,
    ::testing::Values(Maker{"XorrisoRockRidgeJolietBoot", "xorriso", withBoot({"-R", "-J"}), true, true, true},
                      Maker{"GenisoimageRockRidgeJolietBoot", "genisoimage", withBoot({"-R", "-J"}), true, true, true},
                      Maker{"GenisoimagePlain", "genisoimage", {}, false, false, false}),
    [](const ::testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Debian's images

// The bootable images Debian's packages ship, where they are installed.
class PackagedImageJson : public ::testing::TestWithParam<const char*> {};

TEST_P(PackagedImageJson, IsValidTheSameFromAPipeAndAgreesWithIsoinfo) {
    REQUIRE_PYTHON();
    REQUIRE_TOOL("isoinfo");
    std::string package = GetParam();
    RunResult listing = isotest::runCommand({"dpkg", "-L", package});
    std::vector<std::string> images;
    // dpkg -L prints the package's files one to a line. Those that end in ".iso" and can be read
    // are kept, and a package without such a file skips the case and does not fail it.
    for (const std::string& line : isotest::splitLines(listing.out))
        if (line.size() > 4 && line.compare(line.size() - 4, 4, ".iso") == 0 && access(line.c_str(), R_OK) == 0)
            images.push_back(line);
    if (listing.status != 0 || images.empty())
        SKIP_FOR_MISSING("the " << package << " package with its .iso is not installed");
    for (const std::string& iso : images) {
        SCOPED_TRACE(iso);
        RunResult fromFile = json(iso);
        Facts facts = cleanFacts(fromFile);
        EXPECT_EQ(fromFile.out, jsonFromPipe(iso).out);
        std::map<std::string, std::string> info = fieldsOf(isoinfoReport(iso));
        EXPECT_EQ(info["Volume id"], textAt(facts, "volume_descriptors.0.volume_identifier"));
        EXPECT_EQ(info["Volume size is"], at(facts, "volume_descriptors.0.volume_space_size"));
        EXPECT_EQ("true", at(facts, "el_torito.catalog.valid"));
        EXPECT_GE(countAt(facts, "el_torito.catalog.entries"), 1u);
        RunResult text = isotest::runTool({"-f", iso, "-l"});
        // The listing has one line per record, so its lines that are not blank must be as many as
        // the document's records.
        size_t lines = 0;
        for (const std::string& line : isotest::splitLines(text.out))
            lines += line.empty() ? 0 : 1;
        EXPECT_EQ(lines, countAt(facts, "records"));
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, PackagedImageJson, ::testing::Values("grub-rescue-pc", "memtest86+", "ipxe"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "grub-rescue-pc" becomes "grubrescuepc" and "memtest86+"
                             // loses its plus sign. The cast keeps isalnum from getting a negative
                             // value.
                             std::string name = info.param;
                             name.erase(std::remove_if(name.begin(), name.end(),
                                                       [](char c) { return !isalnum(uint8_t(c)); }),
                                        name.end());
                             return name;
                         });

// ---------------------------------------------------------------- crafted images

class CraftedJson : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PYTHON(); }

    // The default name is used again by later calls, which replace the earlier image. A test that
    // saves several in a row has to finish with one before it saves the next, or give names.
    std::string save(const isotest::Image& image, const std::string& name = "image.iso") {
        image.writeTo(tmp.path(name));
        return tmp.path(name);
    }

    TempDir tmp;
};

// Keys are what scripts rely on: each kind of object has exactly these, in
// this order, whatever the image.
TEST_F(CraftedJson, EveryObjectHasItsDocumentedKeys) {
    isotest::LayoutOptions options;
    std::string boot = isotest::rawDescriptor(0);
    isotest::putBytes(boot, 7, "EL TORITO SPECIFICATION");
    // The builder puts these after the primary descriptor, so type 0 becomes element 1, type 3
    // element 2, type 2 element 3 and type 9 element 4; the terminator is element 5. The keys
    // below are checked at these places.
    options.extraDescriptors = {boot, isotest::rawDescriptor(3), isotest::rawDescriptor(2), isotest::rawDescriptor(9)};
    BuiltImage built = isotest::buildImage({{"DIR/A.TXT;1", "a"}}, {}, options);
    Facts f = cleanFacts(json(save(built.image)));
    const std::string record =
        "{directory,identifier,version,path,rock_ridge_name,rock_ridge_path,block,size,sections,length,"
        "extended_attribute_length,recording_date,flags,flags_byte,file_unit_size,interleave_gap,"
        "volume_sequence_number,rock_ridge}";
    const std::string volume =
        "system_identifier,volume_identifier,volume_space_size,volume_set_size,volume_sequence_number,"
        "logical_block_size,path_table_size,type_l_path_table,optional_type_l_path_table,type_m_path_table,"
        "optional_type_m_path_table,root_directory_record,volume_set_identifier,publisher_identifier,"
        "data_preparer_identifier,application_identifier,copyright_file_identifier,abstract_file_identifier,"
        "bibliographic_file_identifier,creation_date,modification_date,expiration_date,effective_date,"
        "file_structure_version}";
    // The closing brace is missing on purpose: each kind of descriptor adds its own keys behind
    // this common start, and volume brings the brace along.
    const std::string head = "{block,type,type_name,identifier,version";
    // The strict script prints an object's keys in the order they were written, so a key that is
    // added, dropped or moved changes the text. In a plain image the keys joliet and udf are there
    // too, with null as their value where nothing is found.
    for (const auto& [k, keys] : std::vector<std::pair<std::string, std::string>>{
             {"", "{format,volume_descriptors,path_table,rock_ridge,records,joliet,el_torito,udf}"},
             {"volume_descriptors.0", head + "," + volume},
             {"volume_descriptors.0.root_directory_record",
              "{block,size,length,extended_attribute_length,recording_date,flags,flags_byte,file_unit_size,"
              "interleave_gap,volume_sequence_number,identifier}"},
             {"volume_descriptors.1", head + ",boot_system_identifier,boot_identifier,boot_catalog_block}"},
             {"volume_descriptors.2",
              head + ",system_identifier,volume_partition_identifier,volume_partition_location,"
                     "volume_partition_size}"},
             {"volume_descriptors.3", head + ",volume_flags,escape_sequences,joliet,joliet_level," + volume},
             {"volume_descriptors.4", head + "}"},
             {"volume_descriptors.5", head + "}"},
             {"path_table.0", "{number,parent,block,name}"},
             {"records.0", record},
             {"records.0.flags", "{hidden,directory,associated,extended_attributes,permissions,multi_extent}"},
             {"records.0.sections.0", "{block,size}"},
             {"el_torito", "{boot_record_block,catalog_block,catalog,catalog_unreadable}"},
         })
        EXPECT_EQ(keys, at(f, k)) << k;
    // Type 9 is not one that has a name, so the number is kept and only the common keys are given.
    // The type 2 descriptor carries no escape sequence and is therefore supplementary without
    // being Joliet.
    EXPECT_EQ("unknown", textAt(f, "volume_descriptors.4.type_name"));
    EXPECT_EQ("9", at(f, "volume_descriptors.4.type"));
    EXPECT_EQ("false", at(f, "volume_descriptors.3.joliet"));
    EXPECT_EQ("null", at(f, "volume_descriptors.3.joliet_level"));
}

TEST_F(CraftedJson, RockRidgeAndJolietObjectsHaveTheirDocumentedKeys) {
    REQUIRE_TOOL("xorriso");
    isotest::writeFile(tmp.path("tree/a"), "a");
    // Element 0 of either tree is the root's own entry. A program that records Rock Ridge makes
    // the image, so the object appears there and is not null.
    ASSERT_EQ("", isotest::makeXorrisoImage(tmp.path("tree"), tmp.path("x.iso"), {"-R", "-J"}));
    Facts f = cleanFacts(json(tmp.path("x.iso")));
    EXPECT_EQ("{mode,mode_text,links,uid,gid,device,modified,modified_nanoseconds,accessed,accessed_nanoseconds,"
              "symlink_target,relocation,compression}",
              at(f, "records.0.rock_ridge"));
    EXPECT_EQ("{descriptor_block,level,path_table,records}", at(f, "joliet"));
    EXPECT_EQ("{directory,name,path,block,size,sections,length,extended_attribute_length,recording_date,flags,"
              "flags_byte,file_unit_size,interleave_gap,volume_sequence_number}",
              at(f, "joliet.records.0"));
}

// A UDF bridge image's document carries the UDF tree: every entry with its
// path, kind, attributes and extents, from a file and from a pipe alike.
TEST_F(CraftedJson, UdfEntriesHaveTheirDocumentedKeys) {
    REQUIRE_TOOL("genisoimage");
    isotest::writeFile(tmp.path("tree/sub/a.txt"), "udf data\n");
    const std::string iso = tmp.path("u.iso");
    // The command is run directly because -udf is the one feature wanted. The result is a bridge
    // image, with ISO 9660 and UDF structures over the same file data.
    const RunResult made = isotest::runCommand({"genisoimage", "-quiet", "-udf", "-o", iso, tmp.path("tree")});
    ASSERT_EQ(0, made.status) << made.err;
    Facts f = cleanFacts(json(iso));
    EXPECT_EQ("{entries}", at(f, "udf"));
    EXPECT_EQ("{path,type,size,mode,links,uid,gid,modified,modified_nanoseconds,accessed,accessed_nanoseconds,"
              "icb_block,symlink_target,extents}",
              at(f, "udf.entries.0"));
    EXPECT_EQ("/", textAt(f, "udf.entries.0.path"));
    // Entry 0 is the root, 1 the directory "/sub" and 2 the file in it. Its nine bytes are the
    // eight of "udf data" and the line end.
    EXPECT_EQ("/sub/a.txt", textAt(f, "udf.entries.2.path"));
    EXPECT_EQ("9", at(f, "udf.entries.2.size"));
    EXPECT_EQ("{offset,length,recorded}", at(f, "udf.entries.2.extents.0"));
    const RunResult piped = isotest::runTool({"-s", "--json"}, StdinSource::pipe(iso));
    EXPECT_EQ(0, piped.status) << piped.err;
    EXPECT_EQ(isotest::runTool({"-f", iso, "--json"}).out, piped.out);
}

// What the UDF entries say of each kind of file: devices by their UDF type,
// a type that is no kind of file as "other", the permission bits without
// the kind's, an unspecified owner and a zero time as null, a symbolic
// link's target, and a run that the image does not record at offset 0.
TEST_F(CraftedJson, UdfEntriesOfEveryKind) {
    using udftest::FileEntry;
    using udftest::fid;
    using udftest::name8;
    udftest::UdfImage u;
    // The third argument is the block of each entry's file entry, which ties these names to the
    // putEntry calls below. Flag 0x08 marks the parent entry, which has no name, and 0x02 a
    // directory.
    u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0, name8("file.txt"), 3, 2), fid(0x02, name8("sub"), 4, 2),
                       fid(0, name8("blk"), 6, 2), fid(0, name8("chr"), 7, 2), fid(0, name8("fifo"), 8, 2),
                       fid(0, name8("sock"), 9, 2), fid(0, name8("other"), 11, 2), fid(0, name8("link"), 12, 2)});
    FileEntry file;
    file.size = 9000;
    // The three runs add up to the size: 2048 + 2952 + 4000 = 9000. The middle one is marked as
    // not recorded, so it takes up part of the file without having a place in the image.
    file.ads = udftest::shortAd(2048, 20) + udftest::shortAd(2952, 0, 1) + udftest::shortAd(4000, 30);
    // All 32 bits set is UDF's way of saying that no owner is given, and twelve zero bytes are a
    // time that was not set. Both must come out as null and not as a number or a date.
    file.uid = 4294967295u;
    file.modified = std::string(12, '\0');
    u.putEntry(3, file);
    // Type and block are paired by position: 6 is a block device, 7 a character device, 9 a FIFO
    // and 10 a socket. Type 13 stands for none of the kinds the document names and is expected as
    // "other". The blocks follow the directory's entries above.
    const uint8_t types[] = {6, 7, 9, 10, 13};
    const uint32_t blocks[] = {6, 7, 8, 9, 11};
    for (size_t k = 0; k < 5; ++k) {
        FileEntry f;
        f.fileType = types[k];
        f.icbFlags = 0x1C0;  // set-user-ID, set-group-ID, sticky
        u.putEntry(blocks[k], f);
    }
    // Two path components: type 3 is the parent directory and has no name, and type 5 is a named
    // entry. The length 9 is the eight characters of "file.txt" and the byte that name8 puts
    // before them. Together they read "../file.txt".
    const std::string components = std::string("\x03\0\0\0", 4) + "\x05\x09" + std::string(2, '\0') + name8("file.txt");
    FileEntry link;
    link.fileType = 12;
    // Type 3 means that the data lies inside the file entry itself, so ads holds the target's
    // components directly and size is their length.
    link.adType = 3;
    link.ads = components;
    link.size = components.size();
    u.putEntry(12, link);
    isotest::writeFile(tmp.path("kinds.udf"), u.image);
    Facts f = cleanFacts(json(tmp.path("kinds.udf")));
    // Modes are decimal here: 493 is octal 0755, and 4077 is octal 07755, the same permissions
    // with the three bits from icbFlags. The kind of file is not part of the number.
    const struct {
        const char* path;
        const char* type;
        const char* mode;
    } kinds[] = {{"/file.txt", "file", "493"},       {"/sub", "directory", "493"}, {"/sub/inner", "file", "493"},
                 {"/blk", "block_device", "4077"},   {"/chr", "char_device", "4077"}, {"/fifo", "fifo", "4077"},
                 {"/sock", "socket", "4077"},        {"/other", "other", "4077"},     {"/link", "symlink", "493"}};
    // Ten entries are the root and the nine of the table, so table row i is entry i + 1.
    // "/sub/inner" comes right after its directory, before the root's next entry.
    ASSERT_EQ(10u, countAt(f, "udf.entries"));
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(kinds[i].path);
        EXPECT_EQ(kinds[i].path, textAt(f, key("udf.entries", i + 1, "path")));
        EXPECT_EQ(kinds[i].type, textAt(f, key("udf.entries", i + 1, "type")));
        EXPECT_EQ(kinds[i].mode, at(f, key("udf.entries", i + 1, "mode")));
    }
    EXPECT_EQ("null", at(f, "udf.entries.1.uid"));
    EXPECT_EQ("100", at(f, "udf.entries.1.gid"));
    EXPECT_EQ("null", at(f, "udf.entries.1.modified"));
    EXPECT_EQ("null", at(f, "udf.entries.1.accessed"));
    EXPECT_EQ("null", at(f, "udf.entries.1.symlink_target"));
    EXPECT_EQ("3", at(f, "udf.entries.1.icb_block"));
    EXPECT_EQ("[3]", at(f, "udf.entries.1.extents"));
    EXPECT_EQ(std::to_string(u.byteOf(20)), at(f, "udf.entries.1.extents.0.offset"));
    // The offset 0 stands for a run without a place in the image; the flag "recorded" tells it
    // from one that really starts there. The length is still given, since those bytes belong to
    // the file.
    EXPECT_EQ("0", at(f, "udf.entries.1.extents.1.offset"));
    EXPECT_EQ("2952", at(f, "udf.entries.1.extents.1.length"));
    EXPECT_EQ("false", at(f, "udf.entries.1.extents.1.recorded"));
    EXPECT_EQ("true", at(f, "udf.entries.1.extents.2.recorded"));
    EXPECT_EQ("1000", at(f, "udf.entries.4.uid"));
    EXPECT_NE("null", at(f, "udf.entries.4.accessed"));
    EXPECT_EQ("[0]", at(f, "udf.entries.4.extents"));
    EXPECT_EQ("../file.txt", textAt(f, "udf.entries.9.symlink_target"));
    EXPECT_EQ(std::to_string(components.size()), at(f, "udf.entries.9.size"));
}

// Whatever bytes an identifier holds, the document is valid JSON and gives
// them back exactly, up to a first zero byte, where the image model ends a
// name.
TEST_F(CraftedJson, HostileNamesComeBackExactly) {
    // The identifier goes into the image as it stands, and the document has to give the same bytes
    // back. Bytes that are no UTF-8 survive because the script reads lone surrogates back as the
    // bytes they stand for.
    struct Case {
        const char* what;
        std::string identifier;  // as recorded, with its version
        std::string expected;    // the identifier the document gives
    };
    const std::vector<Case> cases = {
        {"control bytes", "A\x01\x1b[31m\x7f;1", "A\x01\x1b[31m\x7f"},
        {"line ends", "L\nF\rT\t;1", "L\nF\rT\t"},
        {"quotes and backslashes", "Q\"U\\\\O\"';1", "Q\"U\\\\O\"'"},
        {"invalid UTF-8", "\xff\xfe\xc3(\xed\xa0\x80\xc0\xaf;1", "\xff\xfe\xc3(\xed\xa0\x80\xc0\xaf"},
        {"valid UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80;1", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a zero byte", std::string("N\0UL;1", 6), "N"},
        {"dots", "..;1", ".."},
        {"a JSON text", "\",\"path\":\"X;1", "\",\"path\":\"X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        isotest::LayoutOptions options;
        options.volume.volIdent = c.identifier;
        options.volume.pubIdent = c.identifier;
        // The directory's name holds a quote, a backslash, a control byte and an invalid byte, so
        // each case also has a difficult path in front of the name and a difficult path table
        // entry.
        BuiltImage built = isotest::buildImage({{"D\"\\\x01" + std::string("\xff", 1) + "/" + c.identifier, "x"}},
                                               {}, options);
        Facts f = cleanFacts(json(save(built.image)));
        size_t i = findRecord(f, "records", "identifier", c.expected);
        EXPECT_EQ("1", at(f, key("records", i, "version")));
        EXPECT_EQ("/D\"\\\x01\xff/" + c.expected, textAt(f, key("records", i, "path")));
        EXPECT_EQ("D\"\\\x01\xff", textAt(f, "path_table.1.name"));
        // Descriptor fields follow another rule than names: the text is kept with its version and
        // with a zero byte in its middle, and only the filling at the end is dropped. The volume
        // identifier field is 32 bytes long, hence the cut before the comparison.
        std::string padded = c.identifier.substr(0, 32);
        while (!padded.empty() && (padded.back() == ' ' || padded.back() == '\0'))
            padded.pop_back();
        EXPECT_EQ(padded, textAt(f, "volume_descriptors.0.volume_identifier"));
        EXPECT_EQ(padded, textAt(f, "volume_descriptors.0.publisher_identifier"));
    }
}

// A path table whose parent numbers lead nowhere or round in a cycle gives
// the records below those directories no path, and the document stays whole.
TEST_F(CraftedJson, BrokenPathTablesGiveNullPaths) {
    struct Case {
        const char* what;
        uint16_t parent;  // of the path table's second record, directory A
    };
    for (const Case& c : {Case{"a parent number no record has", 9}, Case{"a directory its own parent", 2}}) {
        SCOPED_TRACE(c.what);
        // F lies in the damaged directory itself and G one level further down, so G's path needs
        // A's record too. TOP lies in the root and shows that the damage stays where it is.
        BuiltImage built = isotest::buildImage({{"A/F.TXT;1", "f"}, {"A/B/G.TXT;1", "g"}, {"TOP.TXT;1", "t"}});
        // The root's record takes 10 bytes (head, identifier, pad); A's parent number follows its block.
        isotest::putLE16(built.image.bytes(), uint64_t(built.layout.pathTableLba) * isotest::kBlockSize + 10 + 6,
                         c.parent);
        Facts f = cleanFacts(json(save(built.image)));
        EXPECT_EQ(std::to_string(c.parent), at(f, "path_table.1.parent"));
        EXPECT_EQ("null", at(f, key("records", findRecord(f, "records", "identifier", "F.TXT"), "path")));
        EXPECT_EQ("null", at(f, key("records", findRecord(f, "records", "identifier", "G.TXT"), "path")));
        EXPECT_EQ("/TOP.TXT", textAt(f, key("records", findRecord(f, "records", "identifier", "TOP.TXT"), "path")));
        // A's own record lies in the root directory, so its path is built from the root's and does
        // not need the parent number that was changed.
        EXPECT_EQ("/A", textAt(f, key("records", findRecord(f, "records", "identifier", "A"), "path")));
    }
}

// Descriptor dates are RFC 3339 with their offset; unset ones (all '0') and
// ones that are no dates are null. Directory records' dates likewise. An
// offset out of range (-48 to +52 steps of 15 minutes) is GMT, as everywhere.
TEST_F(CraftedJson, DatesAreRfc3339WithTheirOffsetOrNull) {
    // The digits are year, month, day, hour, minute, second and hundredths, sixteen in all; the
    // zone is a signed byte in steps of 15 minutes.
    struct Case {
        const char* what;
        std::string digits;
        uint8_t zone;
        const char* expected;  // nullptr: null
    };
    // A zone of -22 is -330 minutes, or -05:30. The value 52 is +13:00 and still accepted, while
    // 53 would be +13:15 and falls back to GMT with the digits unchanged. The hundredths in "an
    // hour east" are left out of the result. The year 2100 is divisible by 100 but not by 400, so
    // its 29 February is no date.
    const Case cases[] = {
        {"GMT", "2013050412300000", 0, "2013-05-04T12:30:00+00:00"},
        {"an hour east", "2013050412300099", 4, "2013-05-04T12:30:00+01:00"},
        {"west, with minutes", "1999123123595900", uint8_t(-22), "1999-12-31T23:59:59-05:30"},
        {"a leap day", "2000022900000000", 0, "2000-02-29T00:00:00+00:00"},
        {"unset", "0000000000000000", 0, nullptr},
        {"not a leap year", "2100022900000000", 0, nullptr},
        {"not digits", "2013-05-04 12:30", 0, nullptr},
        {"zero bytes", std::string(16, '\0'), 0, nullptr},
        {"an offset beyond a day is GMT", "2013050412300000", 100, "2013-05-04T12:30:00+00:00"},
        {"the last offset east", "2013050412300000", 52, "2013-05-04T12:30:00+13:00"},
        {"one step beyond it is GMT", "2013050412300000", 53, "2013-05-04T12:30:00+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        isotest::LayoutOptions options;
        options.volume.creation = isotest::LongDate{c.digits, c.zone};
        options.volume.effective = isotest::LongDate{c.digits, c.zone};
        BuiltImage built = isotest::buildImage({{"A.TXT;1", "a"}}, {}, options);
        Facts f = cleanFacts(json(save(built.image)));
        // The same date stands in two fields, to show that they are treated alike, and the
        // expiration date is left unset, which must stay null beside them.
        for (const std::string k : {"creation_date", "effective_date"}) {
            if (c.expected == nullptr) {
                EXPECT_EQ("null", at(f, "volume_descriptors.0." + k));
            } else {
                EXPECT_EQ(c.expected, textAt(f, "volume_descriptors.0." + k));
            }
        }
        EXPECT_EQ("null", at(f, "volume_descriptors.0.expiration_date"));
    }
    struct RecordCase {
        const char* what;
        // The short form of directory records counts the year from 1900, so 113 is 2013, and ends
        // with the zone in quarters of an hour: 8 is +02:00.
        isotest::Date7 date;
        const char* expected;
    };
    // The lower border is tested from both sides: -48 steps are -12:00, and -49 is out of range
    // and read as GMT. A bad zone costs only the offset, while a month 13 makes the whole date
    // null.
    const RecordCase records[] = {
        {"east", {113, 5, 4, 12, 30, 7, 8}, "2013-05-04T12:30:07+02:00"},
        {"west", {99, 12, 31, 23, 59, 59, uint8_t(-20)}, "1999-12-31T23:59:59-05:00"},
        {"unset", {0, 0, 0, 0, 0, 0, 0}, nullptr},
        {"month 13", {113, 13, 4, 12, 30, 0, 0}, nullptr},
        {"genisoimage's -96 from 2037 on is GMT", {140, 6, 1, 12, 0, 0, uint8_t(-96)}, "2040-06-01T12:00:00+00:00"},
        {"the last offset west", {113, 5, 4, 12, 30, 7, uint8_t(-48)}, "2013-05-04T12:30:07-12:00"},
        {"one step beyond it is GMT", {113, 5, 4, 12, 30, 7, uint8_t(-49)}, "2013-05-04T12:30:07+00:00"},
    };
    for (const RecordCase& c : records) {
        SCOPED_TRACE(c.what);
        isotest::LayoutOptions options;
        options.recordDate = c.date;
        BuiltImage built = isotest::buildImage({{"A.TXT;1", "a"}}, {}, options);
        Facts f = cleanFacts(json(save(built.image)));
        const std::string k = key("records", findRecord(f, "records", "identifier", "A.TXT"), "recording_date");
        if (c.expected == nullptr) {
            EXPECT_EQ("null", at(f, k));
        } else {
            EXPECT_EQ(c.expected, textAt(f, k));
        }
    }
}

// genisoimage gives dates from 2037 on the offset -96: the record's date and
// the Rock Ridge time of one file are the same date at GMT, in the document
// and in the detailed listing of either name space.
TEST(JsonReportDates, AnOffsetOutOfRangeIsGmtInEveryField) {
    REQUIRE_PYTHON();
    REQUIRE_TOOL("genisoimage");
    TempDir tmp;
    isotest::writeFile(tmp.path("src/late.txt"), "late\n");
    // The value lies beyond 2147483647, the largest a signed 32-bit time can hold, as well as in
    // the years for which genisoimage writes the odd zone.
    const struct timespec times[2] = {{2222222222, 0}, {2222222222, 0}};  // 2040-06-02T03:57:02Z
    ASSERT_EQ(0, utimensat(AT_FDCWD, tmp.path("src/late.txt").c_str(), times, 0));
    ASSERT_EQ("", isotest::makeGenisoImage(tmp.path("src"), tmp.path("g.iso"), {"-R"}));
    const RunResult r = isotest::runTool({"-f", tmp.path("g.iso"), "--json"});
    ASSERT_EQ(0, r.status) << r.err;
    const Facts f = factsOf(r.out);
    // The empty name leaves "records.N." as a prefix, to which the two fields are added. They come
    // from different places in the record, yet must give the same moment.
    const std::string record = key("records", findRecord(f, "records", "identifier", "LATE.TXT"), "");
    EXPECT_EQ("2040-06-02T03:57:02+00:00", textAt(f, record + "recording_date"));
    EXPECT_EQ("2040-06-02T03:57:02+00:00", textAt(f, record + "rock_ridge.modified"));
    // The slash in the searched text is the start of the path, so the time must stand directly
    // before it in the line.
    for (const char* names : {"--names=iso", "--names=rockridge"}) {
        const RunResult listed = isotest::runTool({"-f", tmp.path("g.iso"), "--files", "-v", names});
        EXPECT_NE(std::string::npos, listed.out.find(" 2040-06-02 03:57 /")) << names << "\n" << listed.out;
    }
}

// The sections of a file in several extents make one record with each
// section's block and size, and the sizes' sum.
TEST_F(CraftedJson, AMultiExtentFileIsOneRecordWithItsSections) {
    // The builder finds files by name and so needs three different ones. The versions serve that
    // purpose only and are overwritten once the image is laid out.
    const std::vector<std::string> keys = {"BIG.BIN;1", "BIG.BIN;2", "BIG.BIN;3"};
    BuiltImage built = isotest::buildImage({{"AFTER.TXT;1", "after"},
                                            {keys[0], std::string(2048, '1'), 0x80},
                                            {keys[1], std::string(4096, '2'), 0x80},
                                            {keys[2], std::string(1000, '3'), 0},
                                            {"ZED.TXT;1", "zed"}});
    // In a directory record the identifier begins at byte 33. With the same name in all three
    // records and flag 0x80, which says that another extent follows, on the first two, they become
    // one file.
    for (const std::string& k : keys)
        built.image.put(built.layout.recordOffset.at(k) + 33, "BIG.BIN;1");
    Facts f = cleanFacts(json(save(built.image)));
    EXPECT_EQ("[5]", at(f, "records")) << "., .., AFTER.TXT, BIG.BIN and ZED.TXT";
    const std::string r = "records." + std::to_string(findRecord(f, "records", "identifier", "BIG.BIN"));
    // The size is 2048 + 4096 + 1000 = 7144. The flags are those of the first record, where 0x80
    // is set and gives 128; the last section's record does not have it.
    EXPECT_EQ("7144", at(f, r + ".size"));
    EXPECT_EQ("true", at(f, r + ".flags.multi_extent"));
    EXPECT_EQ("128", at(f, r + ".flags_byte"));
    ASSERT_EQ("[3]", at(f, r + ".sections"));
    const uint32_t sizes[] = {2048, 4096, 1000};
    for (size_t i = 0; i < 3; ++i) {
        const std::string section = r + ".sections." + std::to_string(i);
        // Each section's block is the place where the builder put that part, looked up by the name
        // used while building.
        EXPECT_EQ(std::to_string(built.layout.fileLba.at(keys[i])), at(f, section + ".block"));
        EXPECT_EQ(std::to_string(sizes[i]), at(f, section + ".size"));
    }
    EXPECT_EQ(at(f, r + ".sections.0.block"), at(f, r + ".block"));
    // The record after the last section must be a file of its own again and not be taken as a
    // fourth section.
    EXPECT_EQ("/ZED.TXT", textAt(f, key("records", findRecord(f, "records", "identifier", "ZED.TXT"), "path")));
}

// ---------------------------------------------------------------- El Torito, crafted

std::string le16Bytes(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
// The low half goes first and each half puts its low byte first, so 30 becomes 1E 00 00 00.
std::string le32Bytes(uint32_t v) { return le16Bytes(uint16_t(v & 0xFFFF)) + le16Bytes(uint16_t(v >> 16)); }

// The first 32 bytes of a catalog: header number 1, an ID text from byte 4, the checksum at byte
// 28 and the key bytes 55 AA at the end. Platform byte 1 stays 0, which means x86.
std::string validationEntry() {
    std::string e(32, '\0');
    e[0] = 1;
    e.replace(4, 4, "ACME");
    e[30] = char(0x55);
    e[31] = char(0xAA);
    uint16_t sum = 0;
    // The checksum makes the sixteen little-endian words add up to 0 modulo 65536. Its own bytes
    // are still zero while the others are summed, so it has to be written last; a change to the
    // entry after that makes it wrong, which one of the tests uses.
    for (size_t i = 0; i < 32; i += 2)
        sum = uint16_t(sum + (uint8_t(e[i]) | (uint8_t(e[i + 1]) << 8)));
    e.replace(28, 2, le16Bytes(uint16_t(0x10000 - sum)));
    return e;
}

// The byte 0x88 marks the entry as bootable, byte 1 stays 0 for no emulation, the sector count is
// at byte 6 and the image's first block at byte 8.
std::string bootEntry(uint32_t block, uint16_t sectors) {
    std::string e(32, '\0');
    e[0] = char(0x88);
    e.replace(6, 2, le16Bytes(sectors));
    e.replace(8, 4, le32Bytes(block));
    return e;
}

// An image whose boot record names a catalog at block `catalogBlock`, which
// holds `catalog`; the volume grows to hold the catalog unless `volumeEnd`
// says where it ends. Files come before the catalog.
struct BootImage {
    // Keeps the layout together with the image, so a test can still look up file blocks and patch
    // bytes before it saves.
    BuiltImage built;
    uint32_t catalogBlock;
};

BootImage bootImage(const std::string& catalog, uint32_t blocksAfterFiles = 0, int64_t volumeEnd = -1) {
    isotest::LayoutOptions options;
    std::string record = isotest::rawDescriptor(0);
    isotest::putBytes(record, 7, "EL TORITO SPECIFICATION");
    // The extra descriptor directly follows the primary one, so the boot record lies in block 17,
    // which the catalog pointer's patch below relies on.
    options.extraDescriptors = {record};
    BootImage b{isotest::buildImage({{"A.TXT;1", std::string(3000, 'a')}, {"DIR/B.TXT;1", "b"}}, {}, options), 0};
    // The catalog goes behind the files, moved further back by blocksAfterFiles. Its block is
    // known only now that the layout exists, so the boot record is patched afterwards.
    b.catalogBlock = b.built.layout.volumeSpaceSize + blocksAfterFiles;
    std::string descriptor = b.built.image.block(17);
    // The pointer to the catalog is a little-endian number at byte 71 of the boot record.
    isotest::putLE32(descriptor, 71, b.catalogBlock);
    b.built.image.putBlock(17, descriptor);
    if (!catalog.empty())
        b.built.image.putBlock(b.catalogBlock, catalog);
    // The division rounds up: 64 bytes take one block and 3296 take two. An empty catalog takes
    // none, so nothing is written and the volume ends where the catalog would begin.
    uint32_t blocks = uint32_t((catalog.size() + isotest::kBlockSize - 1) / isotest::kBlockSize);
    uint32_t end = volumeEnd >= 0 ? uint32_t(volumeEnd) : b.catalogBlock + blocks;
    std::string pvd = b.built.image.block(16);
    // The volume's size is stored at byte 80 in both byte orders, which have to be changed
    // together.
    isotest::putBoth32(pvd, 80, end);
    b.built.image.putBlock(16, pvd);
    return b;
}

TEST_F(CraftedJson, ACatalogThatCannotBeReadIsNullWithItsReason) {
    std::string sound = validationEntry() + bootEntry(30, 4);
    struct Case {
        const char* what;
        BootImage image;
        const char* reason;
    };
    // The catalog is in the file here, but the volume is declared to end just before it. The
    // opposite case below declares one block more than the file holds. The two reasons must be
    // told apart, although neither gives a catalog.
    BootImage beyond = bootImage(sound);
    {
        std::string pvd = beyond.built.image.block(16);
        isotest::putBoth32(pvd, 80, beyond.catalogBlock);  // the volume ends where the catalog starts
        beyond.built.image.putBlock(16, pvd);
    }
    BootImage cut = bootImage("", 0, -1);
    {
        std::string pvd = cut.built.image.block(16);
        isotest::putBoth32(pvd, 80, cut.catalogBlock + 1);  // the volume holds it, the file does not
        cut.built.image.putBlock(16, pvd);
    }
    for (const Case& c : {Case{"beyond the volume", beyond, "the catalog's block lies beyond the end of the volume"},
                          Case{"beyond the image's end", cut, "the image ends before the catalog's block"}}) {
        SCOPED_TRACE(c.what);
        std::string iso = save(c.image.built.image);
        // On a pipe the end of the input is met only by reading, yet both ways must give the same
        // reason. Neither is an error of the run: cleanFacts expects status 0 and no message.
        for (bool pipe : {false, true}) {
            Facts f = cleanFacts(pipe ? jsonFromPipe(iso) : json(iso));
            EXPECT_EQ(std::to_string(c.image.catalogBlock), at(f, "el_torito.catalog_block"));
            EXPECT_EQ("null", at(f, "el_torito.catalog"));
            EXPECT_EQ(c.reason, textAt(f, "el_torito.catalog_unreadable"));
        }
    }
}

TEST_F(CraftedJson, ABrokenCatalogIsInvalidWithItsProblem) {
    std::string broken = validationEntry() + bootEntry(30, 4);
    // Without the header number 1 the first entry is no validation entry, so nothing after it is
    // trusted: the entry list is empty although a boot entry follows. The problem is a text whose
    // wording is left open.
    broken[0] = 0;
    Facts f = cleanFacts(json(save(bootImage(broken).built.image)));
    EXPECT_EQ("false", at(f, "el_torito.catalog.valid"));
    EXPECT_EQ("s:", at(f, "el_torito.catalog.problem").substr(0, 2));
    EXPECT_EQ("null", at(f, "el_torito.catalog.validation"));
    EXPECT_EQ("[0]", at(f, "el_torito.catalog.entries"));
    EXPECT_EQ("null", at(f, "el_torito.catalog_unreadable"));

    std::string wrongSum = validationEntry() + bootEntry(30, 4);
    // Changing a letter after the checksum was computed breaks only the sum. The catalog still
    // counts as valid, its entry is listed and the mismatch is given as a fact of its own.
    wrongSum[4] = 'X';
    f = cleanFacts(json(save(bootImage(wrongSum).built.image)));
    EXPECT_EQ("true", at(f, "el_torito.catalog.valid"));
    EXPECT_EQ("false", at(f, "el_torito.catalog.validation.checksum_right"));
    EXPECT_EQ("XCME", textAt(f, "el_torito.catalog.validation.id"));
    EXPECT_EQ("30", at(f, "el_torito.catalog.entries.0.block"));
}

// A section of 100 entries runs into the catalog's second block, which is
// read too.
TEST_F(CraftedJson, ACatalogOfSeveralBlocksIsReadWhole) {
    // A section header: 0x91 says that no further header follows, 0xEF is the EFI platform and the
    // number at byte 2 is the count of entries that come next.
    std::string header(32, '\0');
    header[0] = char(0x91);
    header[1] = char(0xEF);
    header.replace(2, 2, le16Bytes(100));
    // The validation entry, the default entry and the header take 96 bytes and the hundred entries
    // 3200, together 3296, so the catalog ends in its second block of 2048.
    std::string catalog = validationEntry() + bootEntry(40, 4) + header;
    for (uint32_t i = 0; i < 100; ++i)
        catalog += bootEntry(1000 + i, 1);
    ASSERT_GT(catalog.size(), isotest::kBlockSize);
    std::string iso = save(bootImage(catalog).built.image);
    for (bool pipe : {false, true}) {
        Facts f = cleanFacts(pipe ? jsonFromPipe(iso) : json(iso));
        // The default entry and the section's hundred make 101. Element 100 is therefore the last
        // of the section, made with i = 99, and has block 1099.
        ASSERT_EQ("[101]", at(f, "el_torito.catalog.entries"));
        EXPECT_EQ("false", at(f, "el_torito.catalog.truncated"));
        EXPECT_EQ("1099", at(f, "el_torito.catalog.entries.100.block"));
        EXPECT_EQ("1", at(f, "el_torito.catalog.entries.100.section"));
        EXPECT_EQ("EFI", textAt(f, "el_torito.catalog.entries.100.platform_name"));
    }
}

// On a pipe the catalog may lie beyond the files: it is read ahead, what
// lies between is kept, and the extraction that follows still finds the
// files. A catalog further ahead than --pipe-keep allows ends the run before
// the document starts.
TEST_F(CraftedJson, APipeReadsACatalogAheadAndStillExtracts) {
    // A gap of 2000 blocks is 4,096,000 bytes. It is more than the 1 MiB allowed in the second
    // run, and the first run, which sets no limit of its own, must be able to keep it.
    BootImage b = bootImage(validationEntry() + bootEntry(30, 4), 2000);
    std::string iso = save(b.built.image);
    RunResult r = isotest::runTool({"-s", "--json", "-x", "-o", tmp.path("out")}, StdinSource::pipe(iso));
    Facts f = cleanFacts(r);
    EXPECT_EQ("true", at(f, "el_torito.catalog.valid"));
    EXPECT_EQ("30", at(f, "el_torito.catalog.entries.0.block"));
    // These bytes passed through the pipe before the catalog was reached and cannot be read again,
    // so they are right only if they were kept.
    EXPECT_EQ(std::string(3000, 'a'), isotest::readFile(tmp.path("out/A.TXT")));
    EXPECT_EQ("b", isotest::readFile(tmp.path("out/DIR/B.TXT")));

    RunResult bounded = isotest::runTool({"-s", "--json", "--pipe-keep=1M"}, StdinSource::pipe(iso));
    // The limit appears in the message in bytes: 1M is 1,048,576.
    EXPECT_EQ(1, bounded.status);
    EXPECT_EQ("", bounded.out) << "no document is begun";
    EXPECT_NE(std::string::npos, bounded.err.find("1048576")) << bounded.err;
}

// ---------------------------------------------------------------- with the other switches

TEST_F(CraftedJson, TakesThePlaceOfTheTextReports) {
    BuiltImage built = isotest::buildImage({{"A.TXT;1", "a"}, {"DIR/B.TXT;1", "b"}});
    std::string iso = save(built.image);
    RunResult alone = json(iso);
    // The result is not used; the call checks that the document is valid before it serves as the
    // measure for the next run.
    cleanFacts(alone);
    // Each of these switches would print a report or alter one. With --json they must change
    // nothing, down to the last byte.
    RunResult all = json(iso, {"-d", "-p", "-l", "-v", "--files"});
    EXPECT_EQ(0, all.status) << all.err;
    EXPECT_EQ(alone.out, all.out);
}

// The document is all standard output holds: the extraction's path lines
// go nowhere, its files are written, and its messages still go to standard
// error.
TEST_F(CraftedJson, ExtractsAfterTheDocumentWithoutPathLines) {
    BuiltImage built = isotest::buildImage({{"A.TXT;1", "a"}, {"DIR/B.TXT;1", "b"}});
    std::string iso = save(built.image);
    RunResult alone = json(iso);
    RunResult extracting = json(iso, {"-x", "-o", tmp.path("out")});
    EXPECT_EQ(0, extracting.status) << extracting.err;
    EXPECT_EQ(alone.out, extracting.out);
    EXPECT_EQ("a", isotest::readFile(tmp.path("out/A.TXT")));
    EXPECT_EQ("b", isotest::readFile(tmp.path("out/DIR/B.TXT")));

    // Writing a file below A.TXT makes that name a directory, so the extraction cannot create its
    // file there. The run ends with status 1, but the document was already written and is still
    // whole.
    isotest::writeFile(tmp.path("blocked/A.TXT/x"), "a directory where a file goes");
    RunResult refused = json(iso, {"-x", "-o", tmp.path("blocked")});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ(alone.out, refused.out);
    EXPECT_NE("", refused.err);
}

// The boot images are written after the document, their lines dropped.
TEST_F(CraftedJson, WritesBootImagesAfterTheDocumentWithoutTheirLines) {
    // Block 0 is filled in for now, since the file's place is not known until the image is laid
    // out. The catalog is stretched to a full block because the written catalog.img is compared
    // with one.
    std::string catalog = validationEntry() + bootEntry(0, 4);
    catalog.resize(isotest::kBlockSize, '\0');
    BootImage b = bootImage(catalog);
    // The default entry names A.TXT's data.
    const uint64_t entryBlock = uint64_t(b.catalogBlock) * isotest::kBlockSize + 32 + 8;
    // The default entry is the second 32 bytes of the catalog, with its block number 8 bytes in.
    // The checksum covers the validation entry only and stays right after this change.
    isotest::putLE32(b.built.image.bytes(), entryBlock, b.built.layout.fileLba.at("A.TXT;1"));
    std::string iso = save(b.built.image);
    RunResult alone = json(iso);
    EXPECT_EQ(std::to_string(b.built.layout.fileLba.at("A.TXT;1")),
              at(cleanFacts(alone), "el_torito.catalog.entries.0.block"));
    RunResult writing = json(iso, {"--boot-images=" + tmp.path("boot")});
    EXPECT_EQ(0, writing.status) << writing.err;
    EXPECT_EQ(alone.out, writing.out);
    // The catalog is expected as the image holds it, one whole block with its zero filling.
    EXPECT_EQ(b.built.image.bytes().substr(uint64_t(b.catalogBlock) * isotest::kBlockSize, isotest::kBlockSize),
              isotest::readFile(tmp.path("boot/catalog.img")));
    // The comparison covers the file's 3000 bytes, more than the 2048 that the entry's 4 sectors
    // of 512 would give. What follows them in the written image is left unchecked.
    EXPECT_EQ(std::string(3000, 'a'), isotest::readFile(tmp.path("boot/boot-1-bios.img")).substr(0, 3000));
}

// File data after the document would make it no JSON document.
TEST_F(CraftedJson, RefusesToWriteFileDataToStandardOutput) {
    BuiltImage built = isotest::buildImage({{"A.TXT;1", "a"}});
    RunResult r = json(save(built.image), {"-x", "--to-stdout"});
    // The conflict is found before the first byte of output, so a script gets an empty output with
    // status 1 and not half a document.
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("The options --json and --to-stdout both write to standard output: give only one of them\n", r.err);
}

TEST_F(CraftedJson, TakesNoValue) {
    BuiltImage built = isotest::buildImage({{"A.TXT;1", "a"}});
    // The value is refused and not ignored, so "--json=no" could not be taken for a way to switch
    // the document off.
    RunResult r = json(save(built.image), {"--json=yes"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("The option --json needs no value\n", r.err);
}

// ---------------------------------------------------------------- memory

uint64_t maxResidentKiB(const std::string& iso, const std::string& switches) {
    // With bash -c the arguments after the script become $0, $1 and $2: the tool, the image and
    // the file for the measurement. GNU time writes the largest resident size in KiB (%M) to that
    // file, away from the tool's own streams. The switches are pasted into the script unquoted so
    // that they split into words, and must be plain text without shell characters.
    RunResult r = isotest::runCommand(
        {"bash", "-c", "/usr/bin/time -f %M -o \"$2\" \"$0\" -f \"$1\" " + switches + " >/dev/null", QUORVEL_BIN, iso,
         iso + ".rss"});
    EXPECT_EQ(0, r.status) << switches << ": " << r.err;
    return std::stoull(isotest::readFile(iso + ".rss"));
}

// 100,000 files with Rock Ridge: the document is tens of megabytes, and the
// run holds what the listing of the same tree holds, not the document.
TEST(JsonMemory, StaysCloseToTheListingsOnAHundredThousandFiles) {
    REQUIRE_TOOL("genisoimage");
    if (access("/usr/bin/time", X_OK) != 0)
        SKIP_FOR_MISSING("/usr/bin/time is not installed");
    TempDir tmp;
    ASSERT_EQ(0, mkdir(tmp.path("tree").c_str(), 0755));
    // A hundred directories of a thousand files each. The files stay empty, since what fills the
    // memory is the number of records and not the data.
    for (int d = 0; d < 100; ++d) {
        std::string dir = tmp.path("tree/d" + std::to_string(d));
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        for (int f = 0; f < 1000; ++f) {
            int fd = open((dir + "/file" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
    const std::string iso = tmp.path("big.iso");
    ASSERT_EQ("", isotest::makeGenisoImage(tmp.path("tree"), iso, {"-R"}));
    // The document goes through wc and only its length comes back, so the test itself does not
    // hold tens of megabytes either.
    RunResult r = isotest::runCommand(
        {"bash", "-c", "\"$0\" -f \"$1\" --json | wc -c", QUORVEL_BIN, iso});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_GT(std::stoull(r.out), uint64_t(50) << 20) << "the document of 100,000 records";
    // Both runs read the same tree with its Rock Ridge names, so the listing's memory is the
    // measure of what the records alone need.
    uint64_t listing = maxResidentKiB(iso, "-l --names=rockridge");
    uint64_t document = maxResidentKiB(iso, "--json");
    // The allowance is half as much again and 4 MiB: a listing of 20,000 KiB lets the document
    // take 34,096. The document is larger than 50 MiB, or 51,200 KiB, so keeping it whole would
    // add far more than that for a listing of this size.
    EXPECT_LE(document, listing * 3 / 2 + 4096) << "the listing took " << listing << " KiB";
}

// An image that mkudffs makes holds UDF and no ISO 9660 structures: the
// document gives the descriptors of its recognition sequence and its UDF
// tree; -d, -p and -l without --names=udf keep their "error" and say on a
// second line what the image holds and which options read it; --names=udf
// lists it. Revisions 1.02, 1.50 and 2.01, for a hard disk and a DVD.
TEST(JsonReportUdfOnly, MkudffsImagesInEveryReport) {
    REQUIRE_PYTHON();
    REQUIRE_TOOL("mkudffs");
    // The two lines are compared whole with standard error, so a change to the tool's wording has
    // to be made here as well.
    const std::string hint =
        "error\nThe image holds a UDF file system and no ISO 9660 one: --names=udf reads it (-l, --files, -x), and "
        "--json shows it\n";
    for (const char* media : {"hd", "dvd"})
        for (const char* revision : {"0x0102", "0x0150", "0x0201"}) {
            SCOPED_TRACE(std::string(media) + " " + revision);
            // Each combination of medium and revision gets a directory of its own, so mkudffs
            // always creates a new file. The 4000 at the end of the command is the number of
            // blocks to make.
            TempDir tmp;
            const std::string image = tmp.path("u.img");
            const RunResult made = isotest::runCommand({"mkudffs", std::string("--media-type=") + media,
                                                        std::string("--udfrev=") + revision, "--label=ONLY", image,
                                                        "4000"});
            ASSERT_EQ(0, made.status) << made.err;
            for (bool pipe : {false, true}) {
                SCOPED_TRACE(pipe ? "pipe" : "file");
                const RunResult r = pipe ? isotest::runTool({"-s", "--json"}, StdinSource::pipe(image))
                                         : isotest::runTool({"-f", image, "--json"});
                ASSERT_EQ(0, r.status) << r.err;
                EXPECT_EQ("", r.err);
                const Facts f = factsOf(r.out);
                // The recognition sequence is three descriptors: BEA01 opens it, NSR02 or NSR03
                // names the UDF generation and TEA01 closes it. Revision 2.01 uses NSR03, the two
                // older ones NSR02.
                EXPECT_EQ("[3]", at(f, "volume_descriptors"));
                EXPECT_EQ("BEA01", textAt(f, "volume_descriptors.0.identifier"));
                EXPECT_EQ("extended_area_begin", textAt(f, "volume_descriptors.0.type_name"));
                EXPECT_EQ(std::string(revision) == "0x0201" ? "NSR03" : "NSR02",
                          textAt(f, "volume_descriptors.1.identifier"));
                EXPECT_EQ("TEA01", textAt(f, "volume_descriptors.2.identifier"));
                EXPECT_EQ("{block,type,type_name,identifier,version}", at(f, "volume_descriptors.2"));
                EXPECT_EQ("[0]", at(f, "path_table"));
                EXPECT_EQ("[0]", at(f, "records"));
                EXPECT_EQ("null", at(f, "joliet"));
                EXPECT_EQ("null", at(f, "el_torito"));
                // A new file system holds just its root directory, so the tree has a single entry
                // while the ISO 9660 arrays are empty.
                EXPECT_EQ("[1]", at(f, "udf.entries"));
                EXPECT_EQ("/", textAt(f, "udf.entries.0.path"));
                EXPECT_EQ("directory", textAt(f, "udf.entries.0.type"));
            }
            // The last two rows show that a choice of names does not help -d and -p, which report
            // structures that this image lacks. The bare -l and --files fail as well, because UDF
            // is read there only when it is asked for.
            for (const std::vector<std::string>& report : std::vector<std::vector<std::string>>{
                     {"-d"}, {"-p"}, {"-l"}, {"--files"}, {"-d", "--names=udf"}, {"-p", "--names=auto"}}) {
                SCOPED_TRACE(::testing::PrintToString(report));
                std::vector<std::string> args = {"-f", image};
                args.insert(args.end(), report.begin(), report.end());
                const RunResult r = isotest::runTool(args);
                EXPECT_EQ(1, r.status);
                EXPECT_EQ("", r.out);
                EXPECT_EQ(hint, r.err);
            }
            const RunResult listed = isotest::runTool({"-f", image, "-l", "--names=udf"});
            EXPECT_EQ(0, listed.status) << listed.err;
            // The line must be the first of the output, hence position 0. The size 40 is the root
            // directory's one entry for its parent: 38 fixed bytes and an empty name, rounded up
            // to a multiple of 4.
            EXPECT_EQ(0u, listed.out.find(".                          40 ")) << listed.out;
        }
}

}  // namespace
