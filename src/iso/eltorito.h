// El Torito boot information: the boot record descriptor that points to the
// boot catalog, the catalog's entries decoded from its bytes, and how many
// bytes each boot image it names takes, so that the images can be reported
// and copied out.
#ifndef QUORVEL_ELTORITO_H
#define QUORVEL_ELTORITO_H

#include "support/common.h"

// Platform identifiers of validation entries and section headers.
const uint8_t BOOT_PLATFORM_X86 = 0;
const uint8_t BOOT_PLATFORM_POWERPC = 1;
const uint8_t BOOT_PLATFORM_MAC = 2;
const uint8_t BOOT_PLATFORM_EFI = 0xEF;

// What a boot image stands in for: the low four bits of an entry's media
// type byte. (In a section entry the high four bits are flags.)
const uint8_t BOOT_NO_EMULATION = 0;
const uint8_t BOOT_FLOPPY_1200K = 1;
const uint8_t BOOT_FLOPPY_1440K = 2;
const uint8_t BOOT_FLOPPY_2880K = 3;
const uint8_t BOOT_HARD_DISK = 4;

// The bytes of one catalog entry; the catalog is a run of them.
const size_t BOOT_ENTRY_SIZE = 32;
// The unit of an entry's sector count and of a hard disk's partition table.
const uint32_t VIRTUAL_SECTOR_SIZE = 512;

// One boot image the catalog names: the default entry or a section entry.
struct BootEntry {
    uint32_t index;        // from 1 in catalog order: 1 is the default entry
    uint32_t section;      // 0 for the default entry, else its section from 1
    uint8_t platform;      // of the validation entry or of the section header
    bool bootable;         // boot indicator 0x88 (0x00 and anything else: not)
    uint8_t emulation;     // BOOT_NO_EMULATION ... BOOT_HARD_DISK, or other
    uint16_t loadSegment;  // as stored; 0 stands for the customary 0x7C0
    uint8_t systemType;    // the partition type a hard disk image holds
    uint16_t sectorCount;  // 512-byte sectors the firmware loads
    uint32_t block;        // where the image starts (the load RBA)
};

// The catalog's first entry.
struct BootValidation {
    uint8_t platform;
    char id[25];         // the id string up to its first zero, zero terminated
    bool checksumRight;  // the entry's sixteen 16-bit words sum to 0
};

enum class BootCatalogStatus {
    OK,
    TOO_SHORT,      // fewer bytes than a validation and a default entry
    BAD_HEADER_ID,  // the validation entry's first byte is not 1
    BAD_KEY_BYTES,  // its last two bytes are not 0x55 0xAA
};

struct BootCatalog {
    BootCatalogStatus status;
    // The rest is decoded only when the status is OK, and zero otherwise.
    BootValidation validation;
    mystl::vector<BootEntry> entries;
    // The bytes ended where the catalog promised more (a section count or a
    // header announcing a further section): more of it may hold the rest.
    bool truncated;
};

// Whether a descriptor block of `size` bytes is an El Torito boot record
// (type 0, "CD001", boot system identifier "EL TORITO SPECIFICATION"); if so
// `block` receives the block of the boot catalog.
bool bootCatalogLocation(const uint8_t* descriptor, size_t size, uint32_t& block);

// Decodes the catalog from its first `size` bytes, normally one block; it
// never reads past them. The entries are the default entry and those of
// each section in order; section entry extensions are passed over. The walk
// ends at an all-zero entry, at an entry that is no section header where one
// is due, after the section whose header says it is the last, or at the end
// of the bytes. A checksum that is wrong leaves the entries decoded.
BootCatalog decodeBootCatalog(const uint8_t* bytes, size_t size);

// The message for a status other than OK, naming what is wrong.
const char* bootCatalogProblem(BootCatalogStatus status);

// "x86", "PowerPC", "Mac", "EFI", or "unknown".
const char* bootPlatformName(uint8_t platform);
// "none", "1.2M floppy", "1.44M floppy", "2.88M floppy", "hard disk", or
// "unknown".
const char* bootEmulationName(uint8_t emulation);

// ------------------------------------------------- sizes of boot images
//
// A size of 0 means that nothing tells how big the image is. Sizes come from
// the image's own bytes and can be anything; callers bound them by the end
// of the image they copy from.

// 1,228,800, 1,474,560 or 2,949,120 bytes for the three floppy emulations;
// 0 for any other.
uint64_t floppyImageSize(uint8_t emulation);

// Where the partition that ends furthest out ends, in bytes, by the LBA
// fields of the partition table in a hard disk image's first sector (`size`
// bytes of it: a partition table needs 512); 0 without the 0x55 0xAA
// signature or without a partition (type 0 or no sectors).
uint64_t hardDiskImageSize(const uint8_t* sector, size_t size);

// Total sectors times bytes per sector from the BIOS parameter block of a
// FAT boot sector (`size` bytes of it, of which 512 are needed); 0 when the
// sector is not one: no jump instruction, no 0x55 0xAA signature, a sector
// size that is not 512, 1024, 2048 or 4096, no reserved sector or no FAT.
uint64_t fatImageSize(const uint8_t* sector, size_t size);

// The size of the image an entry names. `firstSector` holds `size` bytes
// from the image's start (512 are needed, fewer are taken as none); `fileSize`
// is the size of a file in the tree whose data starts at the entry's block,
// or 0 when there is none. A floppy takes its standard size; a hard disk
// the file's size, as xorriso gives it, else where its partition table's
// last partition ends; a no-emulation image the file's size, else for EFI
// what its FAT boot sector says; whatever is left, and each of these that
// finds nothing, the entry's sector count times 512.
uint64_t bootImageSize(const BootEntry& entry, const uint8_t* firstSector, size_t size, uint64_t fileSize);

#endif
