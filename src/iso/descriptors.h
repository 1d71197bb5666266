// The volume descriptor set: the 2,048-byte descriptors that follow the
// system area, each kept as an object of the class its type selects, and the
// reports that -d prints from them.
#ifndef QUORVEL_DESCRIPTORS_H
#define QUORVEL_DESCRIPTORS_H

#include "support/common.h"

// The body of a primary volume descriptor, bytes 7 to 2047 of its block.
struct SPrimaryBody {
    uint8_t unused_1;
    char sysident[32];
    char volident[32];
    uint8_t unused_2[8];
    uint8_t volumeSpaceSizeLSB[4];
    uint8_t volumeSpaceSizeMSB[4];
    uint8_t unused_3[32];
    uint8_t volumeSetSizeLSB[2];
    uint8_t volumeSetSizeMSB[2];
    uint8_t volumeSequenceSize[4];
    uint8_t logicalBlockSizeLSB[2];
    uint8_t logicalBlockSizeMSB[2];
    uint8_t pathTableSizeLSB[4];
    uint8_t pathTableSizeMSB[4];
    uint8_t pathTable[4];
    uint8_t optionalTable[4];
    uint8_t pathMTable[4];
    uint8_t optionalPathMTable[4];
    uint8_t directoryLength;
    uint8_t extendedLength;
    uint8_t lbaLSB[4];
    uint8_t lbaMSB[4];
    uint8_t dataLengthLSB[4];
    uint8_t dataLengthMSB[4];
    uint8_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t timezone;
    uint8_t directoryEntry[9];
    char volSetIdent[128];
    char pubIdent[128];
    char prepIdent[128];
    char appIdent[128];
    char copyrightIdent[37];
    char abstractIdent[37];
    char bibIdent[37];
    char creationTime[17];
    char modTime[17];
    char expTime[17];
    char effectTime[17];
    uint8_t fsv;
    uint8_t unused;
    uint8_t data[1165];
};
static_assert(sizeof(SPrimaryBody) == 2041, "primary descriptor body is 2,041 bytes");

// One descriptor block exactly as it lies in the image.
struct SVolumeDescriptor {
    uint8_t type;
    char identifier[5];
    uint8_t version;
    union {
        uint8_t terminator[2041];
        SPrimaryBody primary;
    };
};
static_assert(sizeof(SVolumeDescriptor) == BLOCK_SIZE, "a volume descriptor fills one block");

class CVolumeDescriptor {
public:
    static const uint8_t SUPPLEMENTARY_VOLUME_DESCRIPTOR = 2;
    static const uint8_t VOLUME_DESCRIPTOR_SET_TERMINATOR = 255;

    CVolumeDescriptor() {}
    CVolumeDescriptor(const CVolumeDescriptor& vd);
    CVolumeDescriptor& operator=(const CVolumeDescriptor&) = delete;
    virtual ~CVolumeDescriptor() {}
    virtual void dump(ostream2& os);
    virtual string2 toString();

    // Reads one block; returns the number of bytes that arrived.
    size_t read(istream2& s);
    void erase();
    const char* typeString() const;
    uint8_t type() const { return _desc.type; }
    // The block exactly as it lies in the image.
    const SVolumeDescriptor& raw() const { return _desc; }
    // The block as it lies in the image, BLOCK_SIZE bytes.
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(&_desc); }

protected:
    void dumpHeader(ostream2& os, const char* caption);
    SVolumeDescriptor _desc;
};

class CPrimaryVolumeDesc : public CVolumeDescriptor {
public:
    static const uint8_t PRIMARY_VOLUME_DESCRIPTOR = 1;

    explicit CPrimaryVolumeDesc(const CVolumeDescriptor& vd) : CVolumeDescriptor(vd) {}
    void dump(ostream2& os) override;

    uint32_t pathTableOffset() const { return le32(_desc.primary.pathTable); }
    size_t pathTableSize() const { return le32(_desc.primary.pathTableSizeLSB); }
    uint32_t volumeSpaceSize() const { return le32(_desc.primary.volumeSpaceSizeLSB); }
    void test();
};

class CVolumeDescriptorSetTerminator : public CVolumeDescriptor {
public:
    explicit CVolumeDescriptorSetTerminator(const CVolumeDescriptor& vd) : CVolumeDescriptor(vd) {}
    void dump(ostream2& os) override;
};

class VolDescFactory {
public:
    CVolumeDescriptor* create(CVolumeDescriptor& vd);
};

// Owns the descriptors it holds; never copied.
class Descriptors : public mystl::vector<CVolumeDescriptor*> {
public:
    Descriptors() {}
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    virtual ~Descriptors();

    int read(istream2& s);
    uint32_t pathTableOffset() const;
    size_t pathTableSize() const;
    uint32_t volumeSpaceSize() const;
    // The first supplementary descriptor that announces Joliet names, or nullptr.
    const CVolumeDescriptor* joliet() const;
    // Whether the set holds an El Torito boot record; if so `block` receives
    // the block of the boot catalog it points to.
    bool bootCatalogBlock(uint32_t& block) const;
    void dump(ostream2& os);
    // Drops every descriptor after the end of the volume recognition
    // sequence (TEA01), and those that are not part of one.
    void keepRecognitionSequence();

    // The block of the first descriptor, after the system area.
    static const uint32_t FIRST_BLOCK = 16;

private:
    const CPrimaryVolumeDesc& primary() const;
    CVolumeDescriptor* created(CVolumeDescriptor& vd, uint32_t block);
};

#endif
