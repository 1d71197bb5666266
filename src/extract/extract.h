// The extraction: every file of an image written below a held root, in the
// order of its data in the image. A name is replaced, never written through;
// records with identical data become hard links of one host file; data that
// overlaps data already written is refused, so a run never writes more than
// the image holds.
#ifndef QUORVEL_EXTRACT_H
#define QUORVEL_EXTRACT_H

#include "host/attributes.h"
#include "tree/claims.h"
#include "support/common.h"
#include "iso/directory.h"
#include "extract/filebatch.h"
#include "host/filesys.h"
#include "host/pathpatterns.h"
#include "iso/pathtable.h"
#include "support/progress.h"
#include "host/stagingarea.h"
#include "extract/workers.h"
#include "support/zisofs.h"

#include <sys/types.h>

// How the extraction names and finishes what it writes.
struct ExtractOptions {
    // Names from the records' host names (Rock Ridge, Joliet, ISO names
    // without versions), with symbolic links and special files as such.
    bool hostNames;
    // Modes, owners and times as the image records them, and every directory.
    bool preserve;
    // The files' data to standard output, one after the other; nothing made.
    bool toStdout;
    // Shell patterns (fnmatch) of the paths to take and to leave.
    mystl::vector<const char*> includes;
    mystl::vector<const char*> excludes;
    // Threads that write the files; 1 writes them in order.
    unsigned jobs;
    // Where the extraction stands, or nullptr.
    Progress* progress = nullptr;
};

class Extractor {
public:
    // Path lines go to `out`, the files that cannot be extracted are named on
    // `err`.
    Extractor(const Directories& directories, const DirectoryPaths& paths, const ExtractOptions& choices,
              ostream2& out, ostream2& err);
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Extracts below the working directory, or below `outputDir` when it is
    // not null. Returns the number of files that could not be extracted; a
    // failure that stops the whole extraction is raised instead.
    int run(istream2& s, const char* outputDir);

    // One extent of a file's data; a file recorded in several sections has
    // one per section, in record order.
    struct Section {
        uint32_t lba;
        uint32_t length;
        uint64_t start() const { return uint64_t(lba) * BLOCK_SIZE; }
        uint64_t end() const { return start() + length; }
    };

    // A record's name as the search for names given twice sees it.
    struct NameKey {
        uint32_t directory;
        const char* name;
        size_t length;
        uint16_t version;
        uint32_t item;
        const DirEntry* record;
    };

    // Which directory of the host one is.
    typedef FileSystem::Identity DirectoryId;

    // A directory to give its attributes once everything in it is written.
    struct DirectoryFixup {
        size_t depth;
        uint32_t lba;
        const DirEntry* self;
        uint64_t pathHash;
        DirectoryId id;
    };

    // A file to extract: its first record and its sections.
    struct Item {
        const DirEntry* record;
        uint32_t firstSection;
        uint32_t sectionCount;
    };

private:
    // The first file written of a set with identical data, which the others
    // become hard links of; `held` once it has been made, `failed` when it
    // could not be made or written; `pending` is its place among the files
    // the threads write, or NO_PENDING.
    struct Holder {
        bool held;
        bool failed;
        uint32_t item;
        uint32_t pending;
        uint64_t device;
        uint64_t inode;
    };
    static const uint32_t NO_PENDING = UINT32_MAX;

    enum class Kind { FILE, SYMLINK, FIFO, DEVICE, SOCKET };

    void gather();
    void gatherDirectory(const Directory& d, mystl::vector<Item>& all);
    void findNameClashes();
    void shadowClashes(mystl::vector<NameKey>& keys);
    bool isNamed(const Directory& d, size_t i) const;
    bool hasIsoVersion(const DirEntry& e) const;
    void findShadowedDirectories();
    uint32_t directoryOf(const DirEntry& e) const;
    bool isInShadowedDirectory(uint32_t lba) const;
    int reportShadowedDirectories();
    bool isShadowed(const DirEntry* e) const;
    const char* nameOf(const Item& item) const { return item.record->hostName(); }
    Kind kindOf(const DirEntry& e) const;
    bool isCreatable(const Item& item);
    bool makeLink(const Item& item, int dirFd);
    bool makeNode(const Item& item, int dirFd);
    bool makeStaged(const Item& item, int dirFd, const StagingArea::Entry& entry, const HostAttributes& a);
    int finishDirectories(FileSystem& fs);
    int restoreDirectoriesAtOnce(FileSystem& fs, const mystl::vector<DirectoryFixup>& fixups);
    int reportDirectoryFixups(FileSystem& fs, const mystl::vector<DirectoryFixup>& fixups, size_t start, size_t end,
                              const mystl::vector<int>& unopened);
    int restoreDirectory(FileSystem& fs, const DirectoryFixup& fixup);
    void reportUnrestoredDirectory(const DirectoryFixup& fixup, int error);
    bool wasEntered(uint32_t lba) const;
    DirectoryId enteredAs(uint32_t lba) const;
    void markEntered(uint32_t lba);
    void findIdenticalData();
    void indexExtents();
    void decideOverlaps();
    bool isExtractable(const Item& item);
    bool extractItem(istream2& s, FileSystem& fs, uint32_t i);
    bool isWanted(uint32_t i);
    bool isSelected(const Item& item);
    int writeToStdout(istream2& s);
    bool fitsTheHost(const DirEntry& e);
    bool reportOverlap(uint32_t i);
    const FSPath& directoryPath(uint32_t lba);
    uint64_t dataLength(const Item& item) const;
    enum class Link { MADE, HOLDER_GONE, REFUSED };
    Link linkToHolder(FileSystem& fs, uint32_t i, int dirFd, int& error);
    Link reachHolder(FileSystem& fs, const Holder& holder, int& sourceDir, int& error);
    void reportUnlinked(uint32_t i, const char* why);
    void awaitHolder(uint32_t set);
    void holderFailed(uint32_t i);
    bool shareData(istream2& s, FileSystem& fs, uint32_t i, int dirFd);
    void newFileMode(const Item& item, HostAttributes& attributes, mode_t& mode, mode_t& created) const;
    bool writeFile(istream2& s, uint32_t i, int dirFd);
    bool isBatchable(uint32_t i) const;
    bool addToBatch(uint32_t i, int dirFd, size_t madeDirectories);
    void settleBatch();
    bool replacedAny() const;
    void settleBeforeReplacing(int dirFd, const char* name);
    void takeBackBatch(size_t first);
    void removeMadeDirectories(FSPath path, size_t count);
    int enterDirectoryOf(uint32_t i, bool batched, size_t& made);
    void printPathLine(const Item& item);
    void makeBatchAgain(size_t first);
    void learnOwnerOfNewFiles(int dirFd, uint32_t lba);
    void hold(uint32_t i, int fd);
    bool copySection(istream2& s, ofstream2& of, const Section& section, const Item& item);
    const DataMark* markOf(const Item& item) const;
    uint8_t largestBlockLog2() const;
    uint64_t sizeOnHost(const Item& item) const;
    bool isHandedOver(const Item& item) const;
    void removeUndecoded(const Item& item);
    bool isDecodable(const Item& item);
    ZisofsProblem decodeData(istream2& s, DecodedSink& sink, const Item& item);
    void startWorkers(istream2& s);
    bool passesTheInputEnd(const Item& item) const;
    bool reserveSpace(int fd, uint64_t length);
    void handOver(uint32_t i, int fd, const HostAttributes& attributes, mode_t created);
    void handOverFromPipe(istream2& s, uint32_t i, int fd, const HostAttributes& attributes, mode_t created);
    void retire(size_t keep);
    // Waits for everything the threads are writing, and names what failed;
    // settleBatch does so for the batch alone, which is all that keeps the
    // next file from being made beside what is being written.
    void settle() {
        retire(0);
        settleBatch();
    }
    void reportFile(const char* what, const Item& item, const char* why);
    void describeFile(const char* what, const Item& item, const char* why);
    void dumpPathOf(ostream2& os, const Item& item);

    const Directories& _directories;
    const DirectoryPaths& _paths;
    ExtractOptions _choices;
    ostream2& _out;
    ostream2& _err;
    mode_t _umask;
    bool _asRoot;
    PathPatterns _patterns;
    // The owner a new file gets in the directory last entered.
    uint32_t _ownersDirectory = 0;
    bool _ownersKnown = false;
    uint32_t _newUid = UINT32_MAX;
    uint32_t _newGid = UINT32_MAX;

    mystl::vector<Item> _items;
    mystl::vector<Section> _sections;
    // For each item, the holder of its set of identical data, or NO_SET.
    mystl::vector<uint32_t> _setOf;
    mystl::vector<Holder> _holders;
    // Which files keep the data they claim.
    DataClaims _claims;
    // For each item, the item whose data its own overlaps, or NO_SET.
    mystl::vector<uint32_t> _overlaps;
    // Records whose host name an earlier (or higher) record of their
    // directory already gives, by address.
    mystl::vector<const DirEntry*> _shadowed;
    // For each directory, whether it is left out with a shadowed record.
    mystl::vector<bool> _shadowedDirectory;

    // Files whose data the workers are writing, in the order of the path lines.
    struct Pending {
        uint32_t item;
        uint32_t file;
    };
    CopyWorkers* _workers = nullptr;
    // Whether the workers read the input themselves.
    bool _seekable = false;
    uint64_t _inputSize = 0;
    mystl::vector<Pending> _pending;
    size_t _retired = 0;
    // Small files of one directory the threads are making, which no other
    // file or directory is made beside.
    FileBatch _batch{CopyWorkers::MOST_BATCHED, CopyWorkers::MOST_GROUPS};
    FileSystem* _fs = nullptr;
    StagingArea* _staging = nullptr;
    // For each directory, whether a file was written in it.
    // For each directory, which host directory it was entered as, or none.
    mystl::vector<DirectoryId> _entered;
    uint32_t _lastEntered = 0;
    bool _lastEnteredKnown = false;
    size_t _madeAtLastEntered = 0;
    int _lateFailures = 0;

    FSPath _lastPath;
    uint32_t _lastPathLBA = 0;
    bool _lastPathKnown = false;

    // Compressed files are decoded here, in order, on this thread.
    ZisofsDecoder _decoder;
};

#endif
