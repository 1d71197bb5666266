// Logical blocks of a UDF volume's partitions, found in the image.
#include "udf/udfpartition.h"

#include "udf/udftag.h"

namespace {
bool byOriginal(const UdfSparing& a, const UdfSparing& b) { return a.original < b.original; }

// The first entry whose packet starts at or after `block`, or table.size().
size_t firstSparingFrom(const mystl::vector<UdfSparing>& table, uint64_t block) {
    return mystl::partitionPoint(table.size(), [&](size_t i) { return table[i].original < block; });
}

// The extent that holds byte `at` of the metadata file, or starts.size().
size_t metadataExtentAt(const mystl::vector<uint64_t>& starts, const mystl::vector<UdfExtent>& extents,
                        uint64_t at) {
    return mystl::partitionPoint(starts.size(), [&](size_t i) { return starts[i] + extents[i].length <= at; });
}
}  // namespace

mystl::vector<uint8_t> udfBuffer(size_t n) {
    mystl::vector<uint8_t> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i)
        v.push_back(0);
    return v;
}

void UdfPartitions::addPhysical(uint32_t start, uint32_t length) {
    Map m;
    m.kind = PHYSICAL;
    m.start = start;
    m.length = length;
    m.packetLength = 0;
    _maps.push_back(m);
}

void UdfPartitions::addSparable(uint32_t start, uint32_t length, uint32_t packetLength,
                                const mystl::vector<UdfSparing>& table) {
    Map m;
    m.kind = SPARABLE;
    m.start = start;
    m.length = length;
    m.packetLength = packetLength;
    // An entry that does not name the start of a packet moves nothing.
    for (const UdfSparing& entry : table)
        if (entry.original % packetLength == 0)
            m.sparing.push_back(entry);
    mystl::heap_sort(m.sparing.begin(), m.sparing.end(), byOriginal);
    _maps.push_back(m);
}

void UdfPartitions::addMetadata() {
    Map m;
    m.kind = METADATA;
    m.start = 0;
    m.length = 0;
    m.packetLength = 0;
    _maps.push_back(m);
}

void UdfPartitions::setMetadataFile(uint16_t ref, const mystl::vector<UdfExtent>& data) {
    Map& m = _maps[ref];
    m.metadata = data;
    m.metadataStarts.clear();
    uint64_t at = 0;
    for (const UdfExtent& e : data) {
        m.metadataStarts.push_back(at);
        at += e.length;
    }
    m.length = at / _blockSize;
}

const char* UdfPartitions::locate(uint16_t ref, uint32_t block, uint64_t length, mystl::vector<UdfExtent>& out) const {
    if (ref >= _maps.size())
        return "partition reference out of range";
    if (length == 0)
        return nullptr;
    const Map& m = _maps[ref];
    uint64_t blocks = (length - 1) / _blockSize + 1;
    if (block >= m.length || blocks > m.length - block)
        return "blocks beyond the end of the partition";
    switch (m.kind) {
    case PHYSICAL:
        append(ref, block, (uint64_t(m.start) + block) * _blockSize, length, out);
        return nullptr;
    case SPARABLE:
        return locateSparable(m, ref, block, length, out);
    case METADATA:
        return locateMetadata(m, ref, block, length, out);
    }
    return nullptr;
}

// Runs end at the packets the table moves: a moved packet is one run of its
// own, the blocks up to the next moved packet another. So the runs are at
// most twice the moved packets in the range, and one more.
const char* UdfPartitions::locateSparable(const Map& m, uint16_t ref, uint32_t block, uint64_t length,
                                          mystl::vector<UdfExtent>& out) const {
    uint64_t at = block;
    uint64_t remaining = length;
    while (remaining > 0) {
        uint64_t packet = at - at % m.packetLength;
        size_t next = firstSparingFrom(m.sparing, packet);
        bool moved = next < m.sparing.size() && m.sparing[next].original == packet;
        uint64_t runEnd, image;
        if (moved) {
            runEnd = packet + m.packetLength;
            image = uint64_t(m.sparing[next].mapped) + (at - packet);
        } else {
            runEnd = next < m.sparing.size() ? m.sparing[next].original : m.length;
            image = uint64_t(m.start) + at;
        }
        uint64_t runBytes = (runEnd - at) * _blockSize;
        uint64_t take = runBytes < remaining ? runBytes : remaining;
        append(ref, uint32_t(at), image * _blockSize, take, out);
        remaining -= take;
        at = runEnd;
    }
    return nullptr;
}

const char* UdfPartitions::locateMetadata(const Map& m, uint16_t ref, uint32_t block, uint64_t length,
                                          mystl::vector<UdfExtent>& out) const {
    uint64_t at = uint64_t(block) * _blockSize;
    uint64_t remaining = length;
    for (size_t i = metadataExtentAt(m.metadataStarts, m.metadata, at); remaining > 0; ++i) {
        if (i >= m.metadata.size())
            return "blocks beyond the end of the partition";
        const UdfExtent& e = m.metadata[i];
        if (e.kind != UdfExtent::RECORDED)
            return "metadata blocks that are not recorded";
        uint64_t into = at - m.metadataStarts[i];
        uint64_t take = e.length - into < remaining ? e.length - into : remaining;
        append(ref, uint32_t(at / _blockSize), e.offset + into, take, out);
        remaining -= take;
        at += take;
    }
    return nullptr;
}

void UdfPartitions::append(uint16_t ref, uint32_t block, uint64_t offset, uint64_t length,
                           mystl::vector<UdfExtent>& out) const {
    UdfExtent e;
    e.kind = UdfExtent::RECORDED;
    e.partition = ref;
    e.block = block;
    e.offset = offset;
    e.length = length;
    out.push_back(e);
}

// A block of a type 1 map within its partition is one run, found without
// a list of runs: the walk reads a block for every entry.
void UdfPartitions::readBlock(BlockSource& source, uint16_t ref, uint32_t block, uint8_t* dst, const char* name) const {
    if (ref < _maps.size() && _maps[ref].kind == PHYSICAL && block < _maps[ref].length) {
        if (!source.read((uint64_t(_maps[ref].start) + block) * _blockSize, dst, _blockSize))
            brokenUdf(name, block, "the image ends before it");
        return;
    }
    mystl::vector<UdfExtent> runs;
    const char* fault = locate(ref, block, _blockSize, runs);
    if (fault != nullptr)
        brokenUdf(name, block, fault);
    for (const UdfExtent& run : runs) {
        if (!source.read(run.offset, dst, size_t(run.length)))
            brokenUdf(name, block, "the image ends before it");
        dst += run.length;
    }
}
