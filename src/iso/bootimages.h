// The El Torito boot images copied out of an image: the boot catalog and each
// boot image it names become files of one directory, and each image gets a
// line on the output. As the extraction does, it replaces names and never
// writes through them, and it never writes more data than the image holds.
#ifndef QUORVEL_BOOTIMAGES_H
#define QUORVEL_BOOTIMAGES_H

#include "support/common.h"
#include "support/progress.h"
#include "iso/descriptors.h"
#include "iso/directory.h"
#include "iso/eltorito.h"
#include "support/zisofs.h"

// The most blocks a boot catalog is read from; real catalogs fill one.
const uint32_t BOOT_CATALOG_MOST_BLOCKS = 16;

// "boot-N-PLATFORM.img": N the entry's index, PLATFORM "bios", "efi", "ppc",
// "mac" or the platform number in decimal.
string2 bootImageName(const BootEntry& entry);

class BootImageWriter {
public:
    // A line for each image written goes to `out`, "NAME  block B  size S";
    // what cannot be written is named on `err`.
    BootImageWriter(const Descriptors& descriptors, const Directories& directories, ostream2& out, ostream2& err);
    BootImageWriter(const BootImageWriter&) = delete;
    BootImageWriter& operator=(const BootImageWriter&) = delete;
    ~BootImageWriter();

    // Writes `dir`/catalog.img and `dir`/boot-N-PLATFORM.img for each entry of
    // the catalog, creating `dir` (mode 0755 less the umask) when it is
    // missing. The images are read in the order of their blocks. With
    // `keepForLater` a non-seekable input keeps what this pass reads, so that
    // a later pass (the extraction) can move back into it. Returns the number
    // of problems reported; an input that ends inside the catalog or an image
    // is raised.
    int run(istream2& s, const char* dir, bool keepForLater);
    // Shows where the writing stands on `progress` (may be null).
    void showProgress(Progress* progress) { _progress = progress; }

    // Where an image starts, to put the images in block order.
    struct Start {
        uint32_t block;
        uint32_t image;
    };

private:
    static const uint32_t NONE = UINT32_MAX;

    // One entry of the catalog and what becomes of it.
    struct Image {
        BootEntry entry;
        uint64_t fileSize;  // the whole blocks of the file that starts at its block, or 0
        uint64_t size;
        bool written;
        // How that file's data is stored (Rock Ridge names only), and its
        // stored bytes: a compressed file is written decoded.
        const DataMark* mark;
        uint64_t stored;
        uint64_t start() const { return uint64_t(entry.block) * BLOCK_SIZE; }
        // Where the image's data in the image ends.
        uint64_t end() const { return start() + (mark != nullptr ? stored : size); }
    };

    bool readCatalog(istream2& s, uint32_t block);
    void openDirectory(const char* dir);
    void findFileSizes();
    void writeCatalog();
    void writeImages(istream2& s);
    void writeImage(istream2& s, uint32_t i);
    bool isDecodable(uint32_t i);
    bool writeDecoded(istream2& s, uint32_t i, ofstream2& of);
    bool linkImage(uint32_t i, uint32_t holder);
    int createFile(const char* name);
    const uint8_t* firstSector(istream2& s, uint64_t start, size_t& length);
    void dumpPath(ostream2& os, const string2& name);
    void reportFile(const char* what, const string2& name, int err);
    void reportOverlap(const string2& name);
    void printLines();

    const Descriptors& _descriptors;
    const Directories& _directories;
    ostream2& _out;
    ostream2& _err;

    const char* _dirName;
    int _dir;
    int _problems;
    Progress* _progress = nullptr;
    uint32_t _catalogBlocks;
    uint8_t _catalog[BOOT_CATALOG_MOST_BLOCKS * BLOCK_SIZE];
    mystl::vector<Image> _images;
    mystl::vector<Start> _byBlock;
    // The first bytes of the image read last, kept for entries at its block.
    uint8_t _sector[VIRTUAL_SECTOR_SIZE];
    size_t _sectorLength;
    uint64_t _sectorStart;
    // The image whose data reaches furthest of those written so far, and the
    // file it was written to.
    uint32_t _holder;
    uint64_t _holderDevice;
    uint64_t _holderInode;
    ZisofsDecoder _decoder;
};

#endif
