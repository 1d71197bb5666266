// The boot catalog and the boot images written out.
#include "iso/bootimages.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* const CATALOG_NAME = "catalog.img";
const int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

const char* platformInName(uint8_t platform) {
    switch (platform) {
    case BOOT_PLATFORM_X86:
        return "bios";
    case BOOT_PLATFORM_EFI:
        return "efi";
    case BOOT_PLATFORM_POWERPC:
        return "ppc";
    case BOOT_PLATFORM_MAC:
        return "mac";
    default:
        return nullptr;
    }
}

}  // namespace

string2 bootImageName(const BootEntry& entry) {
    ostringstream2 name;
    name << "boot-" << entry.index << "-";
    const char* platform = platformInName(entry.platform);
    if (platform != nullptr)
        name << platform;
    else
        name << uint32_t(entry.platform);
    name << ".img";
    return name.str();
}

BootImageWriter::BootImageWriter(const Descriptors& descriptors, const Directories& directories, ostream2& out,
                                 ostream2& err)
    : _descriptors(descriptors),
      _directories(directories),
      _out(out),
      _err(err),
      _dirName(""),
      _dir(-1),
      _problems(0),
      _catalogBlocks(0),
      _sectorLength(0),
      _sectorStart(UINT64_MAX),
      _holder(NONE),
      _holderDevice(0),
      _holderInode(0) {}

BootImageWriter::~BootImageWriter() {
    if (_dir >= 0)
        close(_dir);
}

// The catalog is read with the input keeping what it passes, since the
// images may lie before it; whether the keeping goes on is the caller's.
int BootImageWriter::run(istream2& s, const char* dir, bool keepForLater) {
    uint32_t block = 0;
    if (!_descriptors.bootCatalogBlock(block)) {
        _err << "The image has no El Torito boot record, so it has no boot images\n";
        return 1;
    }
    s.retain(true);
    bool sound = readCatalog(s, block);
    if (!keepForLater)
        s.retain(false);
    if (sound) {
        openDirectory(dir);
        findFileSizes();
        writeCatalog();
        try {
            writeImages(s);
        } catch (...) {
            printLines();
            throw;
        }
        printLines();
    }
    s.retain(false);
    return _problems;
}

// One block at a time, as long as the entries go on past the blocks read.
bool BootImageWriter::readCatalog(istream2& s, uint32_t block) {
    BootCatalog catalog;
    for (uint32_t n = 0; n < BOOT_CATALOG_MOST_BLOCKS; ++n) {
        s.moveTo((uint64_t(block) + n) * BLOCK_SIZE);
        s.read(reinterpret_cast<char*>(_catalog + n * BLOCK_SIZE), BLOCK_SIZE);
        if (s.gcount() < BLOCK_SIZE) {
            ostringstream2 text;
            text << "The image ends " << (n == 0 && s.gcount() == 0 ? "before" : "inside")
                 << " the boot catalog at block " << block;
            throw Failure(text.str());
        }
        _catalogBlocks = n + 1;
        catalog = decodeBootCatalog(_catalog, _catalogBlocks * BLOCK_SIZE);
        if (!catalog.truncated)
            break;
    }
    if (catalog.status != BootCatalogStatus::OK) {
        _err << bootCatalogProblem(catalog.status) << " (the boot catalog at block " << block << ")\n";
        ++_problems;
        return false;
    }
    if (catalog.truncated) {
        _err << "The boot catalog at block " << block << " goes on past " << BOOT_CATALOG_MOST_BLOCKS
             << " blocks: the entries after them are left out\n";
        ++_problems;
    }
    for (const BootEntry& entry : catalog.entries)
        _images.push_back(Image{entry, 0, 0, false, nullptr, 0});
    return true;
}

// Entered as given; created when missing.
void BootImageWriter::openDirectory(const char* dir) {
    _dirName = dir;
    _dir = open(dir, DIRECTORY_FLAGS);
    if (_dir < 0 && errno == ENOENT) {
        if (mkdir(dir, 0755) != 0 && errno != EEXIST)
            throw Failure("Cannot create directory", dir, ::strerror(errno));
        _dir = open(dir, DIRECTORY_FLAGS);
    }
    if (_dir < 0)
        throw Failure("Cannot create directory", dir, ::strerror(errno));
}

namespace {
bool byBlock(const BootImageWriter::Start& a, const BootImageWriter::Start& b) {
    return a.block < b.block || (a.block == b.block && a.image < b.image);
}

// The first start at or after `block`.
size_t firstStartAt(const mystl::vector<BootImageWriter::Start>& starts, uint32_t block) {
    return mystl::partitionPoint(starts.size(), [&](size_t i) { return starts[i].block < block; });
}
}  // namespace

// The first file with data at an image's block, in the order the directories
// were read, gives its size to every entry at that block: the whole blocks it
// takes, since what the firmware is given is blocks of the image, and the
// last one's tail belongs to no other file. Each block's entries are given a
// size once, so the walk costs one search for each record.
void BootImageWriter::findFileSizes() {
    for (uint32_t i = 0; i < _images.size(); ++i)
        _byBlock.push_back(Start{_images[i].entry.block, i});
    mystl::heap_sort(_byBlock.begin(), _byBlock.end(), byBlock);
    for (const Directory& d : _directories) {
        for (const DirEntry& e : d) {
            if (e.isDir() || e.dataLength() == 0)
                continue;
            size_t k = firstStartAt(_byBlock, e.lba());
            if (k >= _byBlock.size() || _byBlock[k].block != e.lba() || _images[_byBlock[k].image].fileSize != 0)
                continue;
            uint64_t blocks = (uint64_t(e.dataLength()) + BLOCK_SIZE - 1) / BLOCK_SIZE;
            for (; k < _byBlock.size() && _byBlock[k].block == e.lba(); ++k) {
                Image& image = _images[_byBlock[k].image];
                image.fileSize = blocks * BLOCK_SIZE;
                image.mark = dataMarkOf(e);
                image.stored = e.dataLength();
            }
        }
    }
}

// A name is replaced, never written through: whatever stands there is
// removed and a new file made, which fails rather than opens anything that
// appears in between. A directory of that name stays.
int BootImageWriter::createFile(const char* name) {
    if (unlinkat(_dir, name, 0) != 0 && errno != ENOENT)
        return -1;
    return openat(_dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

void BootImageWriter::dumpPath(ostream2& os, const string2& name) {
    size_t n = mystl::strlen(_dirName);
    os << _dirName << (n > 0 && _dirName[n - 1] == '/' ? "" : "/") << name;
}

void BootImageWriter::reportFile(const char* what, const string2& name, int err) {
    _err << what;
    dumpPath(_err, name);
    if (err != 0)
        _err << ": " << ::strerror(err);
    _err << "\n";
    ++_problems;
}

void BootImageWriter::writeCatalog() {
    int fd = createFile(CATALOG_NAME);
    if (fd < 0) {
        reportFile("Cannot create ", CATALOG_NAME, errno);
        return;
    }
    ofstream2 of;
    of.attach(fd);
    of.write(reinterpret_cast<const char*>(_catalog), _catalogBlocks * BLOCK_SIZE);
    if (!of.close())
        reportFile("Cannot write ", CATALOG_NAME, of.error());
}

// In the order of their blocks, so that a pipe is read forwards.
void BootImageWriter::writeImages(istream2& s) {
    if (_progress != nullptr)
        _progress->totalFiles(_byBlock.size());
    for (size_t k = 0; k < _byBlock.size(); ++k) {
        writeImage(s, _byBlock[k].image);
        if (_progress != nullptr)
            _progress->update(s.tellg(), k + 1);
    }
}

// The first bytes at `start`, up to a virtual sector; those of the image read
// last serve the entries at its block, whose bytes a pipe has passed.
const uint8_t* BootImageWriter::firstSector(istream2& s, uint64_t start, size_t& length) {
    if (_sectorStart != start) {
        s.moveTo(start);
        s.read(reinterpret_cast<char*>(_sector), sizeof(_sector));
        _sectorLength = s.gcount();
        _sectorStart = start;
    }
    length = _sectorLength;
    return _sector;
}

// Images claim their data in block order. One whose data starts inside the
// data of one written before is not written, unless it is the same data,
// which becomes a hard link of that file: so no run writes more than the
// image holds, whatever the catalog repeats.
void BootImageWriter::writeImage(istream2& s, uint32_t i) {
    Image& image = _images[i];
    const string2 name = bootImageName(image.entry);
    bool inside = _holder != NONE && image.start() < _images[_holder].end();
    if (inside && image.start() != _images[_holder].start()) {
        reportOverlap(name);
        return;
    }
    if (!isDecodable(i))
        return;
    size_t length = 0;
    const uint8_t* first = nullptr;
    if (image.mark != nullptr) {
        // Decoding reads from the start itself; a byte there is all that is asked.
        image.size = image.mark->size;
        s.moveTo(image.start());
        length = s.peek() < 0 ? 0 : 1;
    } else {
        first = firstSector(s, image.start(), length);
        image.size = bootImageSize(image.entry, first, length, image.fileSize);
    }
    // Nothing at all to read at its start: a catalog entry that points past
    // the image's end names no data, whatever size it claims, and no file
    // is made for it.
    if (length == 0) {
        _err << "Not written, it lies beyond the end of the image: ";
        dumpPath(_err, name);
        _err << " (block " << image.entry.block << ")\n";
        ++_problems;
        return;
    }
    if (inside && image.size != 0) {
        if (image.size == _images[_holder].size) {
            image.written = linkImage(i, _holder);
            return;
        }
        reportOverlap(name);
        return;
    }
    int fd = createFile(name.c_str());
    if (fd < 0) {
        reportFile("Cannot create ", name, errno);
        return;
    }
    struct stat st;
    if (image.size != 0) {
        bool known = fstat(fd, &st) == 0;
        _holder = i;
        _holderDevice = known ? uint64_t(st.st_dev) : 0;
        _holderInode = known ? uint64_t(st.st_ino) : 0;
    }
    ofstream2 of;
    of.attach(fd);
    if (image.mark != nullptr) {
        image.written = writeDecoded(s, i, of);
        return;
    }
    size_t head = image.size < length ? size_t(image.size) : length;
    of.write(reinterpret_cast<const char*>(first), head);
    uint64_t copied = head;
    if (image.size > head) {
        s.moveTo(image.start() + head);
        copied += s.copyTo(of, image.size - head);
    }
    bool closed = of.close();
    if (!closed) {
        reportFile("Cannot write ", name, of.error());
        return;
    }
    if (copied < image.size) {
        ostringstream2 text;
        text << "The image ends inside the boot image " << name << " (block " << image.entry.block << ", "
             << image.size << " bytes)";
        throw Failure(text.str());
    }
    image.written = true;
}

// A boot image that is a file whose data is stored in a form not decoded
// here is not written as if those bytes were the image.
bool BootImageWriter::isDecodable(uint32_t i) {
    const Image& image = _images[i];
    if (image.mark == nullptr || image.mark->encoding != DataEncoding::UNKNOWN)
        return true;
    _err << "Not written, its file's data is stored in a form this tool does not decode: ";
    dumpPath(_err, bootImageName(image.entry));
    _err << "\n";
    ++_problems;
    return false;
}

// The file's decoded data; a fault in it is named and leaves no file.
bool BootImageWriter::writeDecoded(istream2& s, uint32_t i, ofstream2& of) {
    const Image& image = _images[i];
    const string2 name = bootImageName(image.entry);
    ExtentBytes bytes(s);
    bytes.add(image.start(), image.stored);
    FileSink sink(of.fd());
    ZisofsProblem problem = _decoder.decode(*image.mark, bytes, sink);
    if (problem == ZisofsProblem::SHORT_DATA && bytes.ended()) {
        of.close();
        ostringstream2 text;
        text << "The image ends inside the boot image " << name << " (block " << image.entry.block << ", "
             << image.stored << " bytes)";
        throw Failure(text.str());
    }
    bool finished = problem == ZisofsProblem::NONE && sink.finish();
    if (sink.error() != 0)
        of.recordError(sink.error());
    if (problem != ZisofsProblem::NONE && problem != ZisofsProblem::OUTPUT_FAILED) {
        of.close();
        unlinkat(_dir, name.c_str(), 0);
        _err << "Not written, its data cannot be decoded: ";
        dumpPath(_err, name);
        _err << ": " << describe(problem) << "\n";
        ++_problems;
        return false;
    }
    if (!of.close() || !finished) {
        reportFile("Cannot write ", name, of.error());
        return false;
    }
    return true;
}

void BootImageWriter::reportOverlap(const string2& name) {
    _err << "Not written, its data overlaps that of ";
    dumpPath(_err, bootImageName(_images[_holder].entry));
    _err << ": ";
    dumpPath(_err, name);
    _err << "\n";
    ++_problems;
}

// The holder's name must still be the file that was written.
bool BootImageWriter::linkImage(uint32_t i, uint32_t holder) {
    const string2 name = bootImageName(_images[i].entry);
    const string2 source = bootImageName(_images[holder].entry);
    struct stat st;
    bool same = _images[holder].written && fstatat(_dir, source.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                uint64_t(st.st_dev) == _holderDevice && uint64_t(st.st_ino) == _holderInode;
    if (!same) {
        _err << "Cannot link ";
        dumpPath(_err, name);
        _err << " to " << source << ": " << source << " is not the file written\n";
        ++_problems;
        return false;
    }
    if ((unlinkat(_dir, name.c_str(), 0) != 0 && errno != ENOENT) ||
        linkat(_dir, source.c_str(), _dir, name.c_str(), 0) != 0) {
        int err = errno;
        _err << "Cannot link ";
        dumpPath(_err, name);
        _err << " to " << source << ": " << ::strerror(err) << "\n";
        ++_problems;
        return false;
    }
    return true;
}

// In catalog order, whatever order the images were written in.
void BootImageWriter::printLines() {
    for (const Image& image : _images) {
        if (!image.written)
            continue;
        _out << bootImageName(image.entry) << "  block " << image.entry.block << "  size " << image.size << "\n";
    }
}
