// Rock Ridge decoding of system use areas: names, link targets, attributes and
// times from hand-built entries; the protocol's structure (skip, ST, broken
// lengths, continuation areas and their bounds); and the records of real
// images made by genisoimage and xorriso.
// gtest comes before the tool's headers: they bring the support library's
// names into the global namespace, where gtest's own calls would meet them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "isobuilder.h"
#include "iso/names.h"
#include "iso/rockridge.h"
#include "suspbuilder.h"
#include "testsupport.h"

using namespace isotest;

namespace {

// Continuation areas served from an in-memory image; records each request.
class MemoryContinuations : public ContinuationSource {
public:
    Image image;
    // Pairs are added before the bounds check in read(), so a refused read still counts here.
    // Nothing clears the list between decodes of one test.
    std::vector<std::pair<uint32_t, uint32_t>> requests;  // block, offset

    // Answers false, with dest untouched, when the range runs past the image. Rows that expect
    // CONTINUATION_UNREADABLE depend on that answer.
    bool read(uint32_t block, uint32_t offset, uint32_t length, uint8_t* dest) override {
        requests.emplace_back(block, offset);
        // The block is widened before the multiplication: block 4000000000 times 2048 does not fit
        // 32 bits, and a wrapped product could land inside the image.
        const uint64_t at = uint64_t(block) * kBlockSize + offset;
        if (at + length > image.size())
            return false;
        std::memcpy(dest, image.bytes().data() + at, length);
        return true;
    }
};

// The length is passed explicitly, so NUL bytes inside a name or target stay in the string;
// building it from the pointer alone would stop at the first one.
std::string text(const uint8_t* bytes, size_t length) { return std::string(reinterpret_cast<const char*>(bytes), length); }
std::string nameOf(const RockRidge& rr) { return text(rr.name.bytes, rr.name.length); }
std::string targetOf(const RockRidge& rr) { return text(rr.target.bytes, rr.target.length); }

// The decoded record is large; the fixture keeps one and decodes into it.
class Decoding : public ::testing::Test {
protected:
    // Returns the fixture's one record, so a second call overwrites what an earlier reference
    // shows; check the first result before decoding again. The area is often a temporary that is
    // gone when the test reads the result, so names and targets have to be held in the record
    // itself.
    const RockRidge& decode(const std::string& area, uint8_t skip = 0) {
        decodeRockRidge(reinterpret_cast<const uint8_t*>(area.data()), area.size(), skip, source, *rr);
        return *rr;
    }

    MemoryContinuations source;
    // Created without an initializer and reused by later calls, so a test that decodes twice also
    // shows that decodeRockRidge clears what the previous area set.
    std::unique_ptr<RockRidge> rr{new RockRidge};
};

// ---------------------------------------------------------------- NM

struct NameCase {
    const char* what;
    std::string area;
    // Kept apart from the name because an entry may carry an empty one: the row "an empty name"
    // expects true together with "".
    bool hasName;
    std::string name;
    RockRidgeProblem problem;
};

class NameDecoding : public Decoding, public ::testing::WithParamInterface<NameCase> {};

// Runs once for each row of the table below. Flag 1 on an NM entry says that another piece
// follows, flag 0 closes the name.
TEST_P(NameDecoding, JoinsPiecesAndKeepsEveryByte) {
    const NameCase& c = GetParam();
    const RockRidge& r = decode(c.area);
    EXPECT_EQ(c.hasName, r.hasName) << c.what;
    EXPECT_EQ(c.name, nameOf(r)) << c.what;
    // Comparing the descriptions rather than the enum values makes a failure print readable words.
    EXPECT_STREQ(describe(c.problem), describe(r.problem)) << c.what;
    // Holds for the failing rows too: an NM entry marks the area as Rock Ridge even when its name
    // is too long or its flags byte is missing.
    EXPECT_TRUE(r.present) << c.what;
}

// The longest piece one entry can carry: the length byte reaches 255, and 4 bytes of head and 1 of
// flags leave 250.
const std::string piece250(250, 'x');

// The limit is 1023 bytes: 4 * 250 + 23 is kept whole, while 4 * 250 + 24 = 1024 leaves no name at
// all rather than a cut one. A piece that promises more stays as the name if nothing follows.
// After a piece with flag 0, further NM entries are passed over without a problem. A short NM sets
// SHORT_ENTRY, yet the next good one still supplies the name.
INSTANTIATE_TEST_SUITE_P(
    Table, NameDecoding,
    ::testing::Values(
        NameCase{"one entry", nmEntry(0, "Hello World.txt"), true, "Hello World.txt", RockRidgeProblem::NONE},
        NameCase{"two pieces", nmEntry(1, "Hello ") + nmEntry(0, "World"), true, "Hello World",
                 RockRidgeProblem::NONE},
        NameCase{"three pieces with other entries between",
                 nmEntry(1, "a") + pxEntry(0100644, 1, 0, 0) + nmEntry(1, "b") + nmEntry(0, "c"), true, "abc",
                 RockRidgeProblem::NONE},
        NameCase{"a piece that says more follows, but nothing does", nmEntry(1, "part"), true, "part",
                 RockRidgeProblem::NONE},
        NameCase{"a second complete name is passed over", nmEntry(0, "first") + nmEntry(0, "second"), true,
                 "first", RockRidgeProblem::NONE},
        NameCase{"slash and NUL bytes stay", nmEntry(0, std::string("a/b\0c/..", 8)), true,
                 std::string("a/b\0c/..", 8), RockRidgeProblem::NONE},
        NameCase{"an empty name", nmEntry(0, ""), true, "", RockRidgeProblem::NONE},
        NameCase{"exactly the longest name",
                 nmEntry(1, piece250) + nmEntry(1, piece250) + nmEntry(1, piece250) + nmEntry(1, piece250) +
                     nmEntry(0, std::string(23, 'y')),
                 true, std::string(1000, 'x') + std::string(23, 'y'), RockRidgeProblem::NONE},
        NameCase{"one byte longer than the longest",
                 nmEntry(1, piece250) + nmEntry(1, piece250) + nmEntry(1, piece250) + nmEntry(1, piece250) +
                     nmEntry(0, std::string(24, 'y')),
                 false, "", RockRidgeProblem::NAME_TOO_LONG},
        NameCase{"an entry without its flags byte", suspEntry("NM", "") + nmEntry(0, "later"), true, "later",
                 RockRidgeProblem::SHORT_ENTRY}));

// Flag 0x02 stands for the directory itself and 0x04 for its parent. The flag replaces the
// content, so the bytes "ignored" must not show up as a name, although hasName is set.
TEST_F(Decoding, NameOfTheCurrentOrParentDirectoryHasNoBytes) {
    const RockRidge& current = decode(nmEntry(0x02, "ignored"));
    EXPECT_TRUE(current.hasName);
    EXPECT_TRUE(current.nameIsCurrent);
    EXPECT_FALSE(current.nameIsParent);
    EXPECT_EQ("", nameOf(current));
    // From here on `current` refers to the parent's result as well, since both are the same
    // record. The false nameIsCurrent below shows that the first decode left nothing behind.
    const RockRidge& parent = decode(nmEntry(0x04, ""));
    EXPECT_TRUE(parent.nameIsParent);
    EXPECT_FALSE(parent.nameIsCurrent);
    EXPECT_EQ("", nameOf(parent));
}

// ---------------------------------------------------------------- SL

const uint8_t CONTINUE = 0x01, CURRENT = 0x02, PARENT = 0x04, ROOT = 0x08, VOLROOT = 0x10, HOST = 0x20;

// There is no field for isSymlink, because the test expects it to be true in all rows, including
// those with a broken or overlong target.
struct LinkCase {
    const char* what;
    std::string area;
    // For a broken link this is the part built before the bad component; for an overlong one it is
    // empty.
    std::string target;
    RockRidgeProblem problem;
};

class LinkDecoding : public Decoding, public ::testing::WithParamInterface<LinkCase> {};

// Components are joined by a slash unless the previous one is marked CONTINUE. The same bit in the
// flags of the whole SL entry says that the link goes on in the next SL entry.
TEST_P(LinkDecoding, BuildsTheTargetPath) {
    const LinkCase& c = GetParam();
    const RockRidge& r = decode(c.area);
    EXPECT_TRUE(r.isSymlink) << c.what;
    EXPECT_EQ(c.target, targetOf(r)) << c.what;
    EXPECT_STREQ(describe(c.problem), describe(r.problem)) << c.what;
}

// `entries` SL entries of one component each, 240 bytes long but the last.
std::string longComponents(int entries, size_t last) {
    // With 240 bytes of content an entry takes 5 + 2 + 240 = 247 bytes, which fits the one-byte
    // length. The components themselves are complete, so the decoder puts a slash between entries.
    // The letter moves on by one per entry, which makes a lost or swapped piece visible; 17
    // entries run from 'a' to 'q'.
    std::string area;
    for (int i = 0; i < entries; ++i)
        area += slEntry(i + 1 < entries ? CONTINUE : 0,
                        {slComponent(0, std::string(i + 1 < entries ? 240 : last, char('a' + i)))});
    return area;
}

std::string longTarget(int entries, size_t last) {
    // Must mirror longComponents: same sizes, same letters, one slash between neighbours. For 17
    // entries with a last one of 239 that is 16 * 240 + 16 + 239 = 4095 bytes; a last one of 240
    // gives 4096.
    std::string target;
    for (int i = 0; i < entries; ++i)
        target += (i ? "/" : "") + std::string(i + 1 < entries ? 240 : last, char('a' + i));
    return target;
}

// The root brings its own slash, so ROOT, "usr", "bin" gives "/usr/bin" and not "//usr/bin". A
// HOST component adds neither text nor a slash, even between two names. CURRENT and PARENT give
// "." and ".." whatever bytes they carry. A component that claims 9 bytes but has 3, or has only
// half its head, ends the link with "ok" kept. A target of 4095 bytes fits; 4096 leaves it empty.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkDecoding,
    ::testing::Values(
        LinkCase{"absolute", slEntry(0, {slComponent(ROOT), slComponent(0, "usr"), slComponent(0, "bin")}),
                 "/usr/bin", RockRidgeProblem::NONE},
        LinkCase{"the root alone", slEntry(0, {slComponent(ROOT)}), "/", RockRidgeProblem::NONE},
        LinkCase{"relative", slEntry(0, {slComponent(0, "a"), slComponent(0, "b")}), "a/b",
                 RockRidgeProblem::NONE},
        LinkCase{"current directory", slEntry(0, {slComponent(CURRENT)}), ".", RockRidgeProblem::NONE},
        LinkCase{"parent, then a name", slEntry(0, {slComponent(PARENT), slComponent(0, "x")}), "../x",
                 RockRidgeProblem::NONE},
        LinkCase{"dots inside a path",
                 slEntry(0, {slComponent(0, "a"), slComponent(CURRENT), slComponent(PARENT), slComponent(0, "b")}),
                 "a/./../b", RockRidgeProblem::NONE},
        LinkCase{"flag words win over content", slEntry(0, {slComponent(PARENT, "zz"), slComponent(0, "x")}),
                 "../x", RockRidgeProblem::NONE},
        LinkCase{"a component in pieces",
                 slEntry(0, {slComponent(CONTINUE, "ab"), slComponent(CONTINUE, "cd"), slComponent(0, "ef"),
                             slComponent(0, "g")}),
                 "abcdef/g", RockRidgeProblem::NONE},
        LinkCase{"components over two entries",
                 slEntry(CONTINUE, {slComponent(ROOT), slComponent(0, "a")}) + slEntry(0, {slComponent(0, "b")}),
                 "/a/b", RockRidgeProblem::NONE},
        LinkCase{"one component split across two entries",
                 slEntry(CONTINUE, {slComponent(0, "x"), slComponent(CONTINUE, "lo")}) +
                     slEntry(0, {slComponent(0, "ng")}),
                 "x/long", RockRidgeProblem::NONE},
        LinkCase{"entries between the pieces of a link",
                 slEntry(CONTINUE, {slComponent(0, "a")}) + pxEntry(0120777, 1, 0, 0) +
                     slEntry(0, {slComponent(0, "b")}),
                 "a/b", RockRidgeProblem::NONE},
        LinkCase{"a second complete link is passed over",
                 slEntry(0, {slComponent(0, "one")}) + slEntry(0, {slComponent(0, "two")}), "one",
                 RockRidgeProblem::NONE},
        LinkCase{"the volume root stands for the root", slEntry(0, {slComponent(VOLROOT), slComponent(0, "x")}),
                 "/x", RockRidgeProblem::NONE},
        LinkCase{"a host component adds nothing",
                 slEntry(0, {slComponent(HOST, "host"), slComponent(0, "a"), slComponent(HOST), slComponent(0, "b")}),
                 "a/b", RockRidgeProblem::NONE},
        LinkCase{"slash and NUL in a component stay", slEntry(0, {slComponent(0, std::string("a/\0b", 4))}),
                 std::string("a/\0b", 4), RockRidgeProblem::NONE},
        LinkCase{"no components", slEntry(0, {}), "", RockRidgeProblem::NONE},
        LinkCase{"a component longer than its entry",
                 slEntry(0, {slComponent(0, "ok"), std::string("\x00\x09" "abc", 5)}), "ok",
                 RockRidgeProblem::BROKEN_LINK},
        LinkCase{"a component head cut short", slEntry(0, {slComponent(0, "ok"), std::string(1, '\0')}), "ok",
                 RockRidgeProblem::BROKEN_LINK},
        LinkCase{"exactly the longest target", longComponents(17, 239), longTarget(17, 239),
                 RockRidgeProblem::NONE},
        LinkCase{"one byte longer than the longest", longComponents(17, 240), "",
                 RockRidgeProblem::TARGET_TOO_LONG}));

TEST_F(Decoding, LinkEntryWithoutItsFlagsByteIsSkipped) {
    const RockRidge& r = decode(suspEntry("SL", "") + nmEntry(0, "n"));
    // An SL entry that cannot even be read for its flags does not make the record a link. Decoding
    // goes on behind it, so the NM entry still counts while the problem is reported.
    EXPECT_FALSE(r.isSymlink);
    EXPECT_EQ("n", nameOf(r));
    EXPECT_EQ(RockRidgeProblem::SHORT_ENTRY, r.problem);
}

// ---------------------------------------------------------------- PX PN CL PL RE

TEST_F(Decoding, AttributesInBothForms) {
    // Four distinct numbers, so that two fields read in the wrong order cannot pass unnoticed.
    const RockRidge& shortForm = decode(pxEntry(0100755, 2, 1000, 1001));
    EXPECT_TRUE(shortForm.hasAttributes);
    EXPECT_EQ(0100755u, shortForm.mode);
    EXPECT_EQ(2u, shortForm.links);
    EXPECT_EQ(1000u, shortForm.uid);
    EXPECT_EQ(1001u, shortForm.gid);
    EXPECT_FALSE(shortForm.hasSerial);

    // The fifth argument makes the longer form, which adds a serial number behind the same four
    // fields. The bytes of uid and serial all differ, so a wrong byte order would show, and the
    // serial has its top bit set.
    const RockRidge& longForm = decode(pxEntry(040750, 3, 0x01020304, 7, 0xA0B0C0D0));
    EXPECT_EQ(040750u, longForm.mode);
    EXPECT_EQ(0x01020304u, longForm.uid);
    EXPECT_TRUE(longForm.hasSerial);
    EXPECT_EQ(0xA0B0C0D0u, longForm.serial);
}

TEST_F(Decoding, OnlyTheFirstAttributeEntryCounts) {
    // The second entry differs in mode and owner; if it were taken, 0100777 and uid 0 would
    // replace the first values.
    const RockRidge& r = decode(pxEntry(0100600, 1, 5, 5) + pxEntry(0100777, 9, 0, 0));
    EXPECT_EQ(0100600u, r.mode);
    EXPECT_EQ(5u, r.uid);
}

TEST_F(Decoding, AttributeEntryTooShortIsSkipped) {
    // The short form takes 4 + 4 * 8 = 36 bytes; the next two lines make it one byte less.
    std::string px = pxEntry(0100644, 1, 0, 0);
    px.resize(35);
    // Byte 2 holds the entry's length and must shrink with the data. Left at 36 it would swallow
    // the 'N' of the NM entry behind it, and the test would then fail for a different reason.
    px[2] = 35;
    const RockRidge& r = decode(px + nmEntry(0, "after"));
    EXPECT_FALSE(r.hasAttributes);
    EXPECT_EQ("after", nameOf(r));
    EXPECT_EQ(RockRidgeProblem::SHORT_ENTRY, r.problem);
}

TEST_F(Decoding, DeviceNumber) {
    // The low half is wider than 16 bits, so a reader that cuts it to 16 would give 1.
    const RockRidge& r = decode(pnEntry(8, 0x10001));
    EXPECT_TRUE(r.hasDevice);
    EXPECT_EQ(8u, r.deviceHigh);
    EXPECT_EQ(0x10001u, r.deviceLow);
    // Two numbers of 8 bytes are needed, and 15 bytes are one too few. The call overwrites the
    // record that r refers to, so the checks on r stand above it.
    EXPECT_FALSE(decode(suspEntry("PN", std::string(15, '\0'))).hasDevice);
    EXPECT_EQ(RockRidgeProblem::SHORT_ENTRY, rr->problem);
}

// CL, PL and RE are decoded one after another into the same record, so the false flags also show
// that each call starts afresh.
TEST_F(Decoding, Relocation) {
    const RockRidge& child = decode(clEntry(0x123456));
    EXPECT_TRUE(child.hasChild);
    EXPECT_EQ(0x123456u, child.childBlock);
    EXPECT_FALSE(child.hasParent);
    EXPECT_FALSE(child.relocated);

    const RockRidge& parent = decode(plEntry(77));
    EXPECT_TRUE(parent.hasParent);
    EXPECT_EQ(77u, parent.parentBlock);
    EXPECT_FALSE(parent.hasChild);

    EXPECT_TRUE(decode(reEntry()).relocated);
    // The block number takes 8 bytes of data; with 7 the entry is skipped and reported.
    EXPECT_FALSE(decode(suspEntry("CL", std::string(7, '\0'))).hasChild);
    EXPECT_EQ(RockRidgeProblem::SHORT_ENTRY, rr->problem);
}

// ---------------------------------------------------------------- TF

struct Expected {
    // When false, expectTime ignores the two fields below.
    bool present;
    int64_t seconds;
    uint32_t nanoseconds;
};
const Expected absent = {false, 0, 0};

struct TimeCase {
    const char* what;
    std::string area;
    // The order matches the flag bits 0x01, 0x02, 0x04 and 0x08, which is also the order in which
    // the times stand in a TF entry.
    Expected creation, modification, access, attributeChange;
    RockRidgeProblem problem;
};

class TimeDecoding : public Decoding, public ::testing::WithParamInterface<TimeCase> {};

void expectTime(const Expected& e, const RockRidgeTime& t, const char* what, const char* which) {
    EXPECT_EQ(e.present, t.present) << what << ": " << which;
    // Seconds and nanoseconds are compared only if both sides have a time. A mismatch in presence
    // has already been reported above, and the numbers of an absent time mean nothing.
    if (e.present && t.present) {
        EXPECT_EQ(e.seconds, t.seconds) << what << ": " << which;
        EXPECT_EQ(e.nanoseconds, t.nanoseconds) << what << ": " << which;
    }
}

// All four times are checked for each row, so a time stored in the wrong field fails twice: once
// where it is missing and once where it turned up.
TEST_P(TimeDecoding, GivesUtcSeconds) {
    const TimeCase& c = GetParam();
    const RockRidge& r = decode(c.area);
    expectTime(c.creation, r.creation, c.what, "creation");
    expectTime(c.modification, r.modification, c.what, "modification");
    expectTime(c.access, r.access, c.what, "access");
    expectTime(c.attributeChange, r.attributeChange, c.what, "attribute change");
    EXPECT_STREQ(describe(c.problem), describe(r.problem)) << c.what;
}

// 2013-05-04 12:30:00 UTC
const int64_t T0 = 1367670600;
std::string at(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, int zone) {
    // The year counts from 1900, so 113 is 2013. The zone counts quarter hours east of GMT as a
    // signed byte: -20, five hours west, is stored as 236.
    return recordTime(Date7{year, month, day, hour, minute, second, uint8_t(int8_t(zone))});
}
// The digits are year, month, day, hour, minute, second and hundredths, 16 in all; with the zone
// byte a long time takes 17 bytes against 7 for the short form.
std::string longAt(const std::string& digits, int zone) { return descriptorTime(LongDate{digits, uint8_t(int8_t(zone))}); }

// The bits say which times an entry holds, lowest bit first. TF_BACKUP has no counterpart in
// TimeCase, but its bytes still take up a place. TF_LONG names no time; it switches the whole
// entry to the 17-byte form.
const uint8_t TF_CREATE = 0x01, TF_MODIFY = 0x02, TF_ACCESS = 0x04, TF_ATTR = 0x08, TF_BACKUP = 0x10,
              TF_LONG = 0x80;

// The zone is subtracted to reach UTC: 12:30 at zone 8 is 8 * 900 = 7200 seconds earlier than T0.
// In the long form hundredths 25 become 250000000 ns. 2038-01-19 03:14:08 is 2147483648, one more
// than a signed 32-bit count holds. An impossible or unset date makes the time absent without a
// problem, while a zone outside -48..52 is treated as 0. If the entry ends early, the complete
// times before that point stay and SHORT_ENTRY is set.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeDecoding,
    ::testing::Values(
        TimeCase{"modification only, at GMT", tfEntry(TF_MODIFY, {at(113, 5, 4, 12, 30, 0, 0)}), absent,
                 {true, T0, 0}, absent, absent, RockRidgeProblem::NONE},
        TimeCase{"two hours east of GMT", tfEntry(TF_MODIFY, {at(113, 5, 4, 12, 30, 0, 8)}), absent,
                 {true, T0 - 7200, 0}, absent, absent, RockRidgeProblem::NONE},
        TimeCase{"five hours west of GMT", tfEntry(TF_MODIFY, {at(113, 5, 4, 12, 30, 0, -20)}), absent,
                 {true, T0 + 18000, 0}, absent, absent, RockRidgeProblem::NONE},
        TimeCase{"the four kept times in their order",
                 tfEntry(TF_CREATE | TF_MODIFY | TF_ACCESS | TF_ATTR,
                         {at(99, 12, 31, 23, 59, 59, 0), at(113, 5, 4, 12, 30, 0, 0), at(138, 1, 19, 3, 14, 8, 0),
                          at(124, 2, 29, 1, 2, 3, 0)}),
                 {true, 946684799, 0}, {true, T0, 0}, {true, 2147483648, 0}, {true, 1709168523, 0},
                 RockRidgeProblem::NONE},
        TimeCase{"access and backup: the backup time is not taken for another",
                 tfEntry(TF_ACCESS | TF_BACKUP, {at(113, 5, 4, 12, 30, 0, 0), at(99, 12, 31, 23, 59, 59, 0)}),
                 absent, absent, {true, T0, 0}, absent, RockRidgeProblem::NONE},
        TimeCase{"before 1970", tfEntry(TF_CREATE, {at(60, 2, 29, 6, 0, 0, 0)}), {true, -310500000, 0}, absent,
                 absent, absent, RockRidgeProblem::NONE},
        TimeCase{"long form with hundredths and zone",
                 tfEntry(TF_LONG | TF_MODIFY | TF_ACCESS, {longAt("2013050412300025", 4), longAt("2100030100000099", 0)}),
                 absent, {true, T0 - 3600, 250000000}, {true, 4107542400, 990000000}, absent,
                 RockRidgeProblem::NONE},
        TimeCase{"long form not set", tfEntry(TF_LONG | TF_MODIFY, {longAt("0000000000000000", 0)}), absent,
                 absent, absent, absent, RockRidgeProblem::NONE},
        TimeCase{"long form of zero bytes", tfEntry(TF_LONG | TF_MODIFY, {std::string(17, '\0')}), absent, absent,
                 absent, absent, RockRidgeProblem::NONE},
        TimeCase{"long form with a letter", tfEntry(TF_LONG | TF_MODIFY, {longAt("2013O50412300000", 0)}), absent,
                 absent, absent, absent, RockRidgeProblem::NONE},
        TimeCase{"short form of zero bytes", tfEntry(TF_MODIFY, {std::string(7, '\0')}), absent, absent, absent,
                 absent, RockRidgeProblem::NONE},
        TimeCase{"month 13", tfEntry(TF_MODIFY, {at(113, 13, 4, 12, 30, 0, 0)}), absent, absent, absent, absent,
                 RockRidgeProblem::NONE},
        TimeCase{"hour 24", tfEntry(TF_MODIFY, {at(113, 5, 4, 24, 0, 0, 0)}), absent, absent, absent, absent,
                 RockRidgeProblem::NONE},
        TimeCase{"a zone beyond +52 counts as GMT", tfEntry(TF_MODIFY, {at(113, 5, 4, 12, 30, 0, 100)}), absent,
                 {true, T0, 0}, absent, absent, RockRidgeProblem::NONE},
        TimeCase{"a zone below -48 counts as GMT", tfEntry(TF_MODIFY, {at(113, 5, 4, 12, 30, 0, -60)}), absent,
                 {true, T0, 0}, absent, absent, RockRidgeProblem::NONE},
        TimeCase{"fewer times than the flags say",
                 tfEntry(TF_CREATE | TF_MODIFY, {at(113, 5, 4, 12, 30, 0, 0), std::string(3, '\1')}),
                 {true, T0, 0}, absent, absent, absent, RockRidgeProblem::SHORT_ENTRY},
        TimeCase{"long flag with short times",
                 tfEntry(TF_LONG | TF_MODIFY, {at(113, 5, 4, 12, 30, 0, 0)}), absent, absent, absent, absent,
                 RockRidgeProblem::SHORT_ENTRY}));

// ---------------------------------------------------------------- structure

struct AreaCase {
    const char* what;
    std::string area;
    uint8_t skip;
    // True once a Rock Ridge entry has been accepted. SP, ER and unknown signatures do not count,
    // but a lone RR entry does.
    bool present;
    std::string name;
    RockRidgeProblem problem;
};

class AreaDecoding : public Decoding, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(AreaDecoding, FollowsEntriesToTheirEnd) {
    const AreaCase& c = GetParam();
    const RockRidge& r = decode(c.area, c.skip);
    EXPECT_EQ(c.present, r.present) << c.what;
    EXPECT_EQ(c.name, nameOf(r)) << c.what;
    EXPECT_STREQ(describe(c.problem), describe(r.problem)) << c.what;
    // None of the rows holds a CE entry, so the decoder has no reason to ask for a continuation
    // area.
    EXPECT_TRUE(source.requests.empty()) << c.what;
}

std::string withLength(std::string entry, uint8_t length) {
    // Byte 2 follows the two signature bytes and holds the entry's length. Just the claim changes;
    // the bytes themselves stay as they were.
    entry[2] = char(length);
    return entry;
}

// An entry's head is 4 bytes, so a length below 4 is broken; length 0 would also keep a reader on
// the same spot forever. nmEntry(0, "b") is 6 bytes long and breaks when it claims 7. What was
// decoded before stays. Zero bytes at the end are padding and no problem, but three stray bytes
// that begin a signature are. A skip that reaches or passes the end leaves an empty area: "gone"
// makes an entry of 9 bytes, and skips of 9 and 200 both find nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, AreaDecoding,
    ::testing::Values(
        AreaCase{"empty", "", 0, false, "", RockRidgeProblem::NONE},
        AreaCase{"ST ends the area", nmEntry(1, "a") + stEntry() + nmEntry(0, "b"), 0, true, "a",
                 RockRidgeProblem::NONE},
        AreaCase{"zero padding after the entries", nmEntry(0, "a") + std::string(9, '\0'), 0, true, "a",
                 RockRidgeProblem::NONE},
        AreaCase{"the record's pad byte", nmEntry(0, "ab") + std::string(1, '\0'), 0, true, "ab",
                 RockRidgeProblem::NONE},
        AreaCase{"entries of other protocols are passed over",
                 suspEntry("ER", std::string(20, 'e')) + suspEntry("ZZ", "xyz") + suspEntry("PD", std::string(3, 0)) +
                     nmEntry(0, "n"),
                 0, true, "n", RockRidgeProblem::NONE},
        AreaCase{"only other protocols' entries", spEntry(0) + suspEntry("ER", std::string(8, 'e')), 0, false, "",
                 RockRidgeProblem::NONE},
        AreaCase{"an RR entry alone marks Rock Ridge", suspEntry("RR", "\x89"), 0, true, "",
                 RockRidgeProblem::NONE},
        AreaCase{"length 0", nmEntry(0, "a") + withLength(nmEntry(0, "b"), 0), 0, true, "a",
                 RockRidgeProblem::BROKEN_ENTRY},
        AreaCase{"length 3", nmEntry(0, "a") + withLength(nmEntry(0, "b"), 3), 0, true, "a",
                 RockRidgeProblem::BROKEN_ENTRY},
        AreaCase{"length past the end", nmEntry(1, "a") + withLength(nmEntry(0, "b"), 7), 0, true, "a",
                 RockRidgeProblem::BROKEN_ENTRY},
        AreaCase{"length 255 in a short area", withLength(nmEntry(0, "name"), 255), 0, false, "",
                 RockRidgeProblem::BROKEN_ENTRY},
        AreaCase{"three stray bytes at the end", nmEntry(0, "a") + "NM\x01", 0, true, "a",
                 RockRidgeProblem::BROKEN_ENTRY},
        AreaCase{"skip passes over bytes that are no entries", std::string(14, '\xff') + nmEntry(0, "after"), 14,
                 true, "after", RockRidgeProblem::NONE},
        AreaCase{"skip as long as the area", nmEntry(0, "gone"), 9, false, "", RockRidgeProblem::NONE},
        AreaCase{"skip beyond the area", nmEntry(0, "gone"), 200, false, "", RockRidgeProblem::NONE}));

// ---------------------------------------------------------------- CE

class Continuations : public Decoding {
protected:
    // Puts `area` at (block, offset) of the source's image.
    void place(uint32_t block, uint32_t offset, const std::string& area) {
        // The same 64-bit sum as in MemoryContinuations::read, so what is placed here is found
        // again under the same block and offset.
        source.image.put(uint64_t(block) * kBlockSize + offset, area);
    }
};

TEST_F(Continuations, NameAndLinkGoOnInTheContinuationArea) {
    // Completes both the name and the link that the first area leaves open, so the two unfinished
    // states must survive the change of area.
    const std::string more = nmEntry(0, "def") + slEntry(0, {slComponent(0, "y")});
    place(30, 100, more);
    const RockRidge& r =
        decode(nmEntry(1, "abc") + slEntry(CONTINUE, {slComponent(0, "x")}) + ceEntry(30, 100, uint32_t(more.size())));
    EXPECT_EQ("abcdef", nameOf(r));
    EXPECT_EQ("x/y", targetOf(r));
    EXPECT_EQ(RockRidgeProblem::NONE, r.problem);
    // Fatal, because the next line reads element 0, which does not exist if nothing was requested.
    ASSERT_EQ(1u, source.requests.size());
    EXPECT_EQ(std::make_pair(30u, 100u), source.requests[0]);
}

// The continuation is read after the whole area, wherever the CE stands in it;
// the ST that ends the first area does not end the chain.
TEST_F(Continuations, ChainOfAreasWithCeBeforeOtherEntries) {
    // The areas are built from the last to the first, because a CE entry must state the size of
    // the area it names.
    const std::string third = nmEntry(0, "3");
    const std::string second = ceEntry(32, 0, uint32_t(third.size())) + nmEntry(1, "2");
    place(31, 2000, second);
    place(32, 0, third);
    // Following a CE at once would reach "3" first. That piece closes the name, so "2" and "1"
    // would be passed over and the result would be "3" instead of "123".
    const RockRidge& r = decode(ceEntry(31, 2000, uint32_t(second.size())) + nmEntry(1, "1") + stEntry());
    EXPECT_EQ("123", nameOf(r));
    EXPECT_EQ(RockRidgeProblem::NONE, r.problem);
    EXPECT_EQ(2u, source.requests.size());
}

TEST_F(Continuations, OnlyTheFirstCeOfAnAreaCounts) {
    place(30, 0, nmEntry(0, "first"));
    place(31, 0, nmEntry(0, "second"));
    // The lengths are those of the placed entries: 5 bytes of head and flags plus 5 for "first" or
    // 6 for "second". Both areas could be read, so the single request shows that the second CE was
    // ignored.
    const RockRidge& r = decode(ceEntry(30, 0, 10) + ceEntry(31, 0, 11));
    EXPECT_EQ("first", nameOf(r));
    EXPECT_EQ(1u, source.requests.size());
}

TEST_F(Continuations, CeAfterStIsNotSeen) {
    place(30, 0, nmEntry(0, "hidden"));
    // The CE is valid and names a readable area, so only the ST before it can explain the missing
    // name.
    const RockRidge& r = decode(stEntry() + ceEntry(30, 0, 11));
    EXPECT_FALSE(r.hasName);
    EXPECT_TRUE(source.requests.empty());
}

TEST_F(Continuations, ShortCeIsSkipped) {
    // A CE carries block, offset and length in 8 bytes each; 16 bytes lack the length, so no area
    // is requested.
    const RockRidge& r = decode(suspEntry("CE", std::string(16, '\0')) + nmEntry(0, "n"));
    EXPECT_EQ("n", nameOf(r));
    EXPECT_EQ(RockRidgeProblem::SHORT_ENTRY, r.problem);
    EXPECT_TRUE(source.requests.empty());
}

struct ChainCase {
    const char* what;
    std::map<std::pair<uint32_t, uint32_t>, std::string> areas;  // (block, offset) -> bytes
    // The system use area handed to decode(), which leads into the areas above.
    std::string first;
    RockRidgeProblem problem;
    // Reads that reach the source, including one it refuses. A CE rejected by the decoder's own
    // checks adds nothing.
    size_t requests;
};

class ContinuationFaults : public Continuations, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ContinuationFaults, EndWithAProblem) {
    const ChainCase& c = GetParam();
    for (const auto& [where, bytes] : c.areas)
        place(where.first, where.second, bytes);
    // Done after placing, so that the image ends exactly behind block 39 whatever was placed. That
    // makes block 40 the first one that cannot be read.
    source.image.resize(40 * kBlockSize);
    const RockRidge& r = decode(c.first);
    EXPECT_STREQ(describe(c.problem), describe(r.problem)) << c.what;
    EXPECT_EQ(c.requests, source.requests.size()) << c.what;
}

// An area that names the next one in the chain: a name piece, then the CE.
std::string hop(uint32_t block, uint32_t offset, uint32_t length) { return nmEntry(1, "n") + ceEntry(block, offset, length); }
// What hop() makes: 5 + 1 bytes of NM and 4 + 3 * 8 = 28 bytes of CE. It must change along with
// hop().
const uint32_t HOP_LENGTH = 34;

std::map<std::pair<uint32_t, uint32_t>, std::string> chain(uint32_t areas) {
    // All areas lie in block 1, 40 bytes apart, so the 34-byte hops do not overlap. Area i ends at
    // i * 40 + 34, which stays within 2048 bytes up to i = 50. A MOST_CONTINUATIONS above 50 would
    // push the last area over the block's end and give another problem than the table expects.
    std::map<std::pair<uint32_t, uint32_t>, std::string> out;
    // The last area is an 8-byte NM entry, though the CE before it claims 34 bytes; the rest has
    // to read as zero padding for the chain to end without a problem.
    for (uint32_t i = 0; i < areas; ++i)
        out[{1, i * 40}] = i + 1 < areas ? hop(1, (i + 1) * 40, HOP_LENGTH) : nmEntry(0, "end");
    return out;
}

// Areas of a whole block each, zero padded after the CE to the next block.
std::map<std::pair<uint32_t, uint32_t>, std::string> blockChain(uint32_t areas) {
    std::map<std::pair<uint32_t, uint32_t>, std::string> out;
    // Area i fills block 10 + i and names the whole next block. Even the last one names a
    // successor, block 22, so the chain has to be stopped by the byte bound. This works while that
    // bound is at most 12 blocks; beyond that the decoder would reach the empty block 22 and end
    // without a problem.
    for (uint32_t i = 0; i < areas; ++i)
        out[{10 + i, 0}] = padded(hop(11 + i, 0, kBlockSize), kBlockSize, '\0');
    return out;
}

// A loop is recognised by block and offset alone, so the same start with another length is one
// too, and the repeated area is not requested again. An area must lie within its block: 2000 + 49
// is one byte too many, and offset 2049 is refused even with length 0. 0xFFFFFFF0 + 0x20 would
// wrap to 0x10 in 32 bits and look harmless. These are turned down without a read, whereas blocks
// outside the image cost one.
INSTANTIATE_TEST_SUITE_P(
    Table, ContinuationFaults,
    ::testing::Values(
        ChainCase{"an area that names itself", {{{5, 0}, hop(5, 0, HOP_LENGTH)}}, ceEntry(5, 0, HOP_LENGTH),
                  RockRidgeProblem::CONTINUATION_LOOP, 1},
        ChainCase{"two areas naming each other",
                  {{{5, 0}, hop(6, 8, HOP_LENGTH)}, {{6, 8}, hop(5, 0, HOP_LENGTH)}}, ceEntry(5, 0, HOP_LENGTH),
                  RockRidgeProblem::CONTINUATION_LOOP, 2},
        ChainCase{"the same start with another length",
                  {{{5, 0}, hop(5, 0, HOP_LENGTH + 4)}}, ceEntry(5, 0, HOP_LENGTH),
                  RockRidgeProblem::CONTINUATION_LOOP, 1},
        ChainCase{"a block far beyond the image", {}, ceEntry(4000000000u, 0, 10),
                  RockRidgeProblem::CONTINUATION_UNREADABLE, 1},
        ChainCase{"the block after the image's last", {}, ceEntry(40, 0, 10),
                  RockRidgeProblem::CONTINUATION_UNREADABLE, 1},
        ChainCase{"an area crossing its block's end", {}, ceEntry(5, 2000, 49),
                  RockRidgeProblem::CONTINUATION_OUTSIDE_BLOCK, 0},
        ChainCase{"an offset beyond the block", {}, ceEntry(5, 2049, 0),
                  RockRidgeProblem::CONTINUATION_OUTSIDE_BLOCK, 0},
        ChainCase{"a huge length", {}, ceEntry(5, 0, 0xFFFFFFFFu), RockRidgeProblem::CONTINUATION_OUTSIDE_BLOCK, 0},
        ChainCase{"a huge offset and length", {}, ceEntry(5, 0xFFFFFFF0u, 0x20),
                  RockRidgeProblem::CONTINUATION_OUTSIDE_BLOCK, 0},
        ChainCase{"the most areas", chain(MOST_CONTINUATIONS), ceEntry(1, 0, HOP_LENGTH), RockRidgeProblem::NONE,
                  MOST_CONTINUATIONS},
        ChainCase{"one area more", chain(MOST_CONTINUATIONS + 1), ceEntry(1, 0, HOP_LENGTH),
                  RockRidgeProblem::TOO_MANY_CONTINUATIONS, MOST_CONTINUATIONS},
        ChainCase{"whole blocks up to the byte bound", blockChain(12), ceEntry(10, 0, kBlockSize),
                  RockRidgeProblem::TOO_MANY_CONTINUATIONS, MOST_CONTINUATION_BYTES / kBlockSize}));

TEST_F(Continuations, WhatWasDecodedBeforeAFaultStays) {
    place(30, 0, nmEntry(0, "tail"));
    // The first piece promises more, but the CE leads to a block outside the image. "head" and the
    // attributes must survive, with the problem telling the caller that the record is incomplete.
    const RockRidge& r = decode(pxEntry(0100644, 1, 0, 0) + nmEntry(1, "head") + ceEntry(99999, 0, 10));
    EXPECT_EQ(RockRidgeProblem::CONTINUATION_UNREADABLE, r.problem);
    EXPECT_EQ("head", nameOf(r));
    EXPECT_TRUE(r.hasAttributes);
}

// Areas of random entries under real signatures, with random lengths and
// continuation areas that may name anything: decoding ends, stays within its
// bounds, and (under the sanitizers) reads nothing it was not given.
TEST_F(Continuations, RandomAreasStayWithinBounds) {
    // A fixed seed, so that a failing round comes up again when the same program is run once more.
    uint32_t state = 12345;
    // Gives a number from 0 to below - 1; below must not be 0. The shift drops the lowest bits,
    // which repeat after very few steps in a generator of this kind.
    auto next = [&state](uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    };
    // The count is repeated as next(12) below; a signature added here is not drawn until that
    // number grows too.
    static const char* const signatures[] = {"NM", "SL", "PX", "PN", "TF", "CL", "PL", "RE", "CE", "ST", "SP", "RR"};
    // Adds entries until the wanted size is reached, then cuts to exactly that size, so the last
    // entry is often chopped in the middle. Size 0 gives an empty area.
    auto randomArea = [&](size_t size) {
        std::string area;
        while (area.size() < size) {
            const char* sig = signatures[next(12)];
            std::string data(next(40), '\0');
            // Three bytes in four are 0, 1 or 2, which gives many valid flags and small lengths;
            // the rest may be anything.
            for (char& b : data)
                b = char(next(4) == 0 ? next(256) : next(3));
            if (sig[0] == 'C' && sig[1] == 'E') {
                // Purely random CE data would hardly ever name a readable area. These point at the
                // blocks and offsets filled below, with lengths from 0 to 600. substr(4) drops the
                // head, since suspEntry writes one itself.
                data = ceEntry(next(4), next(3) * 700, next(601)).substr(4);
            }
            // About one entry in 30 claims a random length from 0 to 255, which may be too small,
            // or reach past the area; the others pass -1.
            const int length = next(30) == 0 ? int(next(256)) : -1;
            area += suspEntry(sig, data, length);
        }
        area.resize(size);
        return area;
    };
    // Offsets 0, 700 and 1400 in four blocks make 12 areas of 600 bytes. They contain CE entries
    // themselves, so chains and loops arise.
    for (uint32_t block = 0; block < 4; ++block)
        for (uint32_t offset = 0; offset < 2100; offset += 700)
            place(block, offset, randomArea(600));
    for (int round = 0; round < 3000; ++round) {
        // The source keeps adding to the list, so without this the bound below would be compared
        // with the sum of all rounds.
        source.requests.clear();
        // A quarter of the rounds use a skip from 0 to 19, which may be more than the area holds.
        const RockRidge& r = decode(randomArea(next(220)), uint8_t(next(4) == 0 ? next(20) : 0));
        // Which problem is found depends on the random bytes, so only the limits are checked. They
        // are fatal because a length beyond its buffer makes further rounds pointless.
        ASSERT_LE(r.name.length, RockRidge::NAME_MAX_BYTES);
        ASSERT_LE(r.target.length, RockRidge::TARGET_MAX_BYTES);
        ASSERT_LE(source.requests.size(), MOST_CONTINUATIONS);
    }
}

// ---------------------------------------------------------------- SP and the area's place

TEST(SuspUse, FoundOnlyAsTheFirstEntry) {
    struct Case {
        const char* what;
        std::string area;
        bool present;
        // Has to be 0 whenever SP is not found, so that a caller may use it without looking at
        // `present`.
        uint8_t skip;
    } cases[] = {
        {"SP with no skip", spEntry(0) + pxEntry(040755, 2, 0, 0), true, 0},
        {"SP with a skip", spEntry(14), true, 14},
        {"SP alone, exactly 7 bytes", spEntry(0).substr(0, 7), true, 0},
        {"wrong check bytes", suspEntry("SP", std::string("\xBE\xEE\x00", 3)), false, 0},
        {"SP cut short", spEntry(0).substr(0, 6), false, 0},
        {"SP with a length byte below 7", withLength(spEntry(0), 6), false, 0},
        {"SP after another entry", pxEntry(040755, 2, 0, 0) + spEntry(0), false, 0},
        {"no entries", "", false, 0},
    };
    // An SP entry counts if it comes first, has its 4 + 2 + 1 = 7 bytes both in the area and by
    // its own length byte, and carries the right check bytes. The skip is its last byte, as in the
    // row that gives 14.
    for (const Case& c : cases) {
        const SuspUse use = findSusp(reinterpret_cast<const uint8_t*>(c.area.data()), c.area.size());
        EXPECT_EQ(c.present, use.present) << c.what;
        EXPECT_EQ(c.skip, use.skip) << c.what;
    }
}

TEST(SystemUseArea, StartsAfterTheIdentifierAndItsPad) {
    struct Case {
        const char* what;
        std::string record;
        size_t available;  // 0: the whole record
        // The area starts after the 33-byte head, the identifier and a pad byte if the
        // identifier's length is even: 33 + 2 + 1 = 36 for "AB", 33 + 3 = 36 for "ABC". With 40
        // bytes given, the latter leaves "abcd" out of "abcdefgh".
        std::string area;
    } cases[] = {
        {"odd identifier, no pad", dirRecord({"ABC;1", 20, 5, 0, {}, 0, 1, "NM\x06\x01" "ab"}), 0, "NM\x06\x01" "ab"},
        {"even identifier and its pad", dirRecord({"AB", 20, 5, 0, {}, 0, 1, "PADS"}), 0, "PADS"},
        {"the record's own pad byte belongs to the area", dirRecord({"ABC", 20, 5, 0, {}, 0, 1, "odd"}), 0,
         std::string("odd\0", 4)},
        {"no system use", dirRecord({"ABC", 20, 5, 0, {}, 0, 1, ""}), 0, ""},
        {"fewer bytes given than the record claims", dirRecord({"ABC", 20, 5, 0, {}, 0, 1, "abcdefgh"}), 40,
         "abcd"},
        {"a record shorter than its head and identifier",
         dirRecord({"ABCDEFGH", 20, 5, 0, {}, 0, 1, "", 34}), 0, ""},
        {"fewer bytes than a head", std::string("\x22\x00", 2), 0, ""},
    };
    for (const Case& c : cases) {
        const uint8_t* area = nullptr;
        // A value no row expects, so a call that returns without setting the length is noticed,
        // above all in the rows with an empty area.
        size_t length = 99;
        const size_t available = c.available ? c.available : c.record.size();
        systemUseArea(reinterpret_cast<const uint8_t*>(c.record.data()), available, area, length);
        EXPECT_EQ(c.area, text(area, length)) << c.what;
    }
}

// ---------------------------------------------------------------- real images

// Serves continuation areas from an image file's bytes.
class ImageBytes : public ContinuationSource {
public:
    // Keeps a reference and no copy, so the string must outlive this object; check() declares the
    // image before the source for that reason.
    explicit ImageBytes(const std::string& bytes) : _bytes(bytes) {}
    bool read(uint32_t block, uint32_t offset, uint32_t length, uint8_t* dest) override {
        // 64-bit, since the block and offset come from the image and their product may exceed 32
        // bits.
        const uint64_t at = uint64_t(block) * kBlockSize + offset;
        if (at + length > _bytes.size())
            return false;
        std::memcpy(dest, _bytes.data() + at, length);
        return true;
    }

private:
    const std::string& _bytes;
};

uint32_t le32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // Goes from the highest byte down, so 14 00 00 00 gives 0x14 = 20. The cast to uint8_t keeps
    // bytes from 0x80 up from being extended with ones where char is signed. The caller must make
    // sure that four bytes are there.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
    return v;
}

// What the source tree says about each entry of its top directory.
struct HostEntry {
    // The whole st_mode with its file type bits, because the PX entry's mode holds both and the
    // two are compared directly.
    uint32_t mode;
    uint32_t uid;
    int64_t mtime;
    std::string target;
};

class RealImages : public ::testing::Test {
protected:
    // Builds a tree with the awkward cases: long, mixed-case and non-ASCII names, different
    // permissions, and relative, absolute and long links. It then reads back what the file system
    // really stored, so that umask or user do not matter to the expectations.
    void SetUp() override {
        const std::string src = dir.path("src");
        writeFile(src + "/A Long Mixed-Case Name, With Spaces.Text", "hello\n");
        writeFile(src + "/" + longName, "long name\n");
        writeFile(src + "/Grüße-日本語.txt", "utf-8\n");
        writeFile(src + "/run.sh", "#!/bin/sh\necho hi\n");
        ::chmod((src + "/run.sh").c_str(), 0755);
        writeFile(src + "/private", "secret\n");
        ::chmod((src + "/private").c_str(), 0600);
        writeFile(src + "/SubDir/inner", "x");
        ::chmod((src + "/SubDir").c_str(), 0750);
        // The targets need not exist. This one gives a ".." component inside the path, the next
        // one a root component.
        ASSERT_EQ(0, ::symlink("SubDir/../run.sh", (src + "/rel").c_str()));
        ASSERT_EQ(0, ::symlink("/usr/bin/env", (src + "/abs").c_str()));
        ASSERT_EQ(0, ::symlink(longLinkTarget.c_str(), (src + "/longlink").c_str()));
        struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
        // Comes after the file was written, which would set the time anew. check() compares this
        // one modification time with the image.
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, (src + "/private").c_str(), times, 0));
        for (const auto& [path, content] : readTree(src)) {
            // Drops files and links inside subdirectories. Directories end in '/', so nested ones
            // pass here and are dropped further down, once that slash is removed.
            if (path.find('/') != std::string::npos && path.back() != '/')
                continue;
            std::string name = path;
            // Paths of directories and links carry one marker character at the end, which is not
            // part of the name on disk.
            if (name.back() == '/' || name.back() == '@')
                name.pop_back();
            if (name.find('/') != std::string::npos)
                continue;
            struct stat st;
            // lstat and not stat, so that a link describes itself; "abs" and "longlink" may point
            // to nothing.
            ASSERT_EQ(0, ::lstat((src + "/" + name).c_str(), &st)) << name;
            HostEntry e{uint32_t(st.st_mode), uint32_t(st.st_uid), int64_t(st.st_mtime), ""};
            if (S_ISLNK(st.st_mode)) {
                char buf[PATH_MAX];
                const ssize_t n = ::readlink((src + "/" + name).c_str(), buf, sizeof(buf));
                ASSERT_GT(n, 0);
                // readlink writes no terminating NUL, so the returned count is the only thing that
                // tells where the target ends.
                e.target.assign(buf, size_t(n));
            }
            host[name] = e;
        }
    }

    // Decodes every record of the root directory and checks it against the tree.
    void check(const std::string& iso) {
        const std::string image = readFile(iso);
        ImageBytes source(image);
        // Block 16 holds the primary volume descriptor. Images made with -J have a second
        // directory tree, which this path does not touch.
        const std::string pvd = image.substr(16 * kBlockSize, kBlockSize);
        // The root's directory record sits at byte 156 of the descriptor, with its block at 2 and
        // its size at 10. Both are stored little-endian first and then big-endian, so the first
        // four bytes are enough.
        const uint32_t rootLba = le32At(pvd, 156 + 2);
        const uint32_t rootSize = le32At(pvd, 156 + 10);
        const std::vector<std::string> records = splitDirectory(image.substr(uint64_t(rootLba) * kBlockSize, rootSize));
        ASSERT_GE(records.size(), 2u);

        auto areaOf = [](const std::string& record, const uint8_t*& area, size_t& length) {
            systemUseArea(reinterpret_cast<const uint8_t*>(record.data()), record.size(), area, length);
        };
        const uint8_t* area;
        size_t length;
        areaOf(records[0], area, length);
        // SP stands in the root's own "." record, which comes first; its skip then applies to the
        // records after it.
        const SuspUse use = findSusp(area, length);
        ASSERT_TRUE(use.present);
        std::unique_ptr<RockRidge> rr(new RockRidge);
        // Skip 0 here, because SP itself sits at the start of this area.
        decodeRockRidge(area, length, 0, source, *rr);
        EXPECT_TRUE(rr->present);
        EXPECT_EQ(RockRidgeProblem::NONE, rr->problem);
        EXPECT_TRUE(S_ISDIR(rr->mode));

        std::map<std::string, HostEntry> seen;
        for (size_t i = 1; i < records.size(); ++i) {
            const std::string& record = records[i];
            const auto* identifier = reinterpret_cast<const uint8_t*>(record.data()) + 33;
            // The identifier's length is at byte 32 and its bytes start at 33. Read as unsigned,
            // since a length above 127 would otherwise turn negative.
            const size_t identifierLength = uint8_t(record[32]);
            areaOf(record, area, length);
            decodeRockRidge(area, length, use.skip, source, *rr);
            EXPECT_EQ(RockRidgeProblem::NONE, rr->problem) << describe(rr->problem);
            EXPECT_TRUE(rr->hasAttributes);
            // The ".." record has passed the checks above, but it has no counterpart among the
            // names collected from the tree.
            if (identifierKind(identifier, identifierLength) == IdentifierKind::PARENT)
                continue;
            ASSERT_TRUE(rr->hasName);
            const std::string name = nameOf(*rr);
            // Uses the record before the next round overwrites it; HostEntry holds its own copies.
            HostEntry e{rr->mode, rr->uid, rr->modification.seconds, rr->isSymlink ? targetOf(*rr) : ""};
            EXPECT_TRUE(rr->modification.present) << name;
            seen[name] = e;

            // Bit 2 of the flags byte at 25 marks a directory, and isoNameLength needs to know
            // that to find where the plain name ends.
            const bool isDir = (uint8_t(record[25]) & 2) != 0;
            const std::string isoName = text(identifier, isoNameLength(identifier, identifierLength, isDir));
            // Only names whose ISO form is easy to foresee are listed; the long and non-ASCII ones
            // are left to the writer.
            const std::map<std::string, std::string> isoNames = {
                {"run.sh", "RUN.SH"}, {"abs", "ABS"}, {"SubDir", "SUBDIR"}, {"private", "PRIVATE"}};
            if (isoNames.count(name)) {
                EXPECT_EQ(isoNames.at(name), isoName) << name;
            }
        }
        // Equal sizes, together with each host name being found below, mean that the image has no
        // extra entries either.
        ASSERT_EQ(host.size(), seen.size());
        for (const auto& [name, want] : host) {
            // Must come before seen[name], which would silently insert an empty entry for a
            // missing name.
            ASSERT_EQ(1u, seen.count(name)) << "missing: " << name;
            const HostEntry& got = seen[name];
            EXPECT_EQ(want.mode, got.mode) << name;
            EXPECT_EQ(want.uid, got.uid) << name;
            EXPECT_EQ(want.target, got.target) << name;
        }
        // Other files got their times from the moment they were created and are not compared; this
        // one was set by hand in SetUp.
        EXPECT_EQ(1234567890, seen["private"].mtime);
    }

    TempDir dir;
    // Longer than a record can hold, so that writers continue it in a CE area.
    const std::string longName = "Name-" + std::string(100, 'M') + std::string(100, 'n') + ".Ext";
    // 60 + 4 + 100 + 1 + 150 = 315 bytes, more than one entry can hold, so the link must be spread
    // over several SL entries.
    const std::string longLinkTarget = std::string(60, 'd') + "/../" + std::string(100, 'e') + "/" + std::string(150, 'F');
    // Filled by SetUp and keyed by the plain name, without the markers of readTree.
    std::map<std::string, HostEntry> host;
};

TEST_F(RealImages, Genisoimage) {
    REQUIRE_TOOL("genisoimage");
    // The tool's helper returns an empty string on success, so a failure prints its text. -R asks
    // for the Rock Ridge entries that check() decodes.
    ASSERT_EQ("", makeGenisoImage(dir.path("src"), dir.path("g.iso"), {"-input-charset", "utf-8", "-R", "-J"}));
    check(dir.path("g.iso"));
}

// The same tree and checks with another writer, which may arrange entries and continuation areas
// differently; the decoded result has to be the same.
TEST_F(RealImages, Xorriso) {
    REQUIRE_TOOL("xorriso");
    ASSERT_EQ("", makeXorrisoImage(dir.path("src"), dir.path("x.iso"), {"-input-charset", "utf-8", "-R", "-J"}));
    check(dir.path("x.iso"));
}

}  // namespace
