// Crafted UDF images for the reader's tests.
#include "udfbuilder.h"

#include "isobuilder.h"

namespace udftest {

using isotest::putLE16;
using isotest::putLE32;

namespace {

// Computes the CRC bit by bit, high bit first, from a start value of 0 and with no final XOR; the
// nine characters "123456789" give 0x31C3. The range must lie within `s`.
uint16_t crc(const std::string& s, size_t from, size_t n) {
  uint16_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    // Without the cast to uint8_t, a byte above 0x7F would be sign-extended where char is signed
    // and spoil the high bits.
    c = uint16_t(c ^ (uint8_t(s[from + i]) << 8));
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
  }
  return c;
}

void putLE64(std::string& s, size_t at, uint64_t v) {
  putLE32(s, at, uint32_t(v));
  putLE32(s, at + 4, uint32_t(v >> 32));
}

// A dstring field of `width` bytes holding 8-bit characters.
void putDstring(std::string& s, size_t at, size_t width, const std::string& text) {
  std::string field = name8(text);
  isotest::putBytes(s, at, field);
  // The last byte of the field counts the compression byte too: "CRAFTED" records 8. Text longer
  // than width - 2 would run into this byte.
  s[at + width - 1] = char(field.size());
}

void putRegid(std::string& s, size_t at, const std::string& id) { isotest::putBytes(s, at + 1, id); }

std::string blockOf(size_t n = kBlock) { return std::string(n, '\0'); }

}  // namespace

// Call this once the body is in place, since a later change to the body leaves the CRC stale.
// `length` must be at least 16, or the subtraction wraps round.
void seal(std::string& image, size_t at, size_t length, uint16_t id, uint32_t location) {
  putLE16(image, at, id);
  putLE16(image, at + 2, 2);
  putLE16(image, at + 8, crc(image, at + 16, length - 16));
  putLE16(image, at + 10, uint16_t(length - 16));
  putLE32(image, at + 12, location);
  uint8_t sum = 0;
  // The checksum covers the CRC and the location, so it comes last; byte 4 is left out because it
  // holds the sum itself.
  for (size_t i = 0; i < 16; ++i)
    if (i != 4) sum = uint8_t(sum + uint8_t(image[at + i]));
  image[at + 4] = char(sum);
}

std::string shortAd(uint32_t length, uint32_t lbn, uint32_t type) {
  std::string s(8, '\0');
  // The type takes the top two bits, so the length must stay below 2^30: 2048 with type 1 gives
  // 0x40000800.
  putLE32(s, 0, length | type << 30);
  putLE32(s, 4, lbn);
  return s;
}

std::string longAd(uint32_t length, uint32_t lbn, uint16_t ref, uint32_t type) {
  std::string s(16, '\0');
  putLE32(s, 0, length | type << 30);
  putLE32(s, 4, lbn);
  putLE16(s, 8, ref);
  return s;
}

std::string name8(const std::string& text) { return "\x08" + text; }

std::string fid(uint8_t characteristics, const std::string& name, uint32_t icb, uint32_t location, uint16_t ref,
                uint16_t useLength) {
  // Rounds up to a multiple of 4: "file.txt" is 9 bytes with its compression byte, so 38 + 9 = 47
  // becomes 48, and a parent with no name becomes 40.
  size_t length = (38 + useLength + name.size() + 3) / 4 * 4;
  std::string s(length, '\0');
  putLE16(s, 16, 1);
  s[18] = char(characteristics);
  // The length is a single byte, so a name may have at most 255 bytes, its compression byte
  // included.
  s[19] = char(name.size());
  isotest::putBytes(s, 20, longAd(kBlock, icb, ref));
  putLE16(s, 36, useLength);
  isotest::putBytes(s, 38 + useLength, name);
  seal(s, 0, length, 257, location);
  return s;
}

std::string timestamp(int zone, int year, int month, int day, int hour, int minute, int second, int centiseconds,
                      int hundredsOfMicroseconds, int microseconds) {
  std::string s(12, '\0');
  // The zone is kept as 12-bit two's complement below the type: 60 gives 0x103C and -60 gives
  // 0x1FC4.
  putLE16(s, 0, uint16_t(0x1000 | (zone & 0x0FFF)));
  putLE16(s, 2, uint16_t(year));
  const int rest[] = {month, day, hour, minute, second, centiseconds, hundredsOfMicroseconds, microseconds};
  for (int i = 0; i < 8; ++i) s[4 + size_t(i)] = char(rest[i]);
  return s;
}

std::string type1Map(uint16_t number) {
  std::string m(6, '\0');
  m[0] = 1;
  m[1] = 6;
  putLE16(m, 2, 1);
  putLE16(m, 4, number);
  return m;
}

std::string sparableMap(uint16_t number, uint16_t packetLength, uint32_t tableSize, uint32_t tableLocation) {
  std::string m(64, '\0');
  m[0] = 2;
  m[1] = 64;
  putRegid(m, 4, "*UDF Sparable Partition");
  putLE16(m, 36, 1);
  putLE16(m, 38, number);
  putLE16(m, 40, packetLength);
  m[42] = 1;
  putLE32(m, 44, tableSize);
  putLE32(m, 48, tableLocation);
  return m;
}

std::string metadataMap(uint16_t number, uint32_t file, uint32_t mirror) {
  std::string m(64, '\0');
  m[0] = 2;
  m[1] = 64;
  putRegid(m, 4, "*UDF Metadata Partition");
  putLE16(m, 36, 1);
  putLE16(m, 38, number);
  putLE32(m, 40, file);
  putLE32(m, 44, mirror);
  // All ones means that the partition has no metadata bitmap file.
  putLE32(m, 48, 0xFFFFFFFF);
  putLE32(m, 52, 32);
  putLE16(m, 56, 1);
  return m;
}

std::string UdfImage::fileData() {
  std::string data;
  // The period of 23 doesn't divide the block size (2048 % 23 is 1), so the three blocks start
  // with A, B and C and a misplaced block shows.
  for (int i = 0; i < 5000; ++i) data += char('A' + i % 23);
  return data;
}

UdfImage::UdfImage() : image(size_t(kImageBlocks) * kBlock, '\0') {
  const char* ids[] = {"BEA01", "NSR02", "TEA01"};
  for (size_t i = 0; i < 3; ++i) {
    image[(16 + i) * kBlock] = 0;
    isotest::putBytes(image, (16 + i) * kBlock + 1, ids[i]);
    image[(16 + i) * kBlock + 6] = 1;
  }
  // Each anchor is sealed with its own block number, so the one at 999 is no plain copy of the one
  // at 256.
  for (uint32_t at : {256u, kImageBlocks - 1}) {
    size_t b = size_t(at) * kBlock;
    putLE32(image, b + 16, 16 * kBlock);
    putLE32(image, b + 20, kMainSequence);
    putLE32(image, b + 24, 16 * kBlock);
    putLE32(image, b + 28, kReserveSequence);
    seal(image, b, 512, 2, at);
  }
  // The maps and partitions must be set before writeVolume, which builds the descriptors from
  // them.
  maps = {type1Map(0)};
  partitions = {{0, kPartitionStart, kPartitionLength}};
  writeVolume();

  // These identifiers carry location 2 because they lie inside the entry at block 2; those of /sub
  // below carry 10, the block that holds them.
  putDirectory(2, {fid(0x08, "", 2, 2), fid(0, name8("file.txt"), 3, 2), fid(0x02, name8("sub"), 4, 2)});
  FileEntry file;
  file.size = 5000;
  file.ads = shortAd(5000, 20);
  file.permissions = 0x1884;  // 0644
  putEntry(3, file);
  putBytes(20, fileData());

  std::string dir = fid(0x08, "", 2, 10) + fid(0, name8("inner"), 5, 10);
  FileEntry sub;
  sub.fileType = 4;
  sub.size = dir.size();
  sub.ads = shortAd(uint32_t(dir.size()), 10);
  putEntry(4, sub);
  putBytes(10, dir);

  FileEntry inner;
  inner.size = 6;
  inner.adType = 3;
  inner.ads = "inside";
  inner.extended = true;
  putEntry(5, inner);
}

// Each sequence takes consecutive blocks: primary volume descriptor, one descriptor per partition,
// logical volume descriptor, terminator. The two starts are 16 blocks apart, so more than 13
// partitions would make the main sequence run into the reserve one. A test that changes the fields
// calls this again; blocks left from a longer sequence then lie behind the new terminator.
void UdfImage::writeVolume() {
  for (uint32_t start : {kMainSequence, kReserveSequence}) {
    uint32_t at = start;
    std::string pvd = blockOf();
    putLE32(pvd, 16, 1);
    putDstring(pvd, 24, 32, "CRAFTED");
    pvd = pvd.substr(0, 512);
    // Clears the whole block first, as the descriptor fills only 512 bytes of it.
    image.replace(size_t(at) * kBlock, kBlock, blockOf());
    image.replace(size_t(at) * kBlock, 512, pvd);
    seal(image, size_t(at) * kBlock, 512, 1, at);
    ++at;
    for (const Partition& p : partitions) {
      std::string pd = blockOf(512);
      putLE32(pd, 16, 2);
      putLE16(pd, 22, p.number);
      isotest::putBytes(pd, 25, "+NSR02");
      putLE32(pd, 188, p.start);
      putLE32(pd, 192, p.length);
      image.replace(size_t(at) * kBlock, kBlock, blockOf());
      image.replace(size_t(at) * kBlock, 512, pd);
      seal(image, size_t(at) * kBlock, 512, 5, at);
      ++at;
    }
    std::string table;
    for (const std::string& m : maps) table += m;
    std::string lvd = blockOf();
    putLE32(lvd, 16, 3);
    putDstring(lvd, 84, 128, "Crafted volume");
    putLE32(lvd, 212, kBlock);
    putRegid(lvd, 216, "*OSTA UDF Compliant");
    isotest::putBytes(lvd, 248, longAd(kBlock, fileSetBlock, fileSetRef));
    putLE32(lvd, 264, uint32_t(table.size()));
    putLE32(lvd, 268, uint32_t(maps.size()));
    isotest::putBytes(lvd, 440, table);
    image.replace(size_t(at) * kBlock, kBlock, lvd);
    // The sealed length follows the map table: one type 1 map gives 440 + 6 = 446 bytes. The table
    // has to fit in the 1,608 bytes left in the block.
    seal(image, size_t(at) * kBlock, 440 + table.size(), 6, at);
    ++at;
    image.replace(size_t(at) * kBlock, kBlock, blockOf());
    seal(image, size_t(at) * kBlock, 512, 8, at);
  }
  std::string fsd = blockOf(512);
  putDstring(fsd, 304, 32, "Crafted files");
  isotest::putBytes(fsd, 400, longAd(kBlock, 2, rootRef));
  // The file set descriptor of a metadata partition lies in the metadata
  // file, which the test puts in place itself.
  if (fileSetRef == 0) {
    putBytes(fileSetBlock, fsd);
    // The tag records the block within the partition, while byteOf gives the place in the image.
    seal(image, byteOf(fileSetBlock), 512, 256, fileSetBlock);
  }
}

// `start` moves only where the entry is written; the tag still records `lbn`, counted from that
// start. An extended entry has a longer head, so `ads` may hold at most 1,832 bytes instead of
// 1,872.
void UdfImage::putEntry(uint32_t lbn, const FileEntry& e, uint32_t start) {
  const size_t head = e.extended ? 216 : 176;
  std::string d = blockOf();
  putLE16(d, 20, e.strategy);
  putLE16(d, 24, 1);
  d[27] = char(e.fileType);
  putLE16(d, 34, uint16_t(e.adType | e.icbFlags));
  putLE32(d, 36, e.uid);
  putLE32(d, 40, e.gid);
  putLE32(d, 44, e.permissions);
  putLE16(d, 48, e.links);
  putLE64(d, 56, e.size);
  // The extended layout has an extra 8-byte field after the size, which moves the times from 72
  // and 84 to 80 and 92. `modified` must be exactly 12 bytes to fill its field.
  const size_t modified = e.extended ? 92 : 84;
  isotest::putBytes(d, modified - 12, e.modified);  // access time
  isotest::putBytes(d, modified, e.modified);
  putLE32(d, e.extended ? 208 : 168, 0);
  putLE32(d, e.extended ? 212 : 172, uint32_t(e.ads.size()));
  isotest::putBytes(d, head, e.ads);
  const size_t at = size_t(start + lbn) * kBlock;
  image.replace(at, kBlock, d);
  // The CRC ends with the descriptors or inline data, not with the block.
  seal(image, at, head + e.ads.size(), e.extended ? 266 : 261, lbn);
}

// Identifiers are joined without padding, since fid already rounds each to 4 bytes. They should be
// sealed for `lbn`, and together must fit in the entry's block.
void UdfImage::putDirectory(uint32_t lbn, const std::vector<std::string>& fids) {
  FileEntry dir;
  dir.fileType = 4;
  dir.adType = 3;
  for (const std::string& f : fids) dir.ads += f;
  dir.size = dir.ads.size();
  putEntry(lbn, dir);
}

}  // namespace udftest
