// The fuzz target: one input is read as an image, given every report and
// extracted into a fresh directory, once from a file and once from a pipe.
// The run aborts when an extraction created anything outside its directory,
// or when the two passes disagree where a pipe has no reason to differ. The
// file is also read as UDF: its tree walked and checked, and extracted.
#include "udf/blocksource.h"
#include "extract/extract.h"
#include "cli/quorvel.h"
#include "udf/udf.h"
#include "iso/isoentries.h"
#include "report/pathlisting.h"
#include "udf/udfentries.h"
#include "udf/udftree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

// Extraction writes every file the image names, and files may share the data
// of the whole input, so an input that declares much file data is only read
// and reported: this keeps every run fast without hiding the reading code.
const uint64_t MOST_DECLARED_BYTES = 64u << 20;
const size_t MOST_EXTRACTED_INPUT = 1u << 20;

// The one way a pipe may end differently from a file: a backward move that
// what it kept cannot serve.
const char* const NEEDS_SEEKING = "The image needs a seekable input";

[[noreturn]] void fatal(const char* what) {
    fprintf(stderr, "quorvel_fuzz: %s: %s\n", what, ::strerror(errno));
    abort();
}

// A finding is told on standard error and in a file in the starting
// directory, since fuzz/run.sh sends the target's standard error to
// /dev/null (-close_fd_mask=2); the fuzzer then saves the input.
[[noreturn]] void finding(const std::string& home, const std::string& text) {
    fprintf(stderr, "quorvel_fuzz: %s\n", text.c_str());
    if (FILE* log = fopen((home + "/quorvel_fuzz-findings.txt").c_str(), "a")) {
        fprintf(log, "%s\n", text.c_str());
        fclose(log);
    }
    abort();
}

// The places one fuzzing process works in: a private directory holding the
// input as a file (the reader needs a real file descriptor) and the box that
// every extraction starts in, so that anything escaping lands in the box.
struct Workspace {
    std::string home;
    std::string root;
    std::string image;
    std::string box;
    std::string output;
    FILE* discard = nullptr;
};

Workspace* theWorkspace = nullptr;

void removeWorkspace() {
    unlink(theWorkspace->image.c_str());
    rmdir(theWorkspace->root.c_str());
}

Workspace& workspace() {
    if (theWorkspace != nullptr)
        return *theWorkspace;
    Workspace* w = theWorkspace = new Workspace;
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        fatal("getcwd");
    w->home = cwd;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/quorvel-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        fatal("mkdtemp");
    w->root = pattern;
    w->image = w->root + "/image";
    w->box = w->root + "/box";
    w->output = w->box + "/out";
    w->discard = fopen("/dev/null", "w");
    if (w->discard == nullptr)
        fatal("open /dev/null");
    atexit(removeWorkspace);
    return *w;
}

void writeInput(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fatal("create the input file");
    while (size > 0) {
        ssize_t put = write(fd, data, size);
        if (put <= 0)
            fatal("write the input file");
        data += put;
        size -= size_t(put);
    }
    close(fd);
}

// A pipe that already holds the whole input, its writing end closed, as
// `cat image | quorvel -s` gives; nothing when the pipe cannot hold it.
FILE* pipeHolding(const uint8_t* data, size_t size) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        fatal("pipe2");
    bool fits = size == 0 || fcntl(ends[1], F_SETPIPE_SZ, int(size)) >= int(size);
    while (fits && size > 0) {
        ssize_t put = write(ends[1], data, size);
        if (put <= 0)
            fatal("fill the pipe");
        data += put;
        size -= size_t(put);
    }
    close(ends[1]);
    FILE* fp = fits ? fdopen(ends[0], "rb") : nullptr;
    if (fp == nullptr)
        close(ends[0]);
    return fp;
}

uint64_t digest(uint64_t h, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        h = (h ^ uint8_t(s[i])) * 1099511628211u;
    return h;
}

const uint64_t EMPTY_DIGEST = 14695981039346656037u;

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        fatal("open a work directory");
    while (dirent* e = readdir(d))
        if (::strcmp(e->d_name, ".") != 0 && ::strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    closedir(d);
    return names;
}

std::string fileDigest(const std::string& name, off_t size) {
    int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fatal("open an extracted file");
    uint64_t h = EMPTY_DIGEST;
    char buffer[1 << 16];
    for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;)
        h = digest(h, buffer, size_t(got));
    close(fd);
    return std::to_string(size) + ":" + std::to_string(h);
}

// Walks, or removes, what the current directory holds by entering each
// subdirectory, so that trees deeper than a path can name are handled too.
void visitCurrentDirectory(const std::string& prefix, std::map<std::string, std::string>* tree, bool remove) {
    for (const std::string& name : namesIn(".")) {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0)
            fatal("lstat in an extracted tree");
        std::string path = prefix + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            if (tree != nullptr)
                (*tree)[path + "/"] = "";
            if (chdir(name.c_str()) != 0)
                fatal("enter an extracted directory");
            visitCurrentDirectory(path, tree, remove);
            if (chdir("..") != 0)
                fatal("leave an extracted directory");
            if (remove && rmdir(name.c_str()) != 0)
                fatal("rmdir in an extracted tree");
            continue;
        }
        if (tree != nullptr)
            (*tree)[path] = S_ISREG(st.st_mode) ? fileDigest(name, st.st_size) : "not a regular file";
        if (remove && unlink(name.c_str()) != 0)
            fatal("unlink in an extracted tree");
    }
}

// Text of the reports, digested as it goes and discarded, and the file data
// that the records declare: the "Filesize:" lines of the detailed listing
// come out one per record whatever the names hold, and a name can only add
// lines, so their sum never falls below what the records declare.
class ReportDigest : public ostream2 {
public:
    explicit ReportDigest(FILE* fp) : ostream2(fp), _digest(EMPTY_DIGEST), _declared(0), _lineLength(0) {}
    uint64_t value() const { return _digest; }
    uint64_t declared() const { return _declared; }

protected:
    void emit(const char* s, size_t n) override {
        ostream2::emit(s, n);
        _digest = digest(_digest, s, n);
        for (size_t i = 0; i < n; ++i)
            take(s[i]);
    }

private:
    void take(char c) {
        if (c != '\n') {
            if (_lineLength < sizeof(_line))
                _line[_lineLength] = c;
            ++_lineLength;
            return;
        }
        static const char label[] = "Filesize:";
        const size_t labelLength = sizeof(label) - 1;
        if (_lineLength <= sizeof(_line) && _lineLength > labelLength && ::memcmp(_line, label, labelLength) == 0)
            _declared += strtoull(std::string(_line + labelLength, _lineLength - labelLength).c_str(), nullptr, 10);
        _lineLength = 0;
    }

    uint64_t _digest;
    uint64_t _declared;
    char _line[64];
    size_t _lineLength;
};

// What one pass over an input came to.
struct Outcome {
    bool reported = false;
    std::string readFailure;
    uint64_t reports = 0;
    uint64_t declared = 0;
    bool extracted = false;
    std::string extractFailure;
    int unwritten = 0;
    std::map<std::string, std::string> tree;
};

// Reading ends in an error for most inputs, which is the normal way out.
void readAndReport(ISO& iso, istream2& in, FILE* discard, Outcome& o) {
    try {
        iso.read(in);
        ReportDigest text(discard);
        iso.dumpDescriptors(text);
        iso.dumpPathTable(text);
        iso.list(text, 1);
        iso.list(text, 2);
        // --files -v: the tree as the records show it, the records kept for
        // the extraction.
        EntryTree listing(true);
        buildIsoTree(iso.directories(), iso.paths(), iso.pathTable().root().offsetLBA(), iso.hostNames(), false,
                     listing, IsoTreeView::RECORDS);
        PathListing(listing).write(text, true);
        o.reports = text.value();
        o.declared = text.declared();
        o.reported = true;
    } catch (const char* message) {
        o.readFailure = message;
    } catch (const Failure& failure) {
        o.readFailure = failure.what();
    }
}

// Runs `extract` (which returns the number of files not written) with the
// box as the working directory, then checks that nothing appeared outside
// the output directory and takes the tree it wrote.
void extractInBox(const std::function<int()>& extract, const Workspace& w, Outcome& o) {
    if (mkdir(w.box.c_str(), 0700) != 0)
        fatal("mkdir the box");
    if (chdir(w.box.c_str()) != 0)
        fatal("enter the box");
    try {
        o.unwritten = extract();
    } catch (const char* message) {
        o.extractFailure = message;
    } catch (const Failure& failure) {
        o.extractFailure = failure.what();
    }
    o.extracted = true;
    if (chdir(w.home.c_str()) != 0)
        fatal("return to the starting directory");
    std::set<std::string> inBox = namesIn(w.box);
    std::set<std::string> inRoot = namesIn(w.root);
    bool escaped = !(inBox.empty() || inBox == std::set<std::string>{"out"}) ||
                   inRoot != std::set<std::string>{"box", "image"};
    if (escaped)
        finding(w.home, "the extraction created something outside " + w.output);
    if (chdir(w.box.c_str()) != 0)
        fatal("enter the box");
    visitCurrentDirectory("", &o.tree, true);
    if (chdir(w.home.c_str()) != 0 || rmdir(w.box.c_str()) != 0)
        fatal("remove the box");
}

Outcome runPipeline(istream2& in, size_t size, const Workspace& w) {
    Outcome o;
    ISO iso;
    readAndReport(iso, in, w.discard, o);
    if (o.reported && size <= MOST_EXTRACTED_INPUT && o.declared <= MOST_DECLARED_BYTES)
        extractInBox(
            [&]() {
                ExtractOptions choices{false, false, {}, {}, 1};
                EntryTree entries(false);
                buildIsoTree(iso.directories(), iso.paths(), iso.pathTable().root().offsetLBA(), iso.hostNames(),
                             true, entries);
                return Extractor(entries, choices, cout, cerr).run(in, w.output.c_str());
            },
            w, o);
    return o;
}

// Reads every field of every entry the UDF walk gives and holds it to what
// the reader promises: names that stay in their directory, and recorded data
// inside the image. Adds up the file data the entries declare.
class UdfChecker : public UdfVisitor {
public:
    UdfChecker(uint64_t imageSize, const std::string& home) : _imageSize(imageSize), _home(home) {}
    uint64_t declared() const { return _declared; }

    void visit(const UdfEntry& entry) override {
        for (const UdfName& name : entry.path())
            checkName(std::string(name.c_str(), name.length()));
        const UdfFileEntry& f = entry.file();
        _digest = digest(_digest, entry.target().c_str(), entry.target().length());
        uint64_t fields[] = {uint64_t(f.type()), f.recordedType(), f.size(), f.mode(), f.uid(), f.gid(),
                             f.links(), uint64_t(f.modified().seconds), f.modified().nanoseconds,
                             uint64_t(f.accessed().seconds), uint64_t(f.changed().seconds), f.embedded(),
                             entry.hidden(), entry.icb(), entry.icbPartition(), entry.icbBlock()};
        for (uint64_t field : fields)
            _digest = (_digest ^ field) * 1099511628211u;
        if (f.type() == UdfFileType::FILE)
            _declared += f.size() < MOST_DECLARED_BYTES ? f.size() : MOST_DECLARED_BYTES;
        for (const UdfExtent& e : f.extents()) {
            _digest = (_digest ^ e.partition ^ uint64_t(e.block) << 16) * 1099511628211u;
            if (e.kind == UdfExtent::RECORDED && (e.offset > _imageSize || e.length > _imageSize - e.offset))
                finding(_home, "a UDF extent lies beyond the image: offset " + std::to_string(e.offset) +
                                   ", length " + std::to_string(e.length) + ", image " +
                                   std::to_string(_imageSize));
        }
    }

private:
    void checkName(const std::string& name) {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            finding(_home, "the UDF walk gave a name that leaves its directory: \"" + name + "\"");
        _digest = digest(_digest, name.data(), name.size());
    }

    uint64_t _imageSize;
    const std::string& _home;
    uint64_t _declared = 0;
    uint64_t _digest = EMPTY_DIGEST;
};

// The input file as UDF: opened, walked and checked; when the walk ends
// well and the input is small, read into a tree and extracted into the box.
void udfPass(BlockSource& source, size_t size, const Workspace& w) {
    UdfReader reader(source);
    uint64_t declared = 0;
    try {
        reader.open();
        (void)reader.volumeIdentifier();
        (void)reader.logicalVolumeIdentifier();
        UdfChecker checker(size, w.home);
        reader.walk(checker);
        declared = checker.declared();
    } catch (const char*) {
        return;
    } catch (const Failure&) {
        return;
    }
    if (size > MOST_EXTRACTED_INPUT || declared > MOST_DECLARED_BYTES)
        return;
    Outcome o;
    extractInBox(
        [&]() {
            UdfTree tree;
            EntryTree entries(false);
            UdfEntryBuilder builder(entries, nullptr);
            tree.stream(reader, builder);
            builder.finish();
            ifstream2 file;
            file.open(w.image.c_str(), ifstream2::in);
            if (!file.is_open())
                fatal("open the input file");
            ExtractOptions choices{false, false, {}, {}, 1};
            return Extractor(entries, choices, cout, cerr).run(file, w.output.c_str());
        },
        w, o);
}

void udfPass(size_t size, const Workspace& w) {
    int fd = open(w.image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fatal("open the input file");
    FileBlockSource source(fd);
    udfPass(source, size, w);
    close(fd);
}

bool needsSeeking(const std::string& failure) { return failure.compare(0, ::strlen(NEEDS_SEEKING), NEEDS_SEEKING) == 0; }

[[noreturn]] void diverged(const char* where, const std::string& fromFile, const std::string& fromPipe) {
    finding(workspace().home,
            std::string("file and pipe differ in the ") + where + ":\n  file: " + fromFile + "\n  pipe: " + fromPipe);
}

std::string describeTree(const Outcome& o) {
    std::string text = std::to_string(o.unwritten) + " unwritten;";
    for (const auto& entry : o.tree)
        text += " " + entry.first + "=" + entry.second;
    return text.substr(0, 2000);
}

// A pipe is read forwards only, keeping what it passed; apart from a
// backward move it cannot serve, it must give what the file gives.
void compare(const Outcome& file, const Outcome& pipe) {
    if (needsSeeking(pipe.readFailure))
        return;
    if (file.readFailure != pipe.readFailure)
        diverged("reading", file.readFailure, pipe.readFailure);
    if (!file.reported)
        return;
    if (file.reports != pipe.reports)
        diverged("reports", std::to_string(file.reports), std::to_string(pipe.reports));
    if (!file.extracted || needsSeeking(pipe.extractFailure))
        return;
    if (file.extractFailure != pipe.extractFailure)
        diverged("extraction's end", file.extractFailure, pipe.extractFailure);
    if (file.unwritten != pipe.unwritten || file.tree != pipe.tree)
        diverged("extracted files", describeTree(file), describeTree(pipe));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The extraction prints one path line per file on standard output.
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
        fatal("send standard output to /dev/null");
    close(null);
    workspace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Workspace& w = workspace();
    writeInput(w.image, data, size);
    Outcome fromFile;
    {
        ifstream2 file;
        file.open(w.image.c_str(), ifstream2::in);
        if (!file.is_open())
            fatal("open the input file");
        fromFile = runPipeline(file, size, w);
    }
    udfPass(size, w);
    if (FILE* fp = pipeHolding(data, size)) {
        Outcome fromPipe;
        {
            istream2 pipe(fp);
            fromPipe = runPipeline(pipe, size, w);
        }
        fclose(fp);
        compare(fromFile, fromPipe);
    }
    return 0;
}
