// The UDF builder of the tree of entries on crafted images: which entries it
// refuses and why (names given twice, directories named again, what a
// refused directory holds), the identities of hard links, the sections of a
// file's data, kinds, attributes and where each entry was recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/zisofs.h"
#include "tree/entrytree.h"
#include "udf/udf.h"
#include "report/namedagain.h"
#include "udf/udfentries.h"
#include "udf/udftree.h"
#include "udfbuilder.h"
#include "stringoutput.h"

#include <sys/stat.h>

namespace {

using udftest::FileEntry;
using udftest::UdfImage;
using udftest::fid;
using udftest::name8;
using udftest::shortAd;

const uint8_t PARENT = 0x08;

using isotest::StringOutput;
const uint8_t DIRECTORY = 0x02;

class MemorySource : public BlockSource {
public:
    explicit MemorySource(const std::string& bytes) : _bytes(bytes) {}
    bool read(uint64_t offset, void* dst, size_t n) override {
        if (offset > _bytes.size() || n > _bytes.size() - offset)
            return false;
        std::copy(_bytes.begin() + long(offset), _bytes.begin() + long(offset + n), static_cast<char*>(dst));
        return true;
    }
    uint64_t size() const override { return _bytes.size(); }

private:
    const std::string& _bytes;
};

std::string sectionsOf(const EntryTree& t, const Entry& e) {
    std::string text;
    for (uint32_t k = 0; k < e.sectionCount; ++k)
        text += std::to_string(t.section(e, k).start) + "+" + std::to_string(t.section(e, k).length) + " ";
    return text;
}

// Everything the tree holds of entry i, as text.
std::string described(const EntryTree& t, uint32_t i) {
    const Entry& e = t[i];
    const EntryAttributes& a = t.attributes(e);
    return std::string(e.name, e.nameLength) + "|" + std::string(t.target(e), t.targetLength(e)) + "|" +
           std::to_string(t.encoding(e) != nullptr) + "|" + std::to_string(t.identity(e)) + "|" +
           std::to_string(e.parent) + "|" + std::to_string(e.origin) + "|" + std::to_string(t.device(e)) + "|" +
           std::to_string(int(e.kind)) + "|" +
           std::to_string(int(e.refusal)) + "|" + std::to_string(e.pathLength) + "|" + std::to_string(e.leftOut) +
           "|" + std::to_string(e.recordedKind) + "|" + std::to_string(a.known) + "|" + std::to_string(a.links) + "|" +
           std::to_string(a.mode) + "|" + std::to_string(a.uid) + "|" + std::to_string(a.gid) + "|" +
           std::to_string(a.modified) + "." + std::to_string(a.modifiedNanoseconds) + "|" +
           std::to_string(a.accessed) + "." + std::to_string(a.accessedNanoseconds) + "|" + std::to_string(a.size) +
           "|" + sectionsOf(t, e);
}

// The entries of an image's UDF tree, built straight from the walk, whose
// pool keeps their names; a second walk gives the same entries.
struct Built {
    explicit Built(const std::string& image, const MarkedExtents* compressed = nullptr) {
        MemorySource source(image);
        UdfReader reader(source);
        reader.open();
        UdfEntryBuilder builder(entries, compressed);
        udf.stream(reader, builder);
        builder.finish();
        UdfTree names;
        EntryTree again;
        UdfEntryBuilder second(again, compressed);
        names.stream(reader, second);
        second.finish();
        EXPECT_EQ(entries.size(), again.size());
        for (uint32_t i = 0; i < entries.size() && i < again.size(); ++i)
            EXPECT_EQ(described(entries, i), described(again, i));
    }
    std::string path(uint32_t i) const {
        char text[4096];
        size_t n = entries.pathText(i, text, sizeof(text));
        return "/" + std::string(text, n);
    }
    // The entries in order, as "PATH" with the refusal and whether it is left out.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (uint32_t i = 1; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            std::string line = path(i);
            if (e.refusal == Refusal::NAME_GIVEN_TWICE)
                line += " twice";
            if (e.refusal == Refusal::DIRECTORY_NAMED_AGAIN)
                line += " again";
            if (e.leftOut)
                line += " out";
            out.push_back(line);
        }
        return out;
    }
    UdfTree udf;
    EntryTree entries;
};

FileEntry directoryEntry(const std::string& fids) {
    FileEntry d;
    d.fileType = 4;
    d.adType = 3;
    d.ads = fids;
    d.size = fids.size();
    return d;
}

FileEntry plainFile(uint64_t size, const std::string& ads) {
    FileEntry f;
    f.size = size;
    f.ads = ads;
    return f;
}

std::string component(uint8_t type, const std::string& identifier = "") {
    return std::string(1, char(type)) + char(identifier.size()) + std::string(2, '\0') + identifier;
}

// Names given twice in one directory, whatever their kinds: the first in
// the walk wins, a refused directory takes what it holds with it (where
// that has clashes of its own too), and a name in another directory is no
// clash. Hard links share one nonzero identity; the one name of a file
// entry has none.
TEST(UdfEntries, NamesGivenTwiceAndHardLinks) {
    UdfImage u;
    u.putDirectory(2, {fid(PARENT, "", 2, 2), fid(0, name8("a"), 3, 2), fid(DIRECTORY, name8("d"), 4, 2),
                       fid(DIRECTORY, name8("d"), 7, 2), fid(0, name8("a"), 6, 2), fid(0, name8("d"), 3, 2),
                       fid(0, name8("A"), 6, 2)});
    u.putEntry(3, plainFile(0, ""));
    u.putEntry(4, directoryEntry(fid(PARENT, "", 2, 4) + fid(0, name8("x"), 5, 4) + fid(0, name8("a"), 6, 4)));
    u.putEntry(5, plainFile(0, ""));
    u.putEntry(6, plainFile(0, ""));
    u.putEntry(7, directoryEntry(fid(PARENT, "", 2, 7) + fid(0, name8("z"), 5, 7) + fid(0, name8("z"), 8, 7)));
    u.putEntry(8, plainFile(0, ""));
    Built b(u.image);
    EXPECT_EQ((std::vector<std::string>{"/a", "/d", "/d/x", "/d/a", "/d twice out", "/d/z out", "/d/z twice out",
                                        "/a twice out", "/d twice out", "/A"}),
              b.lines());
    ASSERT_EQ(11u, b.entries.size());
    // By file entry: 3 for /a and the file /d; 5 for /d/x and the first
    // /d/z; 6 for /d/a, the second /a and /A.
    const uint32_t three[] = {1, 9}, five[] = {3, 6}, six[] = {4, 8, 10};
    EXPECT_NE(0u, b.entries.identity(b.entries[1]));
    for (uint32_t i : three)
        EXPECT_EQ(b.entries.identity(b.entries[1]), b.entries.identity(b.entries[i])) << i;
    for (uint32_t i : five)
        EXPECT_EQ(b.entries.identity(b.entries[3]), b.entries.identity(b.entries[i])) << i;
    for (uint32_t i : six)
        EXPECT_EQ(b.entries.identity(b.entries[4]), b.entries.identity(b.entries[i])) << i;
    EXPECT_NE(b.entries.identity(b.entries[1]), b.entries.identity(b.entries[3]));
    EXPECT_NE(b.entries.identity(b.entries[3]), b.entries.identity(b.entries[4]));
    // Every other entry is the one name of its file entry.
    for (uint32_t i : {0u, 2u, 5u, 7u})
        EXPECT_EQ(0u, b.entries.identity(b.entries[i])) << b.path(i);
    EXPECT_EQ(7u, b.entries[5].origin);
    EXPECT_EQ(0u, b.entries[5].parent);
    EXPECT_EQ(5u, b.entries[6].parent);
}

// A directory named by a second identifier is refused as a second name,
// also where it gives a name given before; the directory stands once,
// below its first name, and the two share an identity.
TEST(UdfEntries, DirectoryNamedAgain) {
    UdfImage u;
    u.putDirectory(2, {fid(PARENT, "", 2, 2), fid(DIRECTORY, name8("sub"), 4, 2), fid(DIRECTORY, name8("link"), 4, 2),
                       fid(DIRECTORY, name8("sub"), 4, 2), fid(0, name8("link"), 3, 2)});
    Built b(u.image);
    EXPECT_EQ((std::vector<std::string>{"/sub", "/sub/inner", "/link again out", "/sub again out", "/link twice out"}),
              b.lines());
    ASSERT_EQ(6u, b.entries.size());
    EXPECT_NE(0u, b.entries.identity(b.entries[1]));
    EXPECT_EQ(b.entries.identity(b.entries[1]), b.entries.identity(b.entries[3]));
    EXPECT_EQ(b.entries.identity(b.entries[1]), b.entries.identity(b.entries[4]));
    for (uint32_t i : {1u, 3u, 4u})
        EXPECT_EQ(EntryKind::DIRECTORY, b.entries[i].kind);
    EXPECT_EQ(4u, b.entries[3].origin);
    // Each second name is named once, with the path its directory is held under.
    StringOutput fromEntries;
    EXPECT_EQ(2u, reportDirectoriesNamedAgain(b.entries, fromEntries));
    EXPECT_EQ("Not read again, it names the directory /sub a second time: /link\n"
              "Not read again, it names the directory /sub a second time: /sub\n",
              fromEntries.text);
    StringOutput none;
    EXPECT_EQ(0u, reportDirectoriesNamedAgain(Built(UdfImage().image).entries, none));
    EXPECT_EQ("", none.text);
}

// Recorded runs become sections of the image's bytes, runs that are
// allocated or not but unrecorded one run of zeros; data inside the file
// entry lies in the entry's block.
TEST(UdfEntries, SectionsOfTheData) {
    UdfImage u;
    u.putEntry(3, plainFile(9000, shortAd(2048, 20) + shortAd(2048, 0, 1) + shortAd(904, 0, 2) + shortAd(4000, 30)));
    Built b(u.image);
    ASSERT_EQ(4u, b.entries.size());
    const Entry& file = b.entries[1];
    ASSERT_EQ(3u, file.sectionCount);
    EXPECT_EQ(u.byteOf(20), b.entries.section(file, 0).start);
    EXPECT_EQ(2048u, b.entries.section(file, 0).length);
    EXPECT_TRUE(b.entries.section(file, 1).isZeros());
    EXPECT_EQ(2952u, b.entries.section(file, 1).length);
    EXPECT_EQ(u.byteOf(30), b.entries.section(file, 2).start);
    EXPECT_EQ(4000u, b.entries.section(file, 2).length);
    EXPECT_EQ(9000u, b.entries.size(file));
    EXPECT_EQ(nullptr, b.entries.encoding(file));
    const Entry& inner = b.entries[3];
    ASSERT_EQ(1u, inner.sectionCount);
    EXPECT_EQ(6u, b.entries.section(inner, 0).length);
    EXPECT_EQ(u.byteOf(5), b.entries.section(inner, 0).start / udftest::kBlock * udftest::kBlock);
    // A directory's data is its identifiers, not sections; its size is what
    // the entry records.
    EXPECT_EQ(0u, b.entries[2].sectionCount);
    EXPECT_EQ(0u, b.entries[0].sectionCount);
    EXPECT_NE(0u, b.entries.attributes(2).size);
}

// A file whose one recorded extent the ISO tree marks as compressed takes
// the mark, and with it its decoded size; a file of two extents does not.
TEST(UdfEntries, CompressedData) {
    UdfImage u;
    DataMark mark = {DataEncoding::ZISOFS, {'Z', 'F'}, {'p', 'z'}, 4, 15, 123456};
    for (bool split : {false, true}) {
        SCOPED_TRACE(split);
        if (split)
            u.putEntry(3, plainFile(5000, shortAd(2048, 20) + shortAd(2952, 22)));
        MarkedExtents compressed;
        compressed.add(u.byteOf(20), 5000, mark);
        compressed.sort();
        Built b(u.image, &compressed);
        const Entry& file = b.entries[1];
        EXPECT_EQ(split ? nullptr : compressed.find(u.byteOf(20), 5000), b.entries.encoding(file));
        EXPECT_EQ(split ? 5000u : 123456u, b.entries.size(file));
        EXPECT_EQ(5000u, b.entries.recordedLength(file));
    }
}

// Each UDF file type as its kind and the kind's mode bits; a type that is no
// kind of file keeps its number. The mode keeps set-user-ID, set-group-ID
// and sticky; a device's number is never known, since UDF keeps it in
// extended attributes.
TEST(UdfEntries, KindsAndModes) {
    const struct {
        uint8_t recorded;
        EntryKind kind;
        uint32_t bits;
    } types[] = {{5, EntryKind::FILE, S_IFREG},    {6, EntryKind::DEVICE, S_IFBLK}, {7, EntryKind::DEVICE, S_IFCHR},
                 {9, EntryKind::FIFO, S_IFIFO},    {10, EntryKind::SOCKET, S_IFSOCK}, {13, EntryKind::OTHER, 0},
                 {0, EntryKind::OTHER, 0}};
    for (const auto& t : types) {
        SCOPED_TRACE(int(t.recorded));
        UdfImage u;
        FileEntry f = plainFile(0, "");
        f.fileType = t.recorded;
        f.icbFlags = 0x1C0;               // set-user-ID, set-group-ID, sticky
        f.permissions = 0x6318 | 0x0001;  // attribute and delete bits of all three, execute for others
        u.putEntry(3, f);
        Built b(u.image);
        const Entry& e = b.entries[1];
        EXPECT_EQ(t.kind, e.kind);
        EXPECT_EQ(t.bits | 07001u, b.entries.attributes(1).mode);
        EXPECT_EQ(t.kind == EntryKind::OTHER ? t.recorded : 0, e.recordedKind);
        EXPECT_FALSE(b.entries.attributes(1).has(EntryAttributes::DEVICE));
        EXPECT_EQ(3u, e.origin);
    }
    UdfImage u;
    EXPECT_EQ(EntryKind::DIRECTORY, Built(u.image).entries[0].kind);
    EXPECT_EQ(S_IFDIR | 0755u, Built(u.image).entries.attributes(2).mode);
    EXPECT_EQ(2u, Built(u.image).entries[0].origin);
}

// A link's target, with the size its entry records; an owner left
// unspecified; a time left zero is not known, and a known access time is
// the modification time where none is recorded.
TEST(UdfEntries, LinksOwnersAndTimes) {
    UdfImage u;
    std::string components = component(3) + component(5, name8("file.txt"));
    FileEntry link = plainFile(components.size(), components);
    link.fileType = 12;
    link.adType = 3;
    link.uid = 4294967295u;
    link.links = 3;
    u.putEntry(3, link);
    FileEntry sub = directoryEntry(fid(PARENT, "", 2, 4) + fid(0, name8("inner"), 5, 4));
    sub.modified = std::string(12, '\0');
    u.putEntry(4, sub);
    Built b(u.image);
    const Entry& e = b.entries[1];
    EXPECT_EQ(EntryKind::SYMLINK, e.kind);
    EXPECT_EQ("../file.txt", std::string(b.entries.target(e), b.entries.targetLength(e)));
    EXPECT_EQ(0u, e.sectionCount);
    const EntryAttributes& a = b.entries.attributes(1);
    EXPECT_EQ(components.size(), a.size);
    EXPECT_EQ(S_IFLNK | 0755u, a.mode);
    EXPECT_EQ(EntryAttributes::NO_OWNER, a.uid);
    EXPECT_EQ(100u, a.gid);
    EXPECT_EQ(3u, a.links);
    ASSERT_TRUE(a.has(EntryAttributes::MODE));
    ASSERT_TRUE(a.has(EntryAttributes::TIMES));
    // 2020-02-29 13:14:15.50 at UTC+01:00.
    EXPECT_EQ(1582978455, a.modified);
    EXPECT_EQ(500000000u, a.modifiedNanoseconds);
    EXPECT_EQ(1582978455, a.accessed);
    EXPECT_TRUE(a.has(EntryAttributes::ACCESSED));
    EXPECT_FALSE(b.entries.attributes(2).has(EntryAttributes::TIMES));
    EXPECT_FALSE(b.entries.attributes(2).has(EntryAttributes::ACCESSED));
    EXPECT_EQ("", std::string(b.entries.target(b.entries[2])));
}

}  // namespace
