// UDF file entries and their allocation descriptors.
#include "udf/udffile.h"

#include "udf/udftag.h"

namespace {
const char* const ENTRY = "file entry";
const char* const CONTINUATION = "allocation extent descriptor";

// Field offsets shared by file entries and extended file entries.
const size_t ICB_STRATEGY = 20;
const size_t ICB_FILE_TYPE = 27;
const size_t ICB_FLAGS = 34;
const size_t UID = 36;
const size_t GID = 40;
const size_t PERMISSIONS = 44;
const size_t LINK_COUNT = 48;
const size_t INFORMATION_LENGTH = 56;

// Where the two kinds differ.
struct Layout {
    size_t accessTime;
    size_t modificationTime;
    size_t attributeTime;
    size_t eaLength;
    size_t adLength;
    size_t head;  // extended attributes, then allocation descriptors, follow
};
const Layout PLAIN = {72, 84, 96, 168, 172, 176};
const Layout EXTENDED = {80, 92, 116, 208, 212, 216};

const uint16_t STRATEGY_DIRECT = 4;

// Allocation descriptor kinds (ICB flags, bits 0-2) and their sizes.
const uint8_t AD_SHORT = 0;
const uint8_t AD_LONG = 1;
const uint8_t AD_EXTENDED = 2;
const uint8_t AD_EMBEDDED = 3;
const size_t SHORT_AD = 8;
const size_t LONG_AD = 16;
const size_t EXTENDED_AD = 20;

// Extent types (the two high bits of an extent length).
const uint32_t EXTENT_RECORDED = 0;
const uint32_t EXTENT_CONTINUED = 3;

// Allocation extent descriptor: the tag, the previous one's location, the
// length of its descriptors, then the descriptors.
const size_t AED_LENGTH = 20;
const size_t AED_HEAD = 24;

uint64_t uint64At(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// ICB file types.
UdfFileType typeOf(uint8_t recorded) {
    switch (recorded) {
    case 4:
        return UdfFileType::DIRECTORY;
    case 5:
        return UdfFileType::FILE;
    case 6:
        return UdfFileType::BLOCK_DEVICE;
    case 7:
        return UdfFileType::CHAR_DEVICE;
    case 9:
        return UdfFileType::FIFO;
    case 10:
        return UdfFileType::SOCKET;
    case 12:
        return UdfFileType::SYMLINK;
    default:
        return UdfFileType::OTHER;
    }
}

// Each class of user (other, group, owner) has five bits, of which the low
// three are execute, write and read as in POSIX; the ICB flags carry the
// set-user-ID (bit 6), set-group-ID (bit 7) and sticky (bit 8) bits.
uint16_t modeOf(uint32_t permissions, uint16_t icbFlags) {
    uint32_t mode = (permissions & 7) | ((permissions >> 5) & 7) << 3 | ((permissions >> 10) & 7) << 6;
    if ((icbFlags & 0x40) != 0)
        mode |= 04000;
    if ((icbFlags & 0x80) != 0)
        mode |= 02000;
    if ((icbFlags & 0x100) != 0)
        mode |= 01000;
    return uint16_t(mode);
}

size_t descriptorSize(uint8_t adType) {
    return adType == AD_SHORT ? SHORT_AD : adType == AD_LONG ? LONG_AD : EXTENDED_AD;
}

// "<before> a <middle> b <after>", for the messages that give two numbers.
[[noreturn]] void brokenEntry(uint32_t block, const char* before, uint64_t a, const char* middle, uint64_t b,
                              const char* after) {
    ostringstream2 text;
    text << before << a << middle << b << after;
    brokenUdf(ENTRY, block, text.str().c_str());
}
}  // namespace

UdfFileEntry::UdfFileEntry() : _ref(0), _block(0) { forget(); }

UdfFileType UdfFileEntry::type() const { return typeOf(_recordedType); }

// The block's buffer is kept from one read to the next: a walk reads one
// entry after another into the same object.
void UdfFileEntry::read(BlockSource& source, const UdfPartitions& partitions, uint16_t ref, uint32_t block) {
    forget();
    _ref = ref;
    _block = block;
    const size_t blockSize = partitions.blockSize();
    if (_buffer.size() != blockSize)
        _buffer = udfBuffer(blockSize);
    uint8_t* d = &_buffer[0];
    partitions.readBlock(source, ref, block, d, ENTRY);
    UdfTag tag(d, blockSize);
    bool extended = tag.id() == UDF_EXTENDED_FILE_ENTRY;
    tag.check(extended ? UDF_EXTENDED_FILE_ENTRY : UDF_FILE_ENTRY, block, ENTRY);
    if (le16(d + ICB_STRATEGY) != STRATEGY_DIRECT) {
        ostringstream2 text;
        text << "ICB strategy " << uint32_t(le16(d + ICB_STRATEGY)) << " is not supported";
        brokenUdf(ENTRY, block, text.str().c_str());
    }
    readFields(d, extended);
    const Layout& layout = extended ? EXTENDED : PLAIN;
    uint64_t eaLength = le32(d + layout.eaLength);
    uint64_t adLength = le32(d + layout.adLength);
    if (layout.head + eaLength + adLength > blockSize)
        brokenUdf(ENTRY, block, "extended attributes and allocation descriptors longer than the block");
    size_t area = size_t(layout.head + eaLength);
    uint8_t adType = uint8_t(le16(d + ICB_FLAGS) & 7);
    if (adType == AD_EMBEDDED) {
        if (_size > adLength)
            brokenEntry(block, "embedded data of ", adLength, " bytes for a size of ", _size, "");
        mystl::vector<UdfExtent> runs;
        partitions.locate(ref, block, blockSize, runs);  // found before, by readBlock
        addEmbedded(runs, area);
        return;
    }
    if (adType != AD_SHORT && adType != AD_LONG && adType != AD_EXTENDED)
        brokenUdf(ENTRY, block, "unknown allocation descriptor type");
    readAllocation(source, partitions, d + area, size_t(adLength), adType);
}

void UdfFileEntry::forget() {
    _recordedType = 0;
    _size = 0;
    _mode = 0;
    _uid = 0;
    _gid = 0;
    _links = 0;
    _modified = _accessed = _changed = UdfTime();
    _embedded = false;
    _covered = 0;
    _extents.clear();
}

void UdfFileEntry::readFields(const uint8_t* d, bool extended) {
    const Layout& layout = extended ? EXTENDED : PLAIN;
    _recordedType = d[ICB_FILE_TYPE];
    _size = uint64At(d + INFORMATION_LENGTH);
    _mode = modeOf(le32(d + PERMISSIONS), le16(d + ICB_FLAGS));
    _uid = le32(d + UID);
    _gid = le32(d + GID);
    _links = le16(d + LINK_COUNT);
    _accessed = decodeUdfTime(d + layout.accessTime);
    _modified = decodeUdfTime(d + layout.modificationTime);
    _changed = decodeUdfTime(d + layout.attributeTime);
}

// The data lies in the entry's own block, which may itself be recorded in
// more than one run (a metadata file's extents need not be contiguous).
void UdfFileEntry::addEmbedded(const mystl::vector<UdfExtent>& blockRuns, size_t from) {
    _embedded = true;
    uint64_t skip = from;
    uint64_t remaining = _size;
    for (const UdfExtent& run : blockRuns) {
        if (remaining == 0)
            break;
        if (skip >= run.length) {
            skip -= run.length;
            continue;
        }
        UdfExtent e = run;
        e.offset += skip;
        e.length = run.length - skip < remaining ? run.length - skip : remaining;
        skip = 0;
        remaining -= e.length;
        _extents.push_back(e);
    }
}

// Descriptors are taken until they cover the file's size: an extent length
// of 0 ends the list early, and a continuation (extent type 3) moves the list
// to an allocation extent descriptor. Both the descriptors and the
// continuations are counted against bounds, so a chain that loops back ends.
void UdfFileEntry::readAllocation(BlockSource& source, const UdfPartitions& partitions, const uint8_t* area,
                                  size_t length, uint8_t adType) {
    const size_t blockSize = partitions.blockSize();
    const size_t step = descriptorSize(adType);
    mystl::vector<uint8_t> aed;
    size_t continuations = 0;
    while (_covered < _size && length >= step) {
        uint32_t extentLength = le32(area) & 0x3FFFFFFF;
        uint32_t extentType = le32(area) >> 30;
        uint32_t at = le32(area + (adType == AD_EXTENDED ? 12 : 4));
        uint16_t ref = adType == AD_SHORT ? _ref : le16(area + (adType == AD_EXTENDED ? 16 : 8));
        area += step;
        length -= step;
        if (extentLength == 0)
            break;
        if (extentType != EXTENT_CONTINUED) {
            addExtent(source, partitions, extentType, extentLength, ref, at);
            continue;
        }
        if (++continuations > UDF_MAX_CONTINUATIONS)
            brokenUdf(ENTRY, _block, "too many allocation extent descriptors");
        if (aed.empty())
            aed = udfBuffer(blockSize);
        partitions.readBlock(source, ref, at, &aed[0], CONTINUATION);
        UdfTag(&aed[0], blockSize).check(UDF_ALLOCATION_EXTENT, at, CONTINUATION);
        uint64_t held = le32(&aed[AED_LENGTH]);
        uint64_t room = (extentLength < blockSize ? extentLength : blockSize);
        if (room < AED_HEAD || held > room - AED_HEAD)
            brokenUdf(CONTINUATION, at, "descriptors longer than its extent");
        area = &aed[AED_HEAD];
        length = size_t(held);
    }
    if (_covered < _size)
        brokenEntry(_block, "allocation descriptors cover ", _covered, " of ", _size, " bytes");
}

// Extents allocated but not recorded, and those not allocated at all, read
// as zeros.
void UdfFileEntry::addExtent(BlockSource& source, const UdfPartitions& partitions, uint32_t type, uint32_t length,
                             uint16_t ref, uint32_t at) {
    uint64_t take = length < _size - _covered ? length : _size - _covered;
    size_t before = _extents.size();
    if (type == EXTENT_RECORDED) {
        const char* fault = partitions.locate(ref, at, take, _extents);
        if (fault != nullptr)
            brokenUdf(ENTRY, _block, fault);
        for (size_t i = before; i < _extents.size(); ++i)
            if (_extents[i].offset > source.size() || _extents[i].length > source.size() - _extents[i].offset)
                brokenUdf(ENTRY, _block, "data beyond the end of the image");
    } else {
        UdfExtent zeros = {UdfExtent::ZEROS, ref, at, 0, take};
        _extents.push_back(zeros);
    }
    if (_extents.size() > UDF_MAX_EXTENTS)
        brokenUdf(ENTRY, _block, "too many allocation descriptors");
    _covered += take;
}

// Going back steps over the extents between, as going on does.
bool UdfDataReader::seek(uint64_t at) {
    while (at < _start && _index > 0) {
        --_index;
        _start -= _extents[_index].length;
    }
    while (_index < _extents.size() && at - _start >= _extents[_index].length) {
        _start += _extents[_index].length;
        ++_index;
    }
    return _index < _extents.size();
}

bool UdfDataReader::read(uint64_t at, uint8_t* dst, size_t n) {
    while (n > 0) {
        if (!seek(at))
            return false;
        const UdfExtent& e = _extents[_index];
        uint64_t into = at - _start;
        size_t take = size_t(e.length - into < n ? e.length - into : n);
        if (e.kind == UdfExtent::ZEROS)
            mystl::memset(dst, 0, take);
        else if (!_source.read(e.offset + into, dst, take))
            return false;
        dst += take;
        at += take;
        n -= take;
    }
    return true;
}

bool UdfDataReader::blockAt(uint64_t at, uint32_t blockSize, uint32_t& block) {
    if (!seek(at))
        return false;
    const UdfExtent& e = _extents[_index];
    block = uint32_t(e.block + (e.offset % blockSize + (at - _start)) / blockSize);
    return true;
}
