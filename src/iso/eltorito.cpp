// The El Torito boot record, boot catalog and the sizes of boot images.
#include "iso/eltorito.h"

namespace {
// The boot record volume descriptor.
const size_t RECORD_TYPE = 0;
const size_t RECORD_STANDARD_ID = 1;
const size_t RECORD_SYSTEM_ID = 7;
const size_t RECORD_CATALOG_BLOCK = 71;
// The catalog's block number is four bytes at offset 71, so 75 bytes are the least that can be
// examined.
const size_t RECORD_SIZE = 75;
const uint8_t BOOT_RECORD_TYPE = 0;
const char* const STANDARD_ID = "CD001";
const char* const EL_TORITO_SYSTEM_ID = "EL TORITO SPECIFICATION";

// The validation entry.
const size_t VALIDATION_HEADER_ID = 0;
const size_t VALIDATION_PLATFORM = 1;
const size_t VALIDATION_ID = 4;
const size_t VALIDATION_ID_SIZE = 24;
// The two key bytes are the last of the 32-byte entry, at offsets 30 and 31.
const size_t VALIDATION_KEY = 30;
const uint8_t VALIDATION_HEADER = 1;

// Default and section entries.
const size_t ENTRY_INDICATOR = 0;
const size_t ENTRY_MEDIA = 1;
const size_t ENTRY_LOAD_SEGMENT = 2;
const size_t ENTRY_SYSTEM_TYPE = 4;
const size_t ENTRY_SECTOR_COUNT = 6;
const size_t ENTRY_LOAD_RBA = 8;
const uint8_t BOOTABLE = 0x88;
const uint8_t EMULATION_MASK = 0x0F;

// Section headers and the extensions that may follow a section entry.
const size_t HEADER_PLATFORM = 1;
const size_t HEADER_ENTRY_COUNT = 2;
const uint8_t MORE_SECTIONS_FOLLOW = 0x90;
const uint8_t LAST_SECTION = 0x91;
const uint8_t EXTENSION = 0x44;

// The first sector of a disk or a FAT volume.
const size_t SECTOR_SIGNATURE = 510;
// Four entries of 16 bytes from 446 end at 510, just where the signature starts.
const size_t PARTITION_TABLE = 446;
const size_t PARTITION_ENTRY_SIZE = 16;
const size_t PARTITION_COUNT = 4;
const size_t PARTITION_TYPE = 4;
const size_t PARTITION_FIRST_LBA = 8;
const size_t PARTITION_SECTORS = 12;
const size_t BPB_BYTES_PER_SECTOR = 11;
const size_t BPB_RESERVED_SECTORS = 14;
const size_t BPB_FAT_COUNT = 16;
const size_t BPB_TOTAL_SECTORS_16 = 19;
const size_t BPB_TOTAL_SECTORS_32 = 32;

bool signed55AA(const uint8_t* p) { return p[0] == 0x55 && p[1] == 0xAA; }

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Adds the entry as little-endian 16-bit words, letting the sum wrap at 65,536; a right entry
// comes to zero. With a platform of 0 and a blank identifier, the words 0x0001 and 0xAA55 (the key
// bytes) give 0xAA56, so the checksum word has to be 0x55AA.
bool checksumRight(const uint8_t* entry) {
    uint16_t sum = 0;
    for (size_t i = 0; i < BOOT_ENTRY_SIZE; i += 2)
        sum = uint16_t(sum + le16(entry + i));
    return sum == 0;
}

BootValidation validationOf(const uint8_t* entry) {
    BootValidation v;
    mystl::memset(&v, 0, sizeof(v));
    v.platform = entry[VALIDATION_PLATFORM];
    // The identifier ends at its first zero byte or after 24 bytes; what is not copied stays zero
    // from the memset above.
    for (size_t i = 0; i < VALIDATION_ID_SIZE && entry[VALIDATION_ID + i] != 0; ++i)
        v.id[i] = char(entry[VALIDATION_ID + i]);
    // A wrong checksum is only recorded here; it does not change the catalog's status, and the
    // entries are still walked.
    v.checksumRight = checksumRight(entry);
    return v;
}

// The entry's bytes name neither its section nor its platform, so the walk passes both in, with
// the running index.
BootEntry entryOf(const uint8_t* entry, uint32_t index, uint32_t section, uint8_t platform) {
    BootEntry e;
    e.index = index;
    e.section = section;
    e.platform = platform;
    e.bootable = entry[ENTRY_INDICATOR] == BOOTABLE;
    // Only the low four bits choose the emulation: a media byte of 0x44 gives 4.
    e.emulation = entry[ENTRY_MEDIA] & EMULATION_MASK;
    e.loadSegment = le16(entry + ENTRY_LOAD_SEGMENT);
    e.systemType = entry[ENTRY_SYSTEM_TYPE];
    e.sectorCount = le16(entry + ENTRY_SECTOR_COUNT);
    e.block = le32(entry + ENTRY_LOAD_RBA);
    return e;
}

// Walks the catalog's entries one at a time; each step consumes whole
// entries, so a walk takes at most size / 32 steps whatever the bytes say.
class CatalogWalk {
public:
    CatalogWalk(const uint8_t* bytes, size_t size, BootCatalog& catalog)
        : _bytes(bytes), _size(size), _pos(0), _catalog(catalog) {}

    void run();

private:
    // The subtraction cannot wrap, because _pos advances by one entry at a time and only over an
    // entry known to fit. A tail shorter than an entry does not count: of 100 bytes, three entries
    // are taken and four bytes are left.
    bool more() const { return _size - _pos >= BOOT_ENTRY_SIZE; }
    const uint8_t* next() const { return _bytes + _pos; }
    void addEntry(uint32_t section, uint8_t platform);
    bool section(uint32_t number);

    const uint8_t* _bytes;
    size_t _size;
    size_t _pos;
    BootCatalog& _catalog;
};

// Takes the entry at the current position and the extensions after it.
void CatalogWalk::addEntry(uint32_t section, uint8_t platform) {
    // The index follows from the entries already held, so it starts at 1 with the default entry
    // and runs on across sections.
    _catalog.entries.push_back(entryOf(next(), uint32_t(_catalog.entries.size() + 1), section, platform));
    _pos += BOOT_ENTRY_SIZE;
    // Extensions are stepped over without being stored, and do not use up the entry count of the
    // section header.
    while (more() && next()[ENTRY_INDICATOR] == EXTENSION)
        _pos += BOOT_ENTRY_SIZE;
}

// Takes the section whose header is at the current position, if there is
// one; false when the walk is over.
bool CatalogWalk::section(uint32_t number) {
    if (!more()) {
        // run() has made sure that the first header's place exists, so the bytes can run out here
        // only after a header that announced another section. That is why this end counts as
        // truncation.
        _catalog.truncated = true;
        return false;
    }
    const uint8_t* header = next();
    // Any other first byte ends the walk quietly, with the catalog not marked as truncated.
    if (header[0] != MORE_SECTIONS_FOLLOW && header[0] != LAST_SECTION)
        return false;
    uint8_t platform = header[HEADER_PLATFORM];
    uint16_t count = le16(header + HEADER_ENTRY_COUNT);
    _pos += BOOT_ENTRY_SIZE;
    for (uint16_t i = 0; i < count; ++i) {
        // The count comes from the image and can be as high as 65,535, so each entry is checked
        // against the bytes that remain.
        if (!more()) {
            _catalog.truncated = true;
            return false;
        }
        // A blank entry ends the whole walk, even when the header promised more entries or more
        // sections.
        if (allZero(next(), BOOT_ENTRY_SIZE))
            return false;
        addEntry(number, platform);
    }
    // `header` still points at the section's header, although _pos has moved past its entries.
    return header[0] == MORE_SECTIONS_FOLLOW;
}

// The validation and default entries have been checked to be there.
void CatalogWalk::run() {
    _pos = BOOT_ENTRY_SIZE;
    // The default entry has no header of its own: it goes in as section 0 with the validation
    // entry's platform, so the validation must be stored before the walk runs.
    addEntry(0, _catalog.validation.platform);
    // Sections are optional, so a catalog that stops or turns blank here is complete, not
    // truncated.
    if (!more() || allZero(next(), BOOT_ENTRY_SIZE))
        return;
    uint32_t number = 1;
    while (section(number))
        ++number;
}
}  // namespace

// `block` is written only when the result is true.
bool bootCatalogLocation(const uint8_t* descriptor, size_t size, uint32_t& block) {
    if (size < RECORD_SIZE || descriptor[RECORD_TYPE] != BOOT_RECORD_TYPE)
        return false;
    const char* text = reinterpret_cast<const char*>(descriptor);
    // Both comparisons stop at the length of the expected text, so whatever pads the system
    // identifier after it is ignored.
    if (mystl::strncmp(text + RECORD_STANDARD_ID, STANDARD_ID, 5) != 0 ||
        mystl::strncmp(text + RECORD_SYSTEM_ID, EL_TORITO_SYSTEM_ID, mystl::strlen(EL_TORITO_SYSTEM_ID)) != 0)
        return false;
    block = le32(descriptor + RECORD_CATALOG_BLOCK);
    return true;
}

BootCatalog decodeBootCatalog(const uint8_t* bytes, size_t size) {
    BootCatalog catalog;
    catalog.status = BootCatalogStatus::OK;
    mystl::memset(&catalog.validation, 0, sizeof(catalog.validation));
    catalog.truncated = false;
    // The size is tested first because the later tests read bytes 0, 30 and 31, and because run()
    // takes the default entry without checking for it.
    if (size < 2 * BOOT_ENTRY_SIZE)
        catalog.status = BootCatalogStatus::TOO_SHORT;
    else if (bytes[VALIDATION_HEADER_ID] != VALIDATION_HEADER)
        catalog.status = BootCatalogStatus::BAD_HEADER_ID;
    else if (!signed55AA(bytes + VALIDATION_KEY))
        catalog.status = BootCatalogStatus::BAD_KEY_BYTES;
    // A refused catalog goes back with a zeroed validation and no entries.
    if (catalog.status != BootCatalogStatus::OK)
        return catalog;
    catalog.validation = validationOf(bytes);
    CatalogWalk(bytes, size, catalog).run();
    return catalog;
}

const char* bootCatalogProblem(BootCatalogStatus status) {
    switch (status) {
    case BootCatalogStatus::OK:
        return "The boot catalog is sound";
    case BootCatalogStatus::TOO_SHORT:
        return "The boot catalog ends before its validation and default entries";
    case BootCatalogStatus::BAD_HEADER_ID:
        return "The boot catalog's validation entry does not start with header id 1";
    case BootCatalogStatus::BAD_KEY_BYTES:
        return "The boot catalog's validation entry does not end with the key bytes 55 AA";
    }
    return "The boot catalog has an unknown problem";
}

const char* bootPlatformName(uint8_t platform) {
    switch (platform) {
    case BOOT_PLATFORM_X86:
        return "x86";
    case BOOT_PLATFORM_POWERPC:
        return "PowerPC";
    case BOOT_PLATFORM_MAC:
        return "Mac";
    case BOOT_PLATFORM_EFI:
        return "EFI";
    default:
        return "unknown";
    }
}

const char* bootEmulationName(uint8_t emulation) {
    switch (emulation) {
    case BOOT_NO_EMULATION:
        return "none";
    case BOOT_FLOPPY_1200K:
        return "1.2M floppy";
    case BOOT_FLOPPY_1440K:
        return "1.44M floppy";
    case BOOT_FLOPPY_2880K:
        return "2.88M floppy";
    case BOOT_HARD_DISK:
        return "hard disk";
    default:
        return "unknown";
    }
}

// The sizes are 1,200, 1,440 and 2,880 times 1,024 bytes. Zero means that the emulation is no
// known floppy, and bootImageSize() then falls back on the sector count.
uint64_t floppyImageSize(uint8_t emulation) {
    switch (emulation) {
    case BOOT_FLOPPY_1200K:
        return 1228800;
    case BOOT_FLOPPY_1440K:
        return 1474560;
    case BOOT_FLOPPY_2880K:
        return 2949120;
    default:
        return 0;
    }
}

// The disk is taken to reach to the end of its furthest partition: one that starts at sector 63
// and holds 1,000 gives 1,063 sectors. Without a signature or a used partition the result is 0,
// for unknown.
uint64_t hardDiskImageSize(const uint8_t* sector, size_t size) {
    if (size < VIRTUAL_SECTOR_SIZE || !signed55AA(sector + SECTOR_SIGNATURE))
        return 0;
    uint64_t furthest = 0;
    for (size_t i = 0; i < PARTITION_COUNT; ++i) {
        const uint8_t* partition = sector + PARTITION_TABLE + i * PARTITION_ENTRY_SIZE;
        uint64_t sectors = le32(partition + PARTITION_SECTORS);
        if (partition[PARTITION_TYPE] == 0 || sectors == 0)
            continue;
        // `sectors` is 64 bits wide, so the sum does not wrap for a partition that ends beyond the
        // 32-bit range.
        uint64_t end = le32(partition + PARTITION_FIRST_LBA) + sectors;
        if (end > furthest)
            furthest = end;
    }
    return furthest * VIRTUAL_SECTOR_SIZE;
}

// A FAT boot sector starts with a short jump (EB xx) or a near one (E9 xx xx).
uint64_t fatImageSize(const uint8_t* sector, size_t size) {
    if (size < VIRTUAL_SECTOR_SIZE || !signed55AA(sector + SECTOR_SIGNATURE))
        return 0;
    if (sector[0] != 0xEB && sector[0] != 0xE9)
        return 0;
    uint16_t bytesPerSector = le16(sector + BPB_BYTES_PER_SECTOR);
    // The jump byte and signature also fit sectors that are not FAT, so the fields must be
    // plausible too before a size is worked out from them.
    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
        return 0;
    if (le16(sector + BPB_RESERVED_SECTORS) == 0 || sector[BPB_FAT_COUNT] == 0)
        return 0;
    // A zero 16-bit total means that the count is in the 32-bit field. A total of 2,880 sectors of
    // 512 bytes gives 1,474,560.
    uint64_t sectors = le16(sector + BPB_TOTAL_SECTORS_16);
    if (sectors == 0)
        sectors = le32(sector + BPB_TOTAL_SECTORS_32);
    return sectors * bytesPerSector;
}

// Floppy emulation fixes the size whatever `fileSize` says; otherwise a known file size (not 0)
// wins. `firstSector` is examined only when there is none, for a hard disk or an EFI entry without
// emulation.
uint64_t bootImageSize(const BootEntry& entry, const uint8_t* firstSector, size_t size, uint64_t fileSize) {
    uint64_t bytes = 0;
    if (entry.emulation == BOOT_HARD_DISK)
        bytes = fileSize != 0 ? fileSize : hardDiskImageSize(firstSector, size);
    else if (entry.emulation != BOOT_NO_EMULATION)
        bytes = floppyImageSize(entry.emulation);
    else if (fileSize != 0)
        bytes = fileSize;
    else if (entry.platform == BOOT_PLATFORM_EFI)
        bytes = fatImageSize(firstSector, size);
    // When nothing better is known, the size is what the entry asks to have loaded, which may be
    // less than the whole image.
    return bytes != 0 ? bytes : uint64_t(entry.sectorCount) * VIRTUAL_SECTOR_SIZE;
}
