// The run sequence and the image model: the one forward pass over an image,
// the reports, and the extraction that continues the pass.
#include "cli/quorvel.h"

#include "iso/decoders.h"
#include "iso/bootimages.h"
#include "support/digest.h"
#include "support/escape.h"
#include "extract/extract.h"
#include "iso/isoentries.h"
#include "cli/jsondocument.h"
#include "iso/rrpaths.h"
#include "report/directorylisting.h"
#include "report/namedagain.h"
#include "report/pathlisting.h"
#include "udf/udfentries.h"
#include "verify/backgroundcheck.h"
#include "verify/verifier.h"

#include <unistd.h>

#include <cstring>

namespace {
const uint32_t SYSTEM_AREA = 16 * BLOCK_SIZE;
}  // namespace

// ---------------------------------------------------------------- ISO

ISO::~ISO() { delete _paths; }

void ISO::useNames(NameSpace names, ostream2& err) {
    _names = names;
    _err = &err;
}

// While the structures are read a non-seekable input keeps what it passes,
// since real images put the path table after the directories.
int ISO::read(istream2& s) {
    s.retain(true);
    s.ignore(SYSTEM_AREA, 10);
    _descriptors.read(s);
    size_t size = _descriptors.pathTableSize();
    uint32_t offset = _descriptors.pathTableOffset();
    _pathTable.read(s, offset, size);
    _pathTable.snort();
    uint64_t imageEnd = uint64_t(_descriptors.volumeSpaceSize()) * BLOCK_SIZE;
    uint8_t skip = 0;
    if (_everyTree && _names == NameSpace::ISO)
        _names = NameSpace::AUTO;
    _chosen = chooseNames(s, skip);
    if (_everyTree && _chosen != NameSpace::ROCKRIDGE)
        _chosen = NameSpace::AUTO;
    if (_chosen == NameSpace::ROCKRIDGE) {
        RockRidgeDecoder decoder(s, skip, _pathTable.root().offsetLBA(), imageEnd, *_err);
        _directories.read(s, _pathTable, imageEnd, &decoder);
        _problems = decoder.problems();
        _paths = new RockRidgePaths(_directories, _pathTable.root().offsetLBA());
        _rockRidge = _paths;
    } else if (_chosen == NameSpace::JOLIET) {
        readJoliet(s, imageEnd);
        findCompressedData(s, imageEnd);
        markCompressedJolietData();
        _paths = new PathTablePaths(_jolietTable);
    } else if (_chosen == NameSpace::AUTO) {
        IsoNameDecoder decoder;
        _directories.read(s, _pathTable, imageEnd, &decoder);
        _paths = new PathTablePaths(_pathTable);
    } else {
        _directories.read(s, _pathTable, imageEnd);
        _paths = new PathTablePaths(_pathTable);
        if (_compressionForUdf)
            findCompressedData(s, imageEnd);
    }
    if (_everyTree && _descriptors.joliet() != nullptr)
        readJoliet(s, imageEnd);
    s.retain(false);
    return 0;
}

// Rock Ridge where asked for and present, else Joliet where asked for and
// present, else plain ISO names (AUTO standing for them without versions).
NameSpace ISO::chooseNames(istream2& s, uint8_t& skip) {
    if (_names == NameSpace::ISO)
        return NameSpace::ISO;
    bool rockRidge = (_names == NameSpace::ROCKRIDGE || _names == NameSpace::AUTO) &&
                     findRockRidge(s, _pathTable.root().offsetLBA(), skip);
    bool joliet = (_names == NameSpace::JOLIET || _names == NameSpace::AUTO) && _descriptors.joliet() != nullptr;
    if (_names == NameSpace::ROCKRIDGE && !rockRidge)
        throw Failure("The image has no Rock Ridge entries, so --names=rockridge has no names to give");
    if (_names == NameSpace::JOLIET && !joliet)
        throw Failure("The image has no Joliet tree, so --names=joliet has no names to give");
    return rockRidge ? NameSpace::ROCKRIDGE : joliet ? NameSpace::JOLIET : NameSpace::AUTO;
}

// The Joliet tree has a path table and directories of its own.
void ISO::readJoliet(istream2& s, uint64_t imageEnd) {
    const SPrimaryBody& svd = _descriptors.joliet()->raw().primary;
    _jolietTable.read(s, le32(svd.pathTable), le32(svd.pathTableSizeLSB), true);
    _jolietTable.snort();
    JolietDecoder decoder;
    _jolietDirectories.read(s, _jolietTable, imageEnd, &decoder);
    _jolietRead = true;
}

// The trees without entries of their own (Joliet, UDF) name the data that
// the ISO tree's records hold; where Rock Ridge marks that data as
// compressed, they decode it as the Rock Ridge names would. The ISO tree is
// read again for it and let go; its entries' faults are not the chosen
// tree's and go unsaid.
void ISO::findCompressedData(istream2& s, uint64_t imageEnd) {
    uint8_t skip = 0;
    uint32_t root = _pathTable.root().offsetLBA();
    if (!findRockRidge(s, root, skip))
        return;
    ostream2 nowhere;
    Directories iso;
    RockRidgeDecoder decoder(s, skip, root, imageEnd, nowhere);
    iso.read(s, _pathTable, imageEnd, &decoder);
    for (const Directory& d : iso)
        for (const DirEntry& e : d)
            if (dataMarkOf(e) != nullptr && !e.test(Flags::MULTI_EXTENT))
                _compressed.add(uint64_t(e.lba()) * BLOCK_SIZE, e.dataLength(), *dataMarkOf(e));
    _compressed.sort();
}

// A Joliet record of marked data gets the mark.
void ISO::markCompressedJolietData() {
    if (_compressed.empty())
        return;
    NamePool& pool = _jolietDirectories.pool();
    for (Directory& d : _jolietDirectories)
        for (DirEntry& e : d) {
            const DataMark* mark = e.isDir() ? nullptr : _compressed.find(uint64_t(e.lba()) * BLOCK_SIZE, e.dataLength());
            if (mark == nullptr)
                continue;
            RecordExtras* x = static_cast<RecordExtras*>(pool.allocate(sizeof(RecordExtras), alignof(RecordExtras)));
            mystl::memset(x, 0, sizeof(*x));
            x->flags = RecordExtras::ENCODED;
            x->data = mark;
            e.extras(x);
        }
}

bool ISO::namesDirectory(uint32_t lba) const { return pathTable().findByLBA(lba) != nullptr; }

// The path of a directory the path table names, or its block where the
// table cannot give its path.
void ISO::dumpDirectoryPath(ostream2& os, uint32_t lba) const {
    if (paths().hasPath(lba))
        paths().path(lba).dump(os);
    else
        os << "(the directory at block " << lba << ")";
}

// Only the directories the path table names are read, and files are taken
// from the third record of each on; what either leaves out is named here, so
// that it is never lost without a word.
int ISO::reportUnread(ostream2& err) const {
    int unread = 0;
    for (const Directory& d : tree()) {
        uint32_t lba = d[0].parentLBA();
        if (d.size() < 2 || !d[0].isSelf() || !d[1].isParent()) {
            err << "The directory ";
            dumpDirectoryPath(err, lba);
            err << " does not start with its own and its parent's records: its first two records are not read as files\n";
            ++unread;
        }
        for (size_t i = 2; i < d.size(); ++i) {
            const DirEntry& e = d[i];
            if (!e.isDir() || e.isSelf() || e.isParent() || namesDirectory(e.lba()))
                continue;
            err << "The path table does not name the directory ";
            dumpDirectoryPath(err, lba);
            err << "/";
            writeEscaped(err, e.hostName(), e.hostNameLength());
            err << " (block " << e.lba() << "): it is not read\n";
            ++unread;
        }
    }
    return unread;
}

// ---------------------------------------------------------------- App

void App::help(ostream2& os) {
    os << "quorvel 0.1.1: Usage: quorvel [options]\n";
    os << "Options:\n";
    os << "    -h  Print this help\n";
    os << "    -x  Extract";
}

// --names=udf and --names=auto read the ISO 9660 structures first (auto
// takes Rock Ridge where the image has it, and -d and -p show them), then the
// UDF tree. An image whose first volume descriptor is not a primary one but
// that announces UDF has no ISO 9660 structures: whatever reading them ended
// with gives way to the UDF tree, unless -d or -p asked for them. Returns
// whether the UDF tree was read.
// The document shows the UDF tree where the image has one; a broken one is
// named and left out.
bool App::readUdfForReport(istream2& s, int& failures) {
    _udf.attach(s);
    if (!_udf.present()) {
        _udf.stopKeeping();
        return false;
    }
    try {
        _udf.readEntries(_udfEntries, nullptr);
        return true;
    } catch (const Failure& failure) {
        cerr << failure.what() << "\n";
    }
    ++failures;
    return false;
}

// An image that holds only UDF has no ISO 9660 structures to show: the
// document gives the descriptors of its recognition sequence and its tree.
bool App::readForReport(istream2& s, int& failures) {
    try {
        _iso.read(s);
    } catch (const Failure&) {
        if (!holdsUdfOnly(s))
            throw;
        _iso.keepRecognitionSequence();
    }
    return readUdfForReport(s, failures);
}

bool App::readTrees(istream2& s) {
    NameSpace names = _options.names();
    _iso.useNames(names == NameSpace::UDF ? NameSpace::ISO : names, cerr);
    if (names == NameSpace::UDF)
        _iso.findCompressionForUdf();
    if (names != NameSpace::UDF && names != NameSpace::AUTO) {
        readIsoOrExplain(s);
        return false;
    }
    // With -d or -p an image of UDF alone still ends the run, with the
    // second line that says what it holds.
    bool isoRead = true;
    try {
        _iso.read(s);
    } catch (const Failure& failure) {
        if (!isUdfOnly(s)) {
            if (holdsUdfOnly(s))
                explainUdfOnly(failure.what());
            throw;
        }
        isoRead = false;
    }
    if (isoRead) {
        if (names == NameSpace::AUTO && _iso.chosen() == NameSpace::ROCKRIDGE)
            return false;
        _udf.attach(s);
        if (names == NameSpace::AUTO && !_udf.present()) {
            _udf.stopKeeping();
            return false;
        }
        if (!_udf.recognised())
            throw Failure("The image has no UDF file system, so --names=udf has no names to give");
    }
    readUdf();
    return true;
}

// Every reader of the UDF tree (the reports, the extraction and --verify)
// reads the entries straight from the walk: a UDF tree would hold every
// node a second time.
void App::readUdf() { _udf.readEntries(_udfEntries, &_iso.compressedData()); }

bool App::isUdfOnly(istream2& s) { return !_options.desc() && !_options.pathTable() && holdsUdfOnly(s); }

bool App::holdsUdfOnly(istream2& s) {
    _udf.attach(s);
    return !_udf.hasIsoPrimary() && _udf.recognised();
}

// A failure of the ISO 9660 structures keeps its first line, the result the
// run has always given; on an image that holds only UDF the second says so
// and which options read it, since the structures' own faults are then only
// what UDF's descriptors look like when read as ISO 9660 ones.
void App::readIsoOrExplain(istream2& s) {
    try {
        _iso.read(s);
        return;
    } catch (const Failure& failure) {
        if (!holdsUdfOnly(s))
            throw;
        explainUdfOnly(failure.what());
    }
}

void App::explainUdfOnly(const char* text) {
    size_t n = 0;
    while (text[n] != 0 && text[n] != '\n')
        ++n;
    ostringstream2 why;
    why.write(text, n);
    why << "\nThe image holds a UDF file system and no ISO 9660 one: --names=udf reads it (-l, --files, -x), "
           "and --json shows it";
    throw Failure(why.str());
}

// The volume's size, or 0 for an image without a primary volume descriptor
// (UDF alone).
uint64_t App::volumeBytes() const {
    try {
        return uint64_t(_iso.descriptors().volumeSpaceSize()) * BLOCK_SIZE;
    } catch (const Failure&) {
        return 0;
    }
}

// Checks the tree that -x would extract; its lines go to standard output,
// or, with `json`, into the document. Returns how many things are not whole.
int App::verify(istream2& s, bool terminal, JsonWriter* json) {
    loadDigests();
    Progress progress(cerr, terminal, "verify");
    VerifyOptions choices{_options.includes(), _options.excludes(), _options.jobs(),
                          _options.progress() ? &progress : nullptr};
    // The check reads no attributes. An image without ISO 9660 structures
    // bounds the data by the input's end alone, and has no ISO tree to
    // check (the document checks that tree whatever --names asks for).
    // Without the document, the check is the run's last reader of the records.
    EntryTree tree(false);
    uint64_t bound = volumeBytes();
    if (_udfChosen) {
        bound = bound == 0 ? UINT64_MAX : bound;
    } else if (_iso.directories().size() > 0) {
        buildIsoTree(_iso.directories(), _iso.paths(), _iso.pathTable().root().offsetLBA(), _iso.hostNames(),
                     json == nullptr, tree);
    }
    Verifier verifier(_udfChosen ? _udfEntries : tree, bound, choices);
    verifier.run(s);
    progress.clear();
    int notWhole = verifier.report(cout, json);
    // Lists hold the names the files were made with, which ISO 9660 names
    // (upper case, 8.3) seldom are.
    if (verifier.foundNoListedFile() && !_iso.hostNames())
        cerr << "No file that the checksum lists name is in the ISO 9660 tree: lists name the files by their real "
                "names, which --names=auto reads\n";
    return notWhole;
}

// -x --verify: the check reads the image beside the extraction, on a thread
// of its own, and its lines follow the extraction's on `out` and `err`, the
// extraction's streams (which take its progress line away first). A failure
// that ends the extraction ends the check too, which is then not finished;
// a failure of the check ends the check alone.
int App::extractAndVerify(istream2& s, Extractor& extractor, const EntryTree& entries, const char* into,
                          ostream2& out, ostream2& err) {
    loadDigests();
    VerifyOptions choices{_options.includes(), _options.excludes(), _options.jobs(), nullptr};
    uint64_t bound = volumeBytes();
    BackgroundCheck check(entries, _udfChosen && bound == 0 ? UINT64_MAX : bound, choices);
    int failures = 0;
    try {
        check.start(s);
        failures += extractor.run(s, into);
        check.finish();
    } catch (const Failure& failure) {
        check.abandon();
        err << failure.what() << "\n";
        check.report(out, err);
        return failures + 1;
    } catch (...) {
        check.abandon();
        throw;
    }
    failures += check.report(out, err);
    if (check.foundNoListedFile() && !_iso.hostNames())
        err << "No file that the checksum lists name is in the ISO 9660 tree: lists name the files by their real "
                "names, which --names=auto reads\n";
    return failures;
}

// The results of --verify in the document. A failure that ends the check is
// named in it and on standard error, so that the document is never cut short.
void App::VerifyMember::write(JsonWriter& j) {
    try {
        _failures = _app.verify(_s, _terminal, &j);
        return;
    } catch (const Failure& failure) {
        cerr << failure.what() << "\n";
    }
    _failures = 1;
    j.null();
}

int App::run(int argc, char** argv) {
    _options.parse(argc, argv);
    if (_options.version()) {
        cout << "quorvel " << Options::VERSION << "\n";
        return 0;
    }
    if (_options.longHelp()) {
        help(cout);
        cout << endl;
        cout << "Reads an ISO 9660 image (with Rock Ridge, Joliet, El Torito, or a UDF one) from a file or a pipe.\n";
        cout << "Every switch:\n";
        Options::describeOptions(cout);
        return 0;
    }
    if (_options.help() || (!_options.stdinput() && !_options.file())) {
        help(cout);
        cout << endl;
        return 0;
    }
    if (_options.json() && _options.extract() && _options.toStdout())
        throw Failure("The options --json and --to-stdout both write to standard output: give only one of them");
    if (_options.verify() && _options.extract() && _options.toStdout())
        throw Failure("The options --verify and --to-stdout both write to standard output: give only one of them");
    if (_options.verify() && _options.extract() && _options.json())
        throw Failure("The option --json with -x and --verify is not taken: give --json with --verify alone");
    istream2* is = &cin;
    _fn = _options.fn();
    if (!_options.stdinput()) {
        _ifs.open(_options.fn().c_str(), ifstream2::in);
        if (!_ifs.is_open())
            throw Failure("File not open", _options.fn().c_str(), ::strerror(_ifs.error()));
        _ifs.name(_fn.c_str());
        is = &_ifs;
    }
    is->keepLimit(_options.pipeKeep());
    bool udf = false;
    bool jsonUdf = false;
    int failures = 0;
    if (_options.json()) {
        // The document shows every name space, whatever --names asks for.
        _iso.useNames(NameSpace::AUTO, cerr);
        _iso.readEveryTree();
        jsonUdf = readForReport(*is, failures);
    } else {
        udf = readTrees(*is);
    }
    _udfChosen = udf;
    // Every report of the UDF tree names the directories it holds once
    // though the image names them more than once.
    if (udf || jsonUdf)
        failures += int(reportDirectoriesNamedAgain(_udfEntries, cerr));
    // A listing shows every record it reads; only the extraction would lose
    // files without a word.
    failures += _iso.problems() + (_options.extract() && !udf ? _iso.reportUnread(cerr) : 0);
    bool text = !_options.json();
    // The document is all that standard output holds: the lines of what is
    // written go nowhere.
    ostream2 nowhere;
    ostream2& lines = text ? cout : nowhere;
    bool terminal = isatty(STDERR_FILENO) == 1;
    if (!text) {
        ReportedImage image{{_iso.descriptors(), _iso.isoPathTable(), _iso.isoDirectories(), _iso.rockRidgePaths(),
                             _iso.hasJoliet() ? &_iso.jolietPathTable() : nullptr,
                             _iso.hasJoliet() ? &_iso.jolietDirectories() : nullptr},
                            jsonUdf ? &_udfEntries : nullptr};
        VerifyMember verification(*this, *is, terminal);
        if (_options.verify())
            image.extra = &verification;
        writeJsonReport(cout, image, *is);
        failures += verification.failures();
    }
    if (text && _options.desc()) {
        _iso.dumpDescriptors(cout);
        cout << endl;
    }
    if (text && _options.pathTable()) {
        _iso.dumpPathTable(cout);
        cout << endl;
    }
    if (text && _options.list()) {
        if (udf)
            DirectoryListing(_udfEntries).write(cout, _options.verbose());
        else
            _iso.list(cout, _options.verbose() ? 2 : 1);
        cout << endl;
    }
    if (text && _options.files()) {
        size_t leftOut = 0;
        if (udf) {
            leftOut = PathListing(_udfEntries).write(cout, _options.verbose());
        } else {
            // Only the details read the attributes; where nothing later
            // reads the records, each directory's are given back once the
            // tree holds its entries.
            EntryTree tree(_options.verbose());
            bool lastReader = !_options.bootImages() && !_options.verify() && !_options.extract();
            buildIsoTree(_iso.directories(), _iso.paths(), _iso.pathTable().root().offsetLBA(), _iso.hostNames(),
                         lastReader, tree, IsoTreeView::RECORDS);
            leftOut = PathListing(tree).write(cout, _options.verbose());
        }
        if (leftOut > 0) {
            cerr << "Not listed, with what lies below them: " << uint64_t(leftOut)
                 << " entries whose paths would be longer than a host path can be (" << LONGEST_HOST_PATH
                 << " bytes)\n";
            ++failures;
        }
    }
    // From a pipe the extraction that follows may need what this pass reads.
    if (_options.bootImages()) {
        Progress progress(cerr, terminal, "boot images");
        progress.totalBytes(volumeBytes());
        ProgressAwareStream shownErr(cerr, progress), shownLines(lines, progress);
        bool shown = _options.progress();
        BootImageWriter writer(_iso.descriptors(), _iso.directories(), shown ? shownLines : lines,
                               shown ? shownErr : cerr);
        writer.showProgress(shown ? &progress : nullptr);
        string2 bootDir = _options.bootImagesDir();
        failures += writer.run(*is, bootDir.c_str(), _options.extract() || _options.verify());
    }
    if (text && _options.verify() && !_options.extract())
        failures += verify(*is, terminal, nullptr);
    if (_options.extract()) {
        Progress progress(cerr, terminal, "extract");
        progress.totalBytes(volumeBytes());
        bool shown = _options.progress() && !_options.toStdout();
        ExtractOptions choices{_options.preserve(), _options.toStdout(), _options.includes(), _options.excludes(),
                               _options.jobs(), shown ? &progress : nullptr};
        ProgressAwareStream shownErr(cerr, progress), shownLines(lines, progress);
        string2 outputDir = _options.outputDirName();
        const char* into = _options.outputDir() ? outputDir.c_str() : nullptr;
        EntryTree tree(_options.preserve());
        ostream2& out = shown ? shownLines : lines;
        ostream2& err = shown ? shownErr : cerr;
        if (!udf) {
            // The extraction comes last: the records are read no more.
            buildIsoTree(_iso.directories(), _iso.paths(), _iso.pathTable().root().offsetLBA(), _iso.hostNames(),
                         true, tree);
            // A directory the records name twice is extracted once.
            failures += int(reportDirectoriesNamedAgain(tree, err));
        }
        const EntryTree& entries = udf ? _udfEntries : tree;
        Extractor extractor(entries, choices, out, err);
        if (_options.verify())
            failures += extractAndVerify(*is, extractor, entries, into, out, err);
        else
            failures += extractor.run(*is, into);
    }
    // The reports go out first, so that a reader of them need not wait while
    // the rest of a pipe is read.
    if (failures == 0 && cout.flush())
        is->drain();
    return failures == 0 ? 0 : 1;
}
