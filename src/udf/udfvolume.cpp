// A UDF volume's structure, read from the anchor down to the root directory.
#include "udf/udfvolume.h"

#include "udf/udffile.h"
#include "udf/udfname.h"
#include "udf/udftag.h"

namespace {
// The volume recognition sequence starts at byte 32,768; its descriptors
// fill sectors of 2,048 bytes or more.
const uint64_t RECOGNITION_START = 32768;
// Descriptors looked at for one step size, which ends a sequence that never settles the question;
// at 2,048 bytes apart they span 131,072 bytes.
const size_t RECOGNITION_LIMIT = 64;

const uint32_t ANCHOR_BLOCK = 256;
const size_t ANCHOR_SIZE = 512;
// In the order they are tried: the first size that turns up a valid anchor becomes the volume's
// block size.
const uint32_t BLOCK_SIZES[] = {2048, 512, 1024, 4096};

// Anchor: the main and the reserve sequence's extents (length, location).
const size_t ANCHOR_MAIN = 16;
// In both extents the length comes first and the location 4 bytes after it.
const size_t ANCHOR_RESERVE = 24;

// Every volume descriptor has its sequence number after the tag.
const size_t SEQUENCE_NUMBER = 16;
const size_t POINTER_EXTENT = 20;

const size_t PRIMARY_SIZE = 512;
const size_t PRIMARY_VOLUME_IDENTIFIER = 24;

const size_t PARTITION_NUMBER = 22;
const size_t PARTITION_START = 188;
const size_t PARTITION_LENGTH = 192;

const size_t LOGICAL_IDENTIFIER = 84;
const size_t LOGICAL_BLOCK_SIZE = 212;
const size_t LOGICAL_CONTENTS = 248;  // long_ad of the file set descriptor
const size_t MAP_TABLE_LENGTH = 264;
const size_t MAP_COUNT = 268;
const size_t MAPS = 440;

// Partition maps: type 1 (6 bytes) names a partition; type 2 (64 bytes) says
// by its identifier how its partition is laid out.
const uint8_t MAP_PHYSICAL = 1;
const uint8_t MAP_TYPED = 2;
const size_t MAP_PHYSICAL_SIZE = 6;
const size_t MAP_TYPED_SIZE = 64;
const size_t MAP1_NUMBER = 4;
const size_t MAP2_IDENTIFIER = 5;  // the identifier field of the regid at 4
const size_t MAP2_NUMBER = 38;
const size_t SPARABLE_PACKET = 40;
const size_t SPARABLE_TABLES = 42;
const size_t SPARABLE_TABLE_SIZE = 44;
const size_t SPARABLE_LOCATIONS = 48;
const size_t METADATA_FILE = 40;
const size_t METADATA_MIRROR = 44;

// Sparing table: tag, regid, entry count, reserved, sequence number, entries.
const size_t SPARING_IDENTIFIER = 17;
const size_t SPARING_COUNT = 48;
const size_t SPARING_ENTRIES = 56;
const size_t SPARING_ENTRY = 8;
const uint32_t SPARING_UNUSED = 0xFFFFFFF0;  // and above: free or defective

// ICB file types of the metadata file and its mirror.
const uint8_t METADATA_FILE_TYPE = 250;
const uint8_t METADATA_MIRROR_TYPE = 251;

const size_t FILE_SET_ROOT = 400;  // long_ad of the root directory's ICB

// long_ad: extent length, logical block, partition reference.
const size_t LONG_AD_BLOCK = 4;
const size_t LONG_AD_PARTITION = 8;

// Bytes of a regid's identifier that are compared, padding included.
const size_t IDENTIFIER_FIELD = 23;

// Compares the whole field, so the bytes after the text must be zero: "*UDF Sparing Table" has 18
// characters, and bytes 18 to 22 must be 0. A longer identifier that merely begins with the text
// does not match.
bool regidIs(const uint8_t* identifier, const char* expected) {
    size_t n = mystl::strlen(expected);
    for (size_t i = 0; i < IDENTIFIER_FIELD; ++i)
        if (identifier[i] != (i < n ? uint8_t(expected[i]) : 0))
            return false;
    return true;
}

// REQUIRES: p has at least as many bytes as the text. The texts used here have 5 characters, and
// the callers pass the 6 bytes after a descriptor's first one.
bool startsWith(const uint8_t* p, const char* text) {
    for (size_t i = 0; text[i] != 0; ++i)
        if (p[i] != uint8_t(text[i]))
            return false;
    return true;
}

// Looks through the recognition sequence with descriptors `step` bytes apart.
bool recognises(BlockSource& source, uint64_t step) {
    // True between BEA01 and TEA01. The first NSR descriptor decides the answer: it counts only
    // inside an extended area. An unknown identifier or a failed read ends the search with false.
    bool extended = false;
    for (size_t i = 0; i < RECOGNITION_LIMIT; ++i) {
        uint8_t d[7];
        if (!source.read(RECOGNITION_START + i * step, d, sizeof(d)))
            return false;
        const uint8_t* id = d + 1;
        if (startsWith(id, "BEA01"))
            extended = true;
        else if (startsWith(id, "TEA01"))
            extended = false;
        else if (startsWith(id, "NSR02") || startsWith(id, "NSR03"))
            return extended;
        else if (!startsWith(id, "CD001") && !startsWith(id, "CDW02") && !startsWith(id, "BOOT2"))
            return false;
    }
    return false;
}

// Looks at the tag alone, so a block whose tag is all zero counts as blank whatever follows the
// tag.
bool isBlank(const uint8_t* tag) {
    for (size_t i = 0; i < UDF_TAG_SIZE; ++i)
        if (tag[i] != 0)
            return false;
    return true;
}

// Whether block `at` (blocks of `blockSize` bytes) holds an anchor.
bool anchorAt(BlockSource& source, uint32_t blockSize, uint64_t at, uint8_t* d) {
    // The bound comes first because the block number is narrowed to 32 bits for the tag check
    // below; without it a large number would wrap and be compared as another block.
    if (at > UINT32_MAX || !source.read(at * blockSize, d, ANCHOR_SIZE))
        return false;
    UdfTag tag(d, ANCHOR_SIZE);
    return tag.id() == UDF_ANCHOR && tag.fault(uint32_t(at)) == nullptr;
}

// Looks for the anchor at block 256, then at the last block and 256 blocks
// before it, with each block size a volume may have. An image whose end is
// not known (a pipe) has only the anchor at block 256: looking for the last
// block would read it all.
bool findAnchor(BlockSource& source, uint32_t& blockSize, uint8_t* d) {
    const bool endKnown = source.size() != BlockSource::UNKNOWN_SIZE;
    for (uint32_t size : BLOCK_SIZES) {
        uint64_t blocks = source.size() / size;
        // More than 256 blocks are needed for block 256 to exist, and the same test keeps the last
        // subtraction from wrapping: with 257 blocks the places tried are 256, 256 and 0. On
        // success d holds the anchor and blockSize is set; otherwise blockSize is left as it was.
        if (blocks > ANCHOR_BLOCK &&
            (anchorAt(source, size, ANCHOR_BLOCK, d) ||
             (endKnown && (anchorAt(source, size, blocks - 1, d) ||
                           anchorAt(source, size, blocks - 1 - ANCHOR_BLOCK, d))))) {
            blockSize = size;
            return true;
        }
    }
    return false;
}

// Why block 256 of 2,048 bytes holds no anchor, for the message when no
// anchor is found anywhere.
const char* noAnchorAt256(BlockSource& source) {
    // The cases go from the plainest to the most particular: unreadable, blank, a tag with a
    // fault, and last a sound tag that belongs to something other than an anchor.
    uint8_t d[ANCHOR_SIZE];
    if (!source.read(uint64_t(ANCHOR_BLOCK) * BLOCK_SIZE, d, sizeof(d)))
        return "the image ends before it";
    if (isBlank(d))
        return "nothing";
    UdfTag tag(d, sizeof(d));
    const char* fault = tag.fault(ANCHOR_BLOCK);
    return fault != nullptr ? fault : "another descriptor";
}

// Also called for tags that failed their check, where the id can be any value, so the default has
// to give a usable name.
const char* nameOf(uint16_t tagId) {
    switch (tagId) {
    case UDF_PRIMARY_VOLUME:
        return "primary volume descriptor";
    case UDF_VOLUME_POINTER:
        return "volume descriptor pointer";
    case UDF_IMPLEMENTATION_USE:
        return "implementation use volume descriptor";
    case UDF_PARTITION:
        return "partition descriptor";
    case UDF_LOGICAL_VOLUME:
        return "logical volume descriptor";
    case UDF_UNALLOCATED_SPACE:
        return "unallocated space descriptor";
    case UDF_TERMINATING:
        return "terminating descriptor";
    default:
        return "volume descriptor";
    }
}

// Copies a descriptor out of the read buffer, which the next block of the sequence overwrites.
mystl::vector<uint8_t> bytes(const uint8_t* p, size_t n) {
    mystl::vector<uint8_t> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i)
        v.push_back(p[i]);
    return v;
}

// Decodes an identifier field of `width` bytes and cuts the result to what a string2 holds. A
// field that does not decode fails the volume, with the descriptor and block named in the message.
string2 identifier(const uint8_t* field, size_t width, const char* descriptor, uint32_t block) {
    UdfName name;
    const char* fault = decodeUdfDstring(field, width, name);
    if (fault != nullptr)
        brokenUdf(descriptor, block, fault);
    return string2(name.c_str(), name.length() < string2::MAX_LENGTH ? name.length() : string2::MAX_LENGTH);
}
}  // namespace

// With 4,096-byte sectors the first pass usually stops at its second step, which lands in the
// middle of a sector at byte 34,816; the second pass then starts over with the wider step.
bool recognisesUdf(BlockSource& source) { return recognises(source, 2048) || recognises(source, 4096); }

// Recognition goes first, so the anchor is looked for only on an image that announces UDF. The
// block size and the anchor found are dropped; open() finds them again.
bool hasUdf(BlockSource& source) {
    uint32_t blockSize;
    uint8_t d[ANCHOR_SIZE];
    return recognisesUdf(source) && findAnchor(source, blockSize, d);
}

// Each step needs the one before it: the anchor gives the block size and the extents, the sequence
// gives the descriptors, the maps give the partitions, and the file set is addressed through a
// partition. Only a failure while reading the main sequence leads to the reserve; a fault found
// later in the identifiers, maps or file set is final.
void UdfVolume::open(BlockSource& source) {
    uint32_t mainStart, mainLength, reserveStart, reserveLength;
    readAnchor(source, mainStart, mainLength, reserveStart, reserveLength);
    Sequence s;
    try {
        readSequence(source, mainStart, mainLength, s);
    } catch (const Failure& mainFailure) {
        try {
            // Drops what the main sequence yielded before it failed. Otherwise its descriptors
            // would compete with the reserve's by sequence number and the two copies could mix.
            s = Sequence();
            readSequence(source, reserveStart, reserveLength, s);
        } catch (const Failure&) {
            // When both copies fail, the main one's fault is reported.
            throw mainFailure;
        }
    }
    _volumeIdentifier = identifier(&s.primary[PRIMARY_VOLUME_IDENTIFIER], 32, "primary volume descriptor",
                                   s.primaryBlock);
    _logicalVolumeIdentifier = identifier(&s.logical[LOGICAL_IDENTIFIER], 128, "logical volume descriptor",
                                          s.logicalBlock);
    readMaps(source, s);
    readFileSet(source, s);
}

// Sets _blockSize, on which all later block arithmetic rests, and returns both extents with
// lengths in bytes and starts in blocks.
void UdfVolume::readAnchor(BlockSource& source, uint32_t& mainStart, uint32_t& mainLength, uint32_t& reserveStart,
                           uint32_t& reserveLength) {
    uint8_t d[ANCHOR_SIZE];
    if (!findAnchor(source, _blockSize, d)) {
        ostringstream2 text;
        text << "No UDF anchor volume descriptor pointer: at block 256 " << noAnchorAt256(source);
        if (source.size() == BlockSource::UNKNOWN_SIZE)
            text << "; a pipe cannot reach one at the end of the image: read it with -f";
        else
            text << ", none at the last block or 256 blocks before it";
        throw Failure(text.str());
    }
    mainLength = le32(d + ANCHOR_MAIN);
    mainStart = le32(d + ANCHOR_MAIN + 4);
    reserveLength = le32(d + ANCHOR_RESERVE);
    reserveStart = le32(d + ANCHOR_RESERVE + 4);
}

// The sequence ends at a terminating descriptor, at a blank block or at the
// end of its extent; a pointer moves it to another extent. All of it counts
// against one bound, so pointers that lead round in a circle end too.
void UdfVolume::readSequence(BlockSource& source, uint32_t start, uint32_t length, Sequence& s) const {
    mystl::vector<uint8_t> d = udfBuffer(_blockSize);
    uint64_t at = start;
    // Whole blocks only: 32,768 bytes in blocks of 2,048 are 16, and a partial block at the end is
    // left out. A length below one block skips the loop, and the checks after it then throw.
    uint64_t left = length / _blockSize;
    // `seen` counts pointers as well as kept descriptors and is not reset when a pointer moves the
    // sequence, which is what ends a circle of pointers.
    for (size_t seen = 0; left > 0; ++seen) {
        if (seen == UDF_MAX_VOLUME_DESCRIPTORS || at > UINT32_MAX)
            brokenUdf("volume descriptor sequence", at, "more descriptors than a volume has");
        if (!source.read(at * _blockSize, &d[0], _blockSize))
            brokenUdf("volume descriptor sequence", at, "the image ends inside it");
        // Tested before the tag is checked, because a blank block is a regular end of the sequence
        // and not a broken descriptor.
        if (isBlank(&d[0]))
            break;
        UdfTag tag(&d[0], _blockSize);
        uint16_t id = tag.id();
        const char* fault = tag.fault(uint32_t(at));
        if (fault != nullptr)
            brokenUdf(nameOf(id), at, fault);
        // The range test takes in the anchor's id, which has no place inside a sequence and is
        // therefore excluded by name.
        if (id < UDF_PRIMARY_VOLUME || id > UDF_TERMINATING || id == UDF_ANCHOR)
            brokenUdf("volume descriptor sequence", at, "a descriptor of another kind");
        if (id == UDF_TERMINATING)
            break;
        // The new extent replaces the rest of the current one; blocks after the pointer are not
        // read. A pointer to less than one block sets `left` to 0 and so ends the sequence.
        if (id == UDF_VOLUME_POINTER) {
            left = le32(&d[POINTER_EXTENT]) / _blockSize;
            at = le32(&d[POINTER_EXTENT + 4]);
            continue;
        }
        keep(&d[0], uint32_t(at), s);
        ++at;
        --left;
    }
    // Throwing here, inside readSequence, lets open() turn to the reserve when the main sequence
    // is readable but incomplete.
    if (s.primary.empty())
        throw Failure("The UDF volume descriptor sequence holds no primary volume descriptor");
    if (s.logical.empty())
        throw Failure("The UDF volume descriptor sequence holds no logical volume descriptor");
    if (s.partitions.empty())
        throw Failure("The UDF volume descriptor sequence holds no partition descriptor");
}

// The highest sequence number prevails, and among equal numbers the one read last: of 3, 5, 4 the
// 5 stays, of 5, 5 the second does. The caller has already checked the tag.
void UdfVolume::keep(const uint8_t* d, uint32_t block, Sequence& s) const {
    uint32_t number = le32(d + SEQUENCE_NUMBER);
    switch (le16(d)) {
    case UDF_PRIMARY_VOLUME:
        if (s.primary.empty() || number >= s.primaryNumber) {
            s.primary = bytes(d, PRIMARY_SIZE);
            s.primaryBlock = block;
            s.primaryNumber = number;
        }
        return;
    case UDF_LOGICAL_VOLUME:
        if (s.logical.empty() || number >= s.logicalNumber) {
            // The whole block is kept, unlike the primary's 512 bytes, because the partition maps
            // run from byte 440 up to the end of the block.
            s.logical = bytes(d, _blockSize);
            s.logicalBlock = block;
            s.logicalNumber = number;
        }
        return;
    case UDF_PARTITION: {
        Partition p = {le16(d + PARTITION_NUMBER), le32(d + PARTITION_START), le32(d + PARTITION_LENGTH), number};
        // Partition descriptors compete only with those of the same partition number, so a volume
        // may have several partitions side by side.
        for (Partition& kept : s.partitions)
            if (kept.number == p.number) {
                if (number >= kept.sequenceNumber)
                    kept = p;
                return;
            }
        s.partitions.push_back(p);
        return;
    }
    default:
        return;  // implementation use and unallocated space say nothing a reader needs
    }
}

// The reference points into s.partitions and holds while that vector is unchanged. Throws when no
// descriptor has the number, so callers need no check of their own.
const UdfVolume::Partition& UdfVolume::partition(const Sequence& s, uint16_t number) const {
    for (const Partition& p : s.partitions)
        if (p.number == number)
            return p;
    ostringstream2 text;
    text << "partition map of partition " << uint32_t(number) << ", which has no partition descriptor";
    brokenUdf("logical volume descriptor", s.logicalBlock, text.str().c_str());
}

// Maps are read in order, so that each one's reference is its place in the
// table; a metadata map is completed once the partition below it is known.
void UdfVolume::readMaps(BlockSource& source, const Sequence& s) {
    const uint8_t* d = &s.logical[0];
    // The sequence was read in blocks of the anchor's size; a volume that records another size
    // would have its block numbers turned into wrong byte offsets.
    if (le32(d + LOGICAL_BLOCK_SIZE) != _blockSize) {
        ostringstream2 text;
        text << "logical block size " << le32(d + LOGICAL_BLOCK_SIZE) << ", the sectors' " << _blockSize;
        brokenUdf("logical volume descriptor", s.logicalBlock, text.str().c_str());
    }
    // Held in 64 bits so that adding MAPS cannot wrap in the bound below. A block of 512 bytes
    // leaves 72 bytes for maps, enough for 12 physical ones.
    uint64_t tableLength = le32(d + MAP_TABLE_LENGTH);
    uint32_t count = le32(d + MAP_COUNT);
    if (MAPS + tableLength > _blockSize)
        brokenUdf("logical volume descriptor", s.logicalBlock, "partition maps longer than the block");
    // Starts afresh with the volume's own block size in place of the constructor's default, and
    // drops the partitions of an earlier open().
    _partitions = UdfPartitions(_blockSize);
    mystl::vector<MetadataMap> metadata;
    // The partition number of each map, indexed by the map's reference; below() searches it.
    mystl::vector<uint16_t> numbers;
    size_t at = MAPS;
    for (uint32_t i = 0; i < count; ++i) {
        // Cannot wrap, because no map accepted so far was longer than what was left. Requiring at
        // least 2 bytes, the type and length, keeps the length byte inside the table and makes
        // each round advance, so a huge count runs out of table and fails.
        size_t left = size_t(MAPS + tableLength - at);
        if (left < 2 || d[at + 1] < 2 || d[at + 1] > left)
            brokenUdf("logical volume descriptor", s.logicalBlock, "a partition map cut short");
        numbers.push_back(readMap(source, s, d + at, metadata));
        at += d[at + 1];
    }
    if (_partitions.count() == 0)
        brokenUdf("logical volume descriptor", s.logicalBlock, "no partition maps");
    // Done after the loop because a metadata map may stand before the map of the partition that
    // holds its file.
    for (const MetadataMap& m : metadata)
        readMetadataFile(source, below(s, numbers, metadata, m), m);
}

// The reference of the map of the partition that holds a metadata map's file.
uint16_t UdfVolume::below(const Sequence& s, const mystl::vector<uint16_t>& numbers,
                          const mystl::vector<MetadataMap>& metadata, const MetadataMap& m) const {
    // A metadata map carries the same partition number as the map below it, so metadata references
    // are passed over. With a physical map of partition 0 at reference 0 and a metadata map of
    // partition 0 at reference 1, the result is 0.
    for (size_t ref = 0; ref < numbers.size(); ++ref) {
        bool isMetadata = false;
        for (const MetadataMap& other : metadata)
            isMetadata = isMetadata || other.ref == ref;
        if (numbers[ref] == m.partitionNumber && !isMetadata)
            return uint16_t(ref);
    }
    brokenUdf("logical volume descriptor", s.logicalBlock, "a metadata partition map without its partition's map");
}

// Adds the map's reference; returns the number of the partition it maps.
uint16_t UdfVolume::readMap(BlockSource& source, const Sequence& s, const uint8_t* map,
                            mystl::vector<MetadataMap>& metadata) {
    if (map[0] == MAP_PHYSICAL && map[1] == MAP_PHYSICAL_SIZE) {
        const Partition& p = partition(s, le16(map + MAP1_NUMBER));
        _partitions.addPhysical(p.start, p.length);
        return p.number;
    }
    // The fixed size also guarantees that the fields read below, up to byte 64 of the map, lie
    // inside it.
    if (map[0] != MAP_TYPED || map[1] != MAP_TYPED_SIZE)
        brokenUdf("logical volume descriptor", s.logicalBlock, "unknown partition map type");
    const uint8_t* identifier = map + MAP2_IDENTIFIER;
    if (regidIs(identifier, "*UDF Virtual Partition"))
        throw Failure("UDF virtual partitions (VAT, written incrementally) are not supported");
    if (regidIs(identifier, "*UDF Sparable Partition")) {
        readSparableMap(source, s, map);
        return le16(map + MAP2_NUMBER);
    }
    if (!regidIs(identifier, "*UDF Metadata Partition"))
        brokenUdf("logical volume descriptor", s.logicalBlock, "unknown partition map identifier");
    uint16_t number = le16(map + MAP2_NUMBER);
    // Called only for its failure when the partition has no descriptor.
    partition(s, number);
    // The count before addMetadata() is the reference this map is about to get, so the two must
    // stay in this order. The partition is added at once, without its extents, to keep the
    // references of later maps in step.
    MetadataMap m = {uint16_t(_partitions.count()), number, le32(map + METADATA_FILE), le32(map + METADATA_MIRROR)};
    metadata.push_back(m);
    _partitions.addMetadata();
    return number;
}

// The first of the sparing table's copies whose tag holds is used.
void UdfVolume::readSparableMap(BlockSource& source, const Sequence& s, const uint8_t* map) {
    const Partition& p = partition(s, le16(map + MAP2_NUMBER));
    uint32_t packetLength = le16(map + SPARABLE_PACKET);
    uint32_t copies = map[SPARABLE_TABLES];
    uint64_t tableSize = le32(map + SPARABLE_TABLE_SIZE);
    // Four copies are the most the map has room for: 48 + 4 * 4 = 64 bytes. The lower bound on the
    // table size keeps its header fields inside the buffer, and the upper bound limits what is
    // allocated.
    if (packetLength == 0 || copies < 1 || copies > 4 || tableSize < SPARING_ENTRIES ||
        tableSize > UDF_MAX_SPARING_TABLE)
        brokenUdf("logical volume descriptor", s.logicalBlock, "a sparable partition map out of bounds");
    // Rounded up to whole blocks: a table of 3,000 bytes in blocks of 2,048 is read as 4,096.
    size_t readSize = size_t((tableSize + _blockSize - 1) / _blockSize * _blockSize);
    mystl::vector<uint8_t> t = udfBuffer(readSize);
    const char* fault = "the image ends before it";
    uint32_t firstLocation = le32(map + SPARABLE_LOCATIONS);
    for (uint32_t copy = 0; copy < copies; ++copy) {
        uint32_t location = le32(map + SPARABLE_LOCATIONS + 4 * copy);
        if (!source.read(uint64_t(location) * _blockSize, &t[0], readSize))
            continue;
        // Given the table's recorded size, not the rounded one, so the padding read after the
        // table is not taken as part of it.
        UdfTag tag(&t[0], size_t(tableSize));
        const char* why = tag.fault(location);
        if (why == nullptr && tag.id() != UDF_SPARING_TABLE)
            why = "another descriptor";
        if (why == nullptr && !regidIs(&t[SPARING_IDENTIFIER], "*UDF Sparing Table"))
            why = "no sparing table identifier";
        // Read even when a fault is already known; the buffer has at least SPARING_ENTRIES bytes,
        // so the count lies inside it.
        size_t entries = le16(&t[SPARING_COUNT]);
        // A table of 2,048 bytes holds at most (2048 - 56) / 8 = 249 entries.
        if (why == nullptr && SPARING_ENTRIES + entries * SPARING_ENTRY > tableSize)
            why = "more entries than the table holds";
        if (why != nullptr) {
            // The message at the end names the first copy's location, so only the first copy's
            // fault may go with it. If that copy could not be read, the initial text stands.
            if (copy == 0)
                fault = why;
            continue;
        }
        mystl::vector<UdfSparing> table;
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* e = &t[SPARING_ENTRIES + i * SPARING_ENTRY];
            UdfSparing entry = {le32(e), le32(e + 4)};
            // Free and defective entries stand for no original packet and are left out of the
            // table.
            if (entry.original < SPARING_UNUSED)
                table.push_back(entry);
        }
        _partitions.addSparable(p.start, p.length, packetLength, table);
        return;
    }
    brokenUdf("sparing table", firstLocation, fault);
}

// The metadata file's mirror stands in for the file when the file's entry is
// broken.
void UdfVolume::readMetadataFile(BlockSource& source, uint16_t below, const MetadataMap& m) {
    // Both files are read through the partition below, since the metadata partition itself has no
    // extents until the end of this method. An entry of the wrong file type counts as broken too,
    // and when the mirror fails as well, the file's own failure is thrown.
    UdfFileEntry entry;
    try {
        entry.read(source, _partitions, below, m.file);
        if (entry.recordedType() != METADATA_FILE_TYPE)
            brokenUdf("metadata file entry", m.file, "not a metadata file");
    } catch (const Failure& fileFailure) {
        try {
            entry.read(source, _partitions, below, m.mirror);
            if (entry.recordedType() != METADATA_MIRROR_TYPE)
                brokenUdf("metadata mirror file entry", m.mirror, "not a metadata mirror file");
        } catch (const Failure&) {
            throw fileFailure;
        }
    }
    // The extents come from whichever entry was read last without failing, the file's or the
    // mirror's.
    _partitions.setMetadataFile(m.ref, entry.extents());
}

// Must follow readMaps(): the file set's block number is relative to a partition reference, which
// may be that of a metadata partition.
void UdfVolume::readFileSet(BlockSource& source, const Sequence& s) {
    const uint8_t* contents = &s.logical[LOGICAL_CONTENTS];
    uint32_t block = le32(contents + LONG_AD_BLOCK);
    uint16_t ref = le16(contents + LONG_AD_PARTITION);
    mystl::vector<uint8_t> d = udfBuffer(_blockSize);
    _partitions.readBlock(source, ref, block, &d[0], "file set descriptor");
    UdfTag(&d[0], _blockSize).check(UDF_FILE_SET, block, "file set descriptor");
    // The block is at byte 404 and the partition reference at byte 408, both inside the smallest
    // block of 512 bytes. They are only stored here; the root's file entry is not read.
    _rootBlock = le32(&d[FILE_SET_ROOT + LONG_AD_BLOCK]);
    _rootRef = le16(&d[FILE_SET_ROOT + LONG_AD_PARTITION]);
}
