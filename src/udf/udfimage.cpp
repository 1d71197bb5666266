// The UDF file system of the image input.
#include "udf/udfimage.h"

#include "udf/udf.h"
#include "udf/udfentries.h"

namespace {
// Connects the UDF reader to the input: attach() picks the block source by whether the stream can
// seek, and readEntries() walks the volume straight into the builder.
const uint64_t FIRST_DESCRIPTOR = 16 * BLOCK_SIZE;
const uint8_t PRIMARY_TYPE = 1;
}  // namespace

void UdfImage::attach(istream2& s) {
    if (_source != nullptr)
        return;
    _s = &s;
    s.retain(true);
    if (s.seekable())
        _source = new FileBlockSource(s.descriptor(), s.imageStart());
    else
        _source = new StreamBlockSource(s);
}

bool UdfImage::hasIsoPrimary() {
    uint8_t d[6];
    // The type byte and the identifier CD001 settle it; a failed read counts as no descriptor.
    return _source->read(FIRST_DESCRIPTOR, d, sizeof(d)) && d[0] == PRIMARY_TYPE && d[1] == 'C' && d[2] == 'D' &&
           d[3] == '0' && d[4] == '0' && d[5] == '1';
}

void UdfImage::readEntries(EntryTree& entries, const MarkedExtents* compressed) {
    UdfReader reader(*_source);
    reader.open();
    UdfEntryBuilder builder(entries, compressed);
    _tree.stream(reader, builder);
    builder.finish();
    stopKeeping();
}
