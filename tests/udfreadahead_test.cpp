// The UDF walk's reading ahead on crafted images: a directory read a window
// of its data at a time (identifiers cut by the window, by the extents and
// by the blocks of the data), the file entries its identifiers name read
// together, none of it from a pipe, and an image that cannot be read in one
// place: in each the walk sees what it sees reading every identifier and
// every entry on its own, and fails where that fails, with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "udf/udf.h"
#include "udfbuilder.h"

namespace {

using udftest::FileEntry;
using udftest::UdfImage;
using udftest::fid;
using udftest::kBlock;
using udftest::kPartitionStart;
using udftest::name8;
using udftest::shortAd;

const uint8_t HIDDEN = 0x01;
const uint8_t DIRECTORY = 0x02;
const uint8_t DELETED = 0x04;
const uint8_t PARENT = 0x08;

// An image in memory that records every read, cannot read the bytes from
// `badStart` to `badEnd`, and may say its size is unknown, as a pipe does.
class RecordingSource : public BlockSource {
public:
    explicit RecordingSource(const std::string& bytes) : _bytes(bytes) {}
    bool read(uint64_t offset, void* dst, size_t n) override {
        reads.push_back({offset, n});
        if (offset > _bytes.size() || n > _bytes.size() - offset || (offset < badEnd && offset + n > badStart))
            return false;
        std::copy(_bytes.begin() + long(offset), _bytes.begin() + long(offset + n), static_cast<char*>(dst));
        return true;
    }
    uint64_t size() const override { return pipe ? UNKNOWN_SIZE : _bytes.size(); }

    // Whether a read touched a byte from `start` to `end`.
    bool touched(uint64_t start, uint64_t end) const {
        for (const Read& r : reads)
            if (r.offset < end && r.offset + r.n > start)
                return true;
        return false;
    }

    struct Read {
        uint64_t offset;
        size_t n;
    };
    std::vector<Read> reads;
    uint64_t badStart = 0;
    uint64_t badEnd = 0;
    bool pipe = false;

private:
    const std::string& _bytes;
};

// The path, the file entry's block and the hidden flag of each entry, in
// the order of the walk; and its message, if it fails.
struct Walked {
    std::vector<std::string> entries;
    std::string failure;
    size_t reads = 0;  // of the walk, once the volume is read
};

Walked walk(RecordingSource& source) {
    const std::vector<RecordingSource::Read>& recorded = source.reads;
    struct Lister : UdfVisitor {
        void visit(const UdfEntry& e) override {
            std::string path;
            for (const UdfName& name : e.path())
                path += "/" + std::string(name.c_str(), name.length());
            seen.push_back(path + " " + std::to_string(e.icbBlock()) + (e.hidden() ? " hidden" : ""));
        }
        std::vector<std::string> seen;
    } lister;
    Walked w;
    try {
        UdfReader reader(source);
        reader.open();
        size_t opened = recorded.size();
        reader.walk(lister);
        w.reads = recorded.size() - opened;
    } catch (const Failure& f) {
        w.failure = f.what();
    }
    w.entries = lister.seen;
    return w;
}

// A root of many files: a parent identifier of 40 bytes, then one of 140
// bytes for each file (names of 100 characters), so that identifiers
// straddle the blocks of the data. The data's blocks are recorded out of
// order, one extent each (data block k at partition block 100 + 5k mod
// 18), and file i's entry is at `entryOf(i)`. Identifier 60 is deleted and
// names a block beyond the partition; identifier 61 is hidden.
const size_t FILES = 250;
const size_t FIRST_FID = 40;
const size_t FID_LENGTH = 140;

uint32_t dataBlock(size_t k) { return uint32_t(100 + (k * 5) % 18); }

std::string nameOf(size_t i) {
    std::string name = "file" + std::to_string(i);
    return name + std::string(100 - name.size(), 'x');
}

UdfImage bigRoot(uint32_t (*entryOf)(size_t)) {
    UdfImage u;
    std::string data = fid(PARENT, "", 2, dataBlock(0));
    for (size_t i = 0; i < FILES; ++i) {
        uint8_t characteristics = i == 60 ? DELETED : i == 61 ? HIDDEN : 0;
        data += fid(characteristics, name8(nameOf(i)), i == 60 ? 9999 : entryOf(i), dataBlock(data.size() / kBlock));
        FileEntry f;
        f.size = 0;
        u.putEntry(entryOf(i), f);
    }
    EXPECT_EQ(FIRST_FID + FILES * FID_LENGTH, data.size());
    FileEntry root;
    root.fileType = 4;
    root.size = data.size();
    for (size_t k = 0; k * kBlock < data.size(); ++k) {
        size_t length = std::min<size_t>(kBlock, data.size() - k * kBlock);
        root.ads += shortAd(uint32_t(length), dataBlock(k));
        u.putBytes(dataBlock(k), data.substr(k * kBlock, length));
    }
    u.putEntry(2, root);
    return u;
}

uint32_t sideBySide(size_t i) { return uint32_t(150 + i); }
uint32_t backwards(size_t i) { return uint32_t(399 - i); }
// Apart, and not in the order of the names.
uint32_t scattered(size_t i) { return uint32_t(150 + (i * 7) % FILES); }

// What a walk that reads each identifier and entry on its own sees: the
// files before `upTo`, without the deleted one.
std::vector<std::string> filesOf(uint32_t (*entryOf)(size_t), size_t upTo = FILES) {
    std::vector<std::string> out = {" 2"};
    for (size_t i = 0; i < upTo; ++i)
        if (i != 60)
            out.push_back("/" + nameOf(i) + " " + std::to_string(entryOf(i)) + (i == 61 ? " hidden" : ""));
    return out;
}

uint64_t imageByte(uint32_t lbn) { return uint64_t(kPartitionStart + lbn) * kBlock; }

TEST(UdfReadAhead, ManyIdentifiersInScatteredBlocks) {
    const struct {
        const char* name;
        uint32_t (*entryOf)(size_t);
    } cases[] = {{"side by side", sideBySide}, {"backwards", backwards}, {"scattered", scattered}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdfImage u = bigRoot(c.entryOf);
        RecordingSource source(u.image);
        Walked w = walk(source);
        EXPECT_EQ("", w.failure);
        EXPECT_EQ(filesOf(c.entryOf), w.entries);
    }
}

// Entries that lie side by side, in either order, are read a batch at a
// time, and the directory's data a window at a time: a few dozen reads,
// where one for each identifier would be hundreds.
TEST(UdfReadAhead, EntriesSideBySideAreReadTogether) {
    for (auto entryOf : {sideBySide, backwards}) {
        UdfImage u = bigRoot(entryOf);
        RecordingSource source(u.image);
        Walked w = walk(source);
        ASSERT_EQ("", w.failure);
        EXPECT_LT(w.reads, 40u);
    }
}

// Where a block of the directory's data cannot be read, the walk gives
// every entry before the identifier that the block cuts, and then fails
// as it would reading identifier after identifier: at its head, or at the
// rest of it. Where a file entry cannot be read, the entries of its batch
// before it are still given.
TEST(UdfReadAhead, AnUnreadableBlockFailsWhereItLies) {
    const struct {
        const char* name;
        uint64_t bad;  // image byte of the unreadable block
        size_t filesBefore;
        const char* message;
    } cases[] = {
        // Identifier 58 starts 32 bytes before the end of data block 3.
        {"head", imageByte(dataBlock(4)), 58, "Broken UDF directory at block 2: a file identifier cut short"},
        // Identifier 72 starts in data block 4 and ends in block 5.
        {"rest", imageByte(dataBlock(5)), 72, "Broken UDF file identifier at block 102: the image ends inside it"},
        // Identifier 175 starts 36 bytes before the end of data block 11,
        // past the first window.
        {"head, later", imageByte(dataBlock(12)), 175, "Broken UDF directory at block 2: a file identifier cut short"},
        // Identifier 189 starts in data block 12 and ends in block 13.
        {"rest, later", imageByte(dataBlock(13)), 189,
         "Broken UDF file identifier at block 106: the image ends inside it"},
        {"entry", imageByte(sideBySide(40)), 40, "Broken UDF file entry at block 190: the image ends before it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdfImage u = bigRoot(sideBySide);
        RecordingSource source(u.image);
        source.badStart = c.bad;
        source.badEnd = c.bad + kBlock;
        Walked w = walk(source);
        EXPECT_EQ(c.message, w.failure);
        EXPECT_EQ(filesOf(sideBySide, c.filesBefore), w.entries);
    }
}

// From a pipe nothing is read ahead, which would pull the stream on past
// what the walk needs: at a broken identifier no byte after it has been
// read, nor any entry that a later identifier names.
TEST(UdfReadAhead, NoneFromAPipe) {
    UdfImage u = bigRoot(sideBySide);
    const size_t broken = 100;
    const size_t end = FIRST_FID + (broken + 1) * FID_LENGTH;  // of identifier 100 in the data
    const size_t fidAt = end - FID_LENGTH;
    const uint32_t fidBlock = dataBlock(fidAt / kBlock);
    u.image[imageByte(fidBlock) + fidAt % kBlock + 40] ^= 1;  // in its name: its CRC no longer holds
    RecordingSource source(u.image);
    source.pipe = true;
    Walked w = walk(source);
    EXPECT_EQ("Broken UDF file identifier at block " + std::to_string(fidBlock) + ": CRC", w.failure);
    EXPECT_EQ(filesOf(sideBySide, broken), w.entries);
    EXPECT_FALSE(source.touched(imageByte(sideBySide(broken)), imageByte(sideBySide(FILES))));
    // The rest of the data block the identifier ends in, and every later block.
    EXPECT_FALSE(source.touched(imageByte(dataBlock(end / kBlock)) + end % kBlock,
                                imageByte(dataBlock(end / kBlock) + 1)));
    for (size_t k = end / kBlock + 1; k * kBlock < FIRST_FID + FILES * FID_LENGTH; ++k)
        EXPECT_FALSE(source.touched(imageByte(dataBlock(k)), imageByte(dataBlock(k) + 1))) << k;
}

// Directories nested deeper than the levels that read ahead, each with two
// files, are walked as the levels above them are.
TEST(UdfReadAhead, DeeperThanTheLevelsThatReadAhead) {
    const uint32_t LEVELS = 40;
    UdfImage u;
    std::vector<std::string> expected = {" 2"};
    std::string path;
    for (uint32_t d = 0; d < LEVELS; ++d) {
        const uint32_t self = d == 0 ? 2 : 100 + d;
        std::vector<std::string> fids = {fid(PARENT, "", d == 0 ? 2 : 100 + d - 1, self),
                                          fid(0, name8("a"), 200 + 2 * d, self),
                                          fid(0, name8("b"), 201 + 2 * d, self)};
        u.putEntry(200 + 2 * d, FileEntry());
        u.putEntry(201 + 2 * d, FileEntry());
        if (d + 1 < LEVELS)
            fids.push_back(fid(DIRECTORY, name8("d" + std::to_string(d + 1)), 100 + d + 1, self));
        u.putDirectory(self, fids);
        expected.push_back(path + "/a " + std::to_string(200 + 2 * d));
        expected.push_back(path + "/b " + std::to_string(201 + 2 * d));
        if (d + 1 < LEVELS) {
            path += "/d" + std::to_string(d + 1);
            expected.push_back(path + " " + std::to_string(100 + d + 1));
        }
    }
    RecordingSource source(u.image);
    Walked w = walk(source);
    EXPECT_EQ("", w.failure);
    EXPECT_EQ(expected, w.entries);
}

// A reader of a file's data goes back over its extents as it goes on: a
// window read again from an earlier identifier needs it.
TEST(UdfReadAhead, TheDataReaderGoesBack) {
    std::string image;
    for (size_t i = 0; i < 8 * kBlock; ++i)
        image += char('a' + i % 26 + i / kBlock);
    RecordingSource source(image);
    // The data: 100 bytes of block 5, block 2 whole, 50 zeros (whose block
    // is 0), 300 bytes of block 0.
    mystl::vector<UdfExtent> extents;
    extents.push_back(UdfExtent{UdfExtent::RECORDED, 0, 5, 5 * kBlock, 100});
    extents.push_back(UdfExtent{UdfExtent::RECORDED, 0, 2, 2 * kBlock, kBlock});
    extents.push_back(UdfExtent{UdfExtent::ZEROS, 0, 0, 0, 50});
    extents.push_back(UdfExtent{UdfExtent::RECORDED, 0, 0, 0, 300});
    const std::string data = image.substr(5 * kBlock, 100) + image.substr(2 * kBlock, kBlock) +
                             std::string(50, '\0') + image.substr(0, 300);
    UdfDataReader reader(source, extents);
    const struct {
        uint64_t at;
        size_t n;
        uint32_t block;
    } reads[] = {{2200, 200, 0}, {90, 2100, 5}, {2190, 10, 0}, {0, 100, 5}, {2148, 300, 0}, {150, 10, 2}};
    for (const auto& r : reads) {
        std::string got(r.n, '\0');
        ASSERT_TRUE(reader.read(r.at, reinterpret_cast<uint8_t*>(&got[0]), r.n)) << r.at;
        EXPECT_EQ(data.substr(size_t(r.at), r.n), got) << r.at;
        uint32_t block = 0;
        ASSERT_TRUE(reader.blockAt(r.at, kBlock, block)) << r.at;
        EXPECT_EQ(r.block, block) << r.at;
    }
    uint8_t byte;
    EXPECT_FALSE(reader.read(data.size(), &byte, 1));
    EXPECT_TRUE(reader.read(0, &byte, 1));
}

}  // namespace
