/*
 * Assembles system use entries as plain byte strings. Each entry maker lays out its data at fixed
 * offsets and hands it to suspEntry, which puts the four header bytes in front, so entries can be
 * joined by simple concatenation. splitDirectory works the other way and cuts a finished directory
 * extent into its records.
 */
#include "suspbuilder.h"

namespace isotest {

std::string suspEntry(const std::string& signature, const std::string& data, int lengthOverride,
                      uint8_t version) {
  std::string out = padded(signature, 2, ' ');
  // One byte holds the length, so it is true for up to 251 bytes of data; 252 bytes would give
  // 256, stored as 0.
  putU8(out, 2, static_cast<uint8_t>(lengthOverride >= 0 ? lengthOverride : 4 + data.size()));
  putU8(out, 3, version);
  return out + data;
}

std::string spEntry(uint8_t skip) { return suspEntry("SP", std::string("\xBE\xEF", 2) + char(skip)); }

std::string stEntry() { return suspEntry("ST", ""); }

std::string ceEntry(uint32_t block, uint32_t offset, uint32_t length) {
  std::string data;
  // A number in both byte orders takes 8 bytes, hence the offsets 0, 8 and 16 and an entry of 4 +
  // 24 = 28 bytes.
  putBoth32(data, 0, block);
  putBoth32(data, 8, offset);
  putBoth32(data, 16, length);
  return suspEntry("CE", data);
}

std::string nmEntry(uint8_t flags, const std::string& name) {
  return suspEntry("NM", std::string(1, char(flags)) + name);
}

std::string slComponent(uint8_t flags, const std::string& content) {
  return std::string(1, char(flags)) + char(static_cast<uint8_t>(content.size())) + content;
}

std::string slEntry(uint8_t flags, const std::vector<std::string>& components) {
  std::string data(1, char(flags));
  for (const std::string& component : components) data += component;
  return suspEntry("SL", data);
}

std::string pxEntry(uint32_t mode, uint32_t links, uint32_t uid, uint32_t gid, int64_t serial) {
  std::string data;
  putBoth32(data, 0, mode);
  putBoth32(data, 8, links);
  putBoth32(data, 16, uid);
  putBoth32(data, 24, gid);
  // The parameter is wider than the field so that a negative value can mean "no serial number"
  // while every 32-bit number stays usable.
  if (serial >= 0) putBoth32(data, 32, static_cast<uint32_t>(serial));
  return suspEntry("PX", data);
}

std::string pnEntry(uint32_t high, uint32_t low) {
  std::string data;
  putBoth32(data, 0, high);
  putBoth32(data, 8, low);
  return suspEntry("PN", data);
}

std::string tfEntry(uint8_t flags, const std::vector<std::string>& times) {
  std::string data(1, char(flags));
  for (const std::string& time : times) data += time;
  return suspEntry("TF", data);
}

std::string recordTime(const Date7& d) {
  std::string out;
  for (uint8_t field : {d.year, d.month, d.day, d.hour, d.minute, d.second, d.zone})
    out += static_cast<char>(field);
  return out;
}

std::string descriptorTime(const LongDate& date) {
  // Sixteen digits, filled up with '0', and the zone byte make the 17 bytes.
  return padded(date.digits, 16, '0') + static_cast<char>(date.zone);
}

std::string clEntry(uint32_t block) {
  std::string data;
  putBoth32(data, 0, block);
  return suspEntry("CL", data);
}

std::string plEntry(uint32_t block) {
  std::string data;
  putBoth32(data, 0, block);
  return suspEntry("PL", data);
}

std::string reEntry() { return suspEntry("RE", ""); }

std::string utf16be(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    out += static_cast<char>(unit >> 8);
    out += static_cast<char>(unit & 0xFF);
  }
  return out;
}

std::vector<std::string> splitDirectory(const std::string& extent) {
  std::vector<std::string> records;
  size_t pos = 0;
  while (pos < extent.size()) {
    const uint8_t length = static_cast<uint8_t>(extent[pos]);
    if (length == 0) {
      // Goes to the start of the next block even when pos is already on a boundary, so the loop
      // moves on each time. With 2048-byte blocks, 2040 and 0 both lead to 2048.
      pos = (pos / kBlockSize + 1) * kBlockSize;
      continue;
    }
    // pos is below the size here, so the subtraction cannot wrap.
    if (length > extent.size() - pos) break;
    records.push_back(extent.substr(pos, length));
    pos += length;
  }
  return records;
}

}  // namespace isotest
