// The driver (the run sequence) and the image model ISO, which reads an
// image in one pass and prints its reports.
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

#include "support/common.h"
#include "iso/descriptors.h"
#include "iso/directory.h"
#include "cli/jsondocument.h"
#include "cli/options.h"
#include "iso/pathtable.h"
#include "tree/entrytree.h"
#include "udf/udfimage.h"

class Extractor;

class ISO {
public:
    ISO() {}
    ISO(const ISO&) = delete;
    ISO& operator=(const ISO&) = delete;
    ~ISO();

    // Reads the tree in `names` (ISO 9660 unless set); broken Rock Ridge
    // entries are named on `err`.
    void useNames(NameSpace names, ostream2& err);
    // Reads every name space the image has: the ISO 9660 tree with its Rock
    // Ridge names and extras where present, and the Joliet tree.
    void readEveryTree() { _everyTree = true; }
    // Under ISO names, also finds the data that Rock Ridge marks as
    // compressed, for the UDF tree that names the same data.
    void findCompressionForUdf() { _compressionForUdf = true; }
    // After a read that failed on an image of UDF alone: the descriptors
    // of its recognition sequence are all it has to show.
    void keepRecognitionSequence() { _descriptors.keepRecognitionSequence(); }
    int read(istream2& s);
    void dumpDescriptors(ostream2& os) { _descriptors.dump(os); }
    void dumpPathTable(ostream2& os) { _pathTable.dump(os); }
    void list(ostream2& os, int mode) {
        tree().list(os, mode, _names != NameSpace::ISO, _chosen == NameSpace::ROCKRIDGE ? _paths : nullptr);
    }
    // Names on `err` what the reading leaves out: directory records whose
    // directory the path table does not name, and directories that do not
    // start with their own and their parent's records. Returns how many.
    int reportUnread(ostream2& err) const;
    // The number of records whose Rock Ridge entries were broken.
    int problems() const { return _problems; }
    // The name space read: ROCKRIDGE, JOLIET, or AUTO and ISO for ISO names.
    NameSpace chosen() const { return _chosen; }

    // The tree that the listing and the extraction use, and its paths.
    const Directories& directories() const { return tree(); }
    const PathTable& pathTable() const { return _chosen == NameSpace::JOLIET ? _jolietTable : _pathTable; }
    const DirectoryPaths& paths() const { return *_paths; }
    Directories& directories() { return tree(); }
    bool hostNames() const { return _names != NameSpace::ISO; }

    // Every tree, for reports that show them all.
    const Descriptors& descriptors() const { return _descriptors; }
    const PathTable& isoPathTable() const { return _pathTable; }
    const Directories& isoDirectories() const { return _directories; }
    // Non-null when the ISO tree was read with Rock Ridge.
    const DirectoryPaths* rockRidgePaths() const { return _rockRidge; }
    bool hasJoliet() const { return _jolietRead; }
    const PathTable& jolietPathTable() const { return _jolietTable; }
    const Directories& jolietDirectories() const { return _jolietDirectories; }
    // The extents that Rock Ridge marks as compressed, where a tree without
    // entries of its own was asked for.
    const MarkedExtents& compressedData() const { return _compressed; }

private:
    const Directories& tree() const { return _chosen == NameSpace::JOLIET ? _jolietDirectories : _directories; }
    Directories& tree() { return _chosen == NameSpace::JOLIET ? _jolietDirectories : _directories; }
    NameSpace chooseNames(istream2& s, uint8_t& skip);
    void readJoliet(istream2& s, uint64_t imageEnd);
    void findCompressedData(istream2& s, uint64_t imageEnd);
    void markCompressedJolietData();
    bool namesDirectory(uint32_t lba) const;
    void dumpDirectoryPath(ostream2& os, uint32_t lba) const;

    Descriptors _descriptors;
    PathTable _pathTable;
    Directories _directories;
    PathTable _jolietTable;
    Directories _jolietDirectories;
    NameSpace _names = NameSpace::ISO;
    NameSpace _chosen = NameSpace::ISO;
    ostream2* _err = nullptr;
    DirectoryPaths* _paths = nullptr;
    const DirectoryPaths* _rockRidge = nullptr;
    bool _everyTree = false;
    bool _jolietRead = false;
    bool _compressionForUdf = false;
    MarkedExtents _compressed;
    int _problems = 0;
};

class App {
public:
    // Returns the exit status: 0 when everything asked for was done.
    int run(int argc, char** argv);
    void help(ostream2& os);

private:
    bool readTrees(istream2& s);
    void readUdf();
    bool readForReport(istream2& s, int& failures);
    bool readUdfForReport(istream2& s, int& failures);
    void readIsoOrExplain(istream2& s);
    [[noreturn]] void explainUdfOnly(const char* text);
    // Whether the image holds UDF and no ISO 9660 primary descriptor where
    // one belongs; isUdfOnly also asks that -d and -p were not given.
    bool holdsUdfOnly(istream2& s);
    bool isUdfOnly(istream2& s);
    uint64_t volumeBytes() const;
    int verify(istream2& s, bool terminal, JsonWriter* json);
    int extractAndVerify(istream2& s, Extractor& extractor, const EntryTree& entries, const char* into,
                         ostream2& out, ostream2& err);

    // The results of --verify as a member of the JSON document.
    class VerifyMember : public JsonMember {
    public:
        VerifyMember(App& app, istream2& s, bool terminal) : _app(app), _s(s), _terminal(terminal) {}
        const char* name() const override { return "verify"; }
        void write(JsonWriter& j) override;
        int failures() const { return _failures; }

    private:
        App& _app;
        istream2& _s;
        bool _terminal;
        int _failures = 0;
    };

    Options _options;
    // The image's file name, which messages about the input give.
    string2 _fn;
    // Whether the UDF tree is the one -x and --verify use.
    bool _udfChosen = false;
    ISO _iso;
    UdfImage _udf;
    // The UDF tree's entries, which every report of it and the extraction
    // read (see readUdf).
    EntryTree _udfEntries;
    ifstream2 _ifs;
};

#endif
