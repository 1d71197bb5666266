// Builds small UDF images byte for byte for the UDF reader's tests: a volume
// of one or more partitions with a tree of a few entries, and the pieces
// (tags, allocation descriptors, file identifiers, file entries) to change or
// break any part of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace udftest {

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kImageBlocks = 1000;
constexpr uint32_t kPartitionStart = 300;  // image block of partition block 0
constexpr uint32_t kPartitionLength = 400;
constexpr uint32_t kMainSequence = 32;
constexpr uint32_t kReserveSequence = 48;

// Writes the tag of the descriptor of `length` bytes at `at` in `image`:
// identifier, location, CRC of bytes 16 to length, checksum.
void seal(std::string& image, size_t at, size_t length, uint16_t id, uint32_t location);

// Allocation descriptors; `type` is the extent type (0 recorded, 1 allocated
// only, 2 neither, 3 continuation).
std::string shortAd(uint32_t length, uint32_t lbn, uint32_t type = 0);
std::string longAd(uint32_t length, uint32_t lbn, uint16_t ref, uint32_t type = 0);

// Compressed unicode of 8-bit characters.
std::string name8(const std::string& text);

// A file identifier descriptor (padded to 4 bytes) sealed for `location`.
std::string fid(uint8_t characteristics, const std::string& name, uint32_t icb, uint32_t location,
                uint16_t ref = 0, uint16_t useLength = 0);

// A timestamp: type 1 (local time) with `zone` minutes east of UTC.
std::string timestamp(int zone, int year, int month, int day, int hour, int minute, int second,
                      int centiseconds = 0, int hundredsOfMicroseconds = 0, int microseconds = 0);

struct FileEntry {
  uint8_t fileType = 5;
  uint64_t size = 0;
  uint8_t adType = 0;        // ICB flags bits 0-2
  std::string ads;           // allocation descriptors, or the data itself (adType 3)
  bool extended = false;     // tag 266 instead of 261
  uint16_t strategy = 4;
  uint32_t permissions = 0x1CA5;  // 0755: five bits each for other, group, owner
  uint16_t icbFlags = 0;     // added to adType
  uint32_t uid = 1000, gid = 100;
  uint16_t links = 1;
  std::string modified = timestamp(60, 2020, 2, 29, 13, 14, 15, 50);
};

class UdfImage {
 public:
  // A volume of blocks of 2,048 bytes: the recognition sequence, anchors at
  // block 256 and at the last block, main and reserve sequences, one
  // partition (number 0) with a type 1 map, the file set descriptor at
  // partition block 0, and this tree:
  //   /            block 2, identifiers inside the entry
  //   /file.txt    block 3, 5,000 bytes from partition block 20
  //   /sub         block 4, identifiers in partition block 10
  //   /sub/inner   block 5, the data "inside" inside the entry
  UdfImage();

  std::string image;
  // Partition maps, in order; writeVolume puts them in the logical volume
  // descriptor of both sequences.
  std::vector<std::string> maps;
  struct Partition {
    uint16_t number;
    uint32_t start, length;
  };
  std::vector<Partition> partitions;
  uint32_t fileSetBlock = 0;
  uint16_t fileSetRef = 0;
  uint16_t rootRef = 0;

  // Rewrites both volume descriptor sequences and the file set descriptor
  // from the fields above.
  void writeVolume();
  size_t byteOf(uint32_t lbn) const { return size_t(kPartitionStart + lbn) * kBlock; }
  // Writes a file entry at partition block `lbn`.
  void putEntry(uint32_t lbn, const FileEntry& e, uint32_t start = kPartitionStart);
  // Writes a directory whose identifiers lie inside its file entry.
  void putDirectory(uint32_t lbn, const std::vector<std::string>& fids);
  void putBytes(uint32_t lbn, const std::string& bytes) { image.replace(byteOf(lbn), bytes.size(), bytes); }

  static std::string fileData();  // the 5,000 bytes of /file.txt
};

std::string type1Map(uint16_t number);
std::string sparableMap(uint16_t number, uint16_t packetLength, uint32_t tableSize, uint32_t tableLocation);
std::string metadataMap(uint16_t number, uint32_t file, uint32_t mirror);

}  // namespace udftest
