// The extraction of a UDF tree: every entry below the root written below a
// held root, in the order of its data in the image, so that an input that
// cannot seek is read forwards. The rules are those of the ISO 9660
// extraction: a name is replaced, never written through; of the entries of
// one directory that give one name the first is extracted and the others are
// reported, a directory with all it holds; entries of one file entry (hard
// links) and entries whose data is the same extents become hard links of one
// host file, whose data is written once, on standard output too; data that
// overlaps data of another file, or its own, is refused, so a run never
// writes more than the image holds.
#ifndef QUORVEL_UDFEXTRACT_H
#define QUORVEL_UDFEXTRACT_H

#include "host/attributes.h"
#include "tree/claims.h"
#include "support/common.h"
#include "extract/extract.h"
#include "host/filesys.h"
#include "host/pathpatterns.h"
#include "host/stagingarea.h"
#include "udf/udftree.h"
#include "support/zisofs.h"

#include <sys/types.h>

class UdfExtractor {
public:
    // Path lines go to `out`, the entries that cannot be extracted are named
    // on `err`. Of the choices, hostNames and jobs do not apply: UDF names
    // are host names, and the data is copied in order. Files whose data the
    // ISO tree's Rock Ridge entries mark as compressed (`compressed`, may be
    // null) are decoded.
    UdfExtractor(const UdfTree& tree, const ExtractOptions& choices, ostream2& out, ostream2& err,
                 const MarkedExtents* compressed = nullptr);
    UdfExtractor(const UdfExtractor&) = delete;
    UdfExtractor& operator=(const UdfExtractor&) = delete;

    // Extracts below the working directory, or below `outputDir` when it is
    // not null, reading the data from `s` (the image the tree was read
    // from). Returns the number of entries that could not be extracted; a
    // failure that stops the whole extraction is raised instead.
    int run(istream2& s, const char* outputDir);

private:
    // The first file written of a set of entries with one data, which the
    // others become hard links of; `held` once it has been written.
    struct Holder {
        bool held;
        uint32_t node;
        uint64_t device;
        uint64_t inode;
    };

    // What keeps an entry's path from the host.
    enum class PathFit { FITS, NAME_TOO_LONG, PATH_TOO_LONG };

    void gather();
    void findNameClashes();
    int reportShadowedDirectories();
    void findSets();
    void indexExtents();
    void decideOverlaps();
    bool isExtractable(uint32_t node);
    bool isSelected(uint32_t node);
    PathFit pathFit(uint32_t node) const;
    void reportPathFit(PathFit fit, uint32_t node);
    bool isWanted(uint32_t item);
    bool isCreatable(uint32_t node);
    bool extractItem(istream2& s, FileSystem& fs, uint32_t item);
    bool makeLink(uint32_t node, int dirFd);
    bool makeFifo(uint32_t node, int dirFd);
    bool makeStaged(uint32_t node, int dirFd, const StagingArea::Entry& entry);
    void noteEntered(FileSystem& fs, uint32_t directory);
    FileSystem::Identity enteredAs(uint32_t directory) const;
    bool linkToHolder(FileSystem& fs, uint32_t node, const Holder& holder, int dirFd);
    bool writeFile(istream2& s, uint32_t item, int dirFd);
    bool copyData(istream2& s, ofstream2& of, uint32_t node);
    const DataMark* markOf(uint32_t node) const;
    bool isDecodable(uint32_t node);
    ZisofsProblem decodeData(istream2& s, DecodedSink& sink, uint32_t node);
    int writeToStdout(istream2& s);
    int finishDirectories(FileSystem& fs);
    HostAttributes attributesOf(const UdfNode& n) const;
    FSPath directoryPath(uint32_t directory) const;
    const FSPath& parentPath(uint32_t node);
    bool hasHoles(const UdfNode& n) const;
    void report(const char* what, uint32_t node, const char* why);

    const UdfTree& _tree;
    ExtractOptions _choices;
    ostream2& _out;
    ostream2& _err;
    mode_t _umask;
    bool _asRoot;
    PathPatterns _patterns;
    StagingArea* _staging = nullptr;
    // By directory node: the host directory it was entered as, or zeros.
    mystl::vector<FileSystem::Identity> _enteredAs;
    uint32_t _lastNoted = UINT32_MAX;
    size_t _madeAtLastNote = 0;
    const MarkedExtents* _compressed;
    ZisofsDecoder _decoder;

    // The entries to extract (nodes), in the order of their data's first
    // recorded byte; entries without recorded data come first.
    mystl::vector<uint32_t> _items;
    mystl::vector<uint64_t> _firstByte;  // by item
    // By node: shadowed by an earlier entry of its directory with its name;
    // below a shadowed directory; its set of one data, or NO_SET; the node
    // whose data its own overlaps, or NO_SET.
    mystl::vector<bool> _shadowed;
    mystl::vector<bool> _passedOver;
    mystl::vector<uint32_t> _setOf;
    mystl::vector<Holder> _holders;
    mystl::vector<uint32_t> _overlaps;
    // Which files keep the data they claim.
    DataClaims _claims;

    FSPath _lastPath;
    uint32_t _lastDirectory = 0;
    bool _lastPathKnown = false;
};

#endif
