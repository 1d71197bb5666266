// The command line.
#include "cli/options.h"

#include "support/processors.h"

namespace {
// As many threads as the run may use processors, at most 8: beyond that the
// copies wait on the disk and the page cache, not on a processor.
unsigned defaultJobs() {
    unsigned processors = usableProcessors();
    return processors > 8 ? 8 : processors;
}

}  // namespace

// Sets what holds when a switch is not given. _json, _verify and _progress are missing here
// because the class gives them their initial values.
Options::Options()
    : _verbose(false),
      _list(false),
      _extract(false),
      _help(false),
      _cin(false),
      _file(false),
      _desc(false),
      _pathTable(false),
      _outputDir(false),
      _pipeKeep(DEFAULT_PIPE_KEEP),
      _names(NameSpace::ISO),
      _preserve(false),
      _files(false),
      _toStdout(false),
      _jobs(defaultJobs()),
      _longHelp(false),
      _version(false),
      _bootImages(false) {}

const char* const Options::VERSION = QUORVEL_VERSION;

namespace {
// The argument after -f or -o; a missing or overlong one ends the run, since
// a name cut short could name another file.
string2 valueOf(int argc, char** argv, int& i, const char* what) {
    ostringstream2 text;
    string2 letter(&argv[i][1], 1);
    if (i + 1 >= argc) {
        text << "The switch -" << letter << " needs a " << what << " after it";
        throw Failure(text.str());
    }
    // `i` is the parse loop's own index, so moving it keeps the value from being read as a switch.
    // The next argument is taken whatever it looks like: "-o -x" names a directory "-x".
    ++i;
    if (mystl::strlen(argv[i]) > string2::MAX_LENGTH) {
        text << "The " << what << " after -" << letter << " is longer than 254 characters";
        throw Failure(text.str());
    }
    return string2(argv[i]);
}

// Being noreturn, it lets the take methods go on after the call as if the value were good.
// `expected` completes the sentence, as in "The option --jobs needs a number of threads from 1 to
// 64: --jobs=N".
[[noreturn]] void badValue(const char* arg, const char* expected) {
    ostringstream2 text;
    text << "The option " << arg << " needs " << expected;
    throw Failure(text.str());
}

// The length of the option's name in `arg`: up to its '=' or its end.
size_t nameLength(const char* arg) {
    // "--names=auto" gives 7 and "--json" gives 6.
    size_t n = 0;
    while (arg[n] != 0 && arg[n] != '=')
        ++n;
    return n;
}

// The edits (a byte put in, left out or changed) that turn the first `n`
// bytes of `typed` into `name`, counted one row at a time over the name,
// which is short; `typed` is looked at up to its first 64 bytes, since no
// option is longer.
size_t editDistance(const char* typed, size_t n, const char* name) {
    const size_t longest = 64;
    size_t m = mystl::strlen(name);
    if (n > longest)
        n = longest;
    // Indexed by the length of `name`, not of `typed`, so a long option in SWITCHES may have at
    // most 64 characters.
    size_t row[longest + 1];
    // Row 0: making the first j bytes of the name out of nothing takes j insertions.
    for (size_t j = 0; j <= m; ++j)
        row[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        // `diagonal` holds the previous row's cell to the left, which the next line and the inner
        // loop overwrite.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            size_t above = row[j];
            // Equal bytes cost nothing over the diagonal, different ones cost one change. For "ab"
            // typed and the name "b", the row goes from 0 1 to 1 1 and then 2 1, so the distance
            // is 1: leave out the "a".
            size_t changed = diagonal + (typed[i - 1] == name[j - 1] ? 0 : 1);
            size_t best = above + 1 < row[j - 1] + 1 ? above + 1 : row[j - 1] + 1;
            row[j] = changed < best ? changed : best;
            diagonal = above;
        }
    }
    return row[m];
}

// The 1 is the separator, a space after a letter or '=' after a long name: "-f FILE" counts 7.
// describeOptions pads by this number, so it must match what is printed there.
size_t shownLength(const char* name, const char* value) {
    size_t n = mystl::strlen(name);
    return value[0] == 0 ? n : n + 1 + mystl::strlen(value);
}

bool isLong(const char* name) { return name[1] == '-'; }

// The recipes that --help ends with.
const char* const RECIPES[][2] = {
    {"quorvel -f IMG -x -o DIR --names=auto --preserve",
     "Extract every file into DIR with its real name, mode, owner and times"},
    {"quorvel -f IMG --files --names=auto", "List every file with its full path and its real name"},
};
}  // namespace

// The one place a switch is declared: the parsing and --help both read it.
const Options::Switch Options::SWITCHES[] = {
    {"-f", "FILE", "Read the image from FILE", &Options::_file, &Options::takeFileName, false},
    {"-s", "", "Read the image from standard input (a pipe will do)", &Options::_cin, nullptr, false},
    {"-d", "", "Print the volume descriptors", &Options::_desc, nullptr, false},
    {"-p", "", "Print the path table", &Options::_pathTable, nullptr, false},
    {"-l", "", "List every directory; with -v in detail", &Options::_list, nullptr, false},
    {"-v", "", "With -l or --files: in detail", &Options::_verbose, nullptr, false},
    {"-x", "", "Extract every file into the current directory", &Options::_extract, nullptr, false},
    {"-o", "DIR", "With -x: extract into DIR instead", &Options::_outputDir, &Options::takeOutputDir, false},
    {"-h", "", "Print the four lines of the short usage text", &Options::_help, nullptr, true},
    {"--names", "SPACE", "Which names -l, --files and -x use: iso (default), rockridge, joliet, udf, auto", nullptr,
     &Options::takeNames, false},
    {"--preserve", "", "With -x: restore modes, owners (as root) and times; make every directory",
     &Options::_preserve, nullptr, false},
    {"--files", "", "List every file and directory with its full path; with -v in detail", &Options::_files,
     nullptr, false},
    {"--include", "PATTERN", "With -x: only the paths that PATTERN (fnmatch) chooses; repeatable", nullptr,
     &Options::takeInclude, false},
    {"--exclude", "PATTERN", "With -x: leave out the paths that PATTERN chooses; repeatable", nullptr,
     &Options::takeExclude, false},
    {"--to-stdout", "", "With -x: write the chosen files' data to standard output", &Options::_toStdout, nullptr,
     false},
    {"--jobs", "N", "Threads that write the extracted files (default: usable processors, at most 8)", nullptr,
     &Options::takeJobs, false},
    {"--pipe-keep", "SIZE", "Keep at most SIZE bytes of a piped image (K, M or G; default 1G)", nullptr,
     &Options::takePipeKeep, false},
    {"--boot-images", "DIR", "Write the boot catalog and each El Torito boot image into DIR", &Options::_bootImages,
     &Options::takeBootImagesDir, false},
    {"--json", "", "Print every fact of the image as one JSON document instead of the reports", &Options::_json,
     nullptr, false},
    {"--verify", "", "Check every file's data and the image's checksum lists and MD5 tags; with -x as it extracts",
     &Options::_verify, nullptr, false},
    {"--progress", "", "Show the progress of -x, --verify and --boot-images on standard error", &Options::_progress,
     nullptr, false},
    {"--help", "", "Print this help", &Options::_longHelp, nullptr, true},
    {"--version", "", "Print the version", &Options::_version, nullptr, true},
};

void Options::describeOptions(ostream2& os) {
    size_t column = 0;
    // A first pass finds the widest entry, since the padding of every line depends on it.
    for (const Switch& option : SWITCHES)
        column = shownLength(option.name, option.value) > column ? shownLength(option.name, option.value) : column;
    for (const Switch& option : SWITCHES) {
        os << "    " << option.name;
        if (option.value[0] != 0)
            os << (isLong(option.name) ? "=" : " ") << option.value;
        // Pads to two spaces past the widest entry. That is 17 for "--exclude=PATTERN", so "-d"
        // with its length of 2 is followed by 17 spaces.
        for (size_t i = shownLength(option.name, option.value); i < column + 2; ++i)
            os << " ";
        os << option.description << "\n";
    }
    os << "Examples:\n";
    for (const auto& recipe : RECIPES)
        os << "    " << recipe[0] << "\n        " << recipe[1] << "\n";
}

// Writes `size` only on success; takePipeKeep relies on that when it hands over the member itself.
bool parseSize(const char* text, uint64_t& size) {
    // At least one digit must come first, which refuses an empty text, a sign and a bare "K".
    if (*text < '0' || *text > '9')
        return false;
    uint64_t n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t digit = uint64_t(*p - '0');
        // Tests before multiplying, so that n * 10 + digit cannot wrap. At n = 1844674407370955161
        // a digit of 5 still fits, giving UINT64_MAX, and a 6 is refused.
        if (n > (UINT64_MAX - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    int shift = 0;
    if (*p == 'K' || *p == 'k')
        shift = 10;
    else if (*p == 'M' || *p == 'm')
        shift = 20;
    else if (*p == 'G' || *p == 'g')
        shift = 30;
    if (shift > 0)
        ++p;
    // Nothing may follow the suffix, so "64KB" fails while "64K" gives 64 << 10 = 65536. The
    // second test keeps the shift from losing high bits: with G, n may be at most 17179869183.
    if (*p != 0 || (shift > 0 && n > (UINT64_MAX >> shift)))
        return false;
    size = n << shift;
    return true;
}

// Works from left to right, so a later --names or -o replaces an earlier one. Arguments without a
// leading '-' are passed over, and after a switch that ends the parsing the rest is not checked
// for errors.
int Options::parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-')
            continue;
        if (arg[1] == '-' ? parseLong(arg) : parseLetter(argc, argv, i))
            return -1;
    }
    return 0;
}

// Letters that are no switch are passed over, as are the letters after the
// first ("-lv" is -l).
bool Options::parseLetter(int argc, char** argv, int& i) {
    const char* arg = argv[i];
    for (const Switch& option : SWITCHES) {
        if (isLong(option.name) || option.name[1] != arg[1] || arg[1] == 0)
            continue;
        if (option.value[0] == 0)
            return apply(option, nullptr);
        // Only -f and -o take a value among the letters; another such letter needs its own wording
        // here.
        const char* what = option.take == &Options::takeFileName ? "file name" : "directory name";
        // The string is a temporary that lives until apply returns, so the take method of a letter
        // switch must copy its value and not keep the pointer.
        return apply(option, valueOf(argc, argv, i, what).c_str());
    }
    return false;
}

// Looks for an exact name and, on the way, keeps the closest one for the error message. It returns
// only on a match; otherwise it throws.
bool Options::parseLong(const char* arg) {
    size_t n = nameLength(arg);
    const Switch* nearest = nullptr;
    size_t nearestDistance = SIZE_MAX;
    for (const Switch& option : SWITCHES) {
        if (!isLong(option.name))
            continue;
        // Comparing the lengths as well keeps "--file" from matching "--files"; there are no
        // abbreviations.
        if (mystl::strlen(option.name) == n && mystl::strncmp(arg, option.name, n) == 0) {
            if (option.value[0] == 0 && arg[n] == '=')
                badValue(option.name, "no value");
            // nullptr means that no '=' was typed, while "--include=" passes an empty string. The
            // take methods must handle both.
            return apply(option, arg[n] == '=' ? arg + n + 1 : nullptr);
        }
        size_t distance = editDistance(arg, n, option.name);
        // The strict comparison lets the earlier table entry win a tie: for a lone "--", both
        // "--jobs" and "--json" are 4 edits away and "--jobs" is named.
        if (distance < nearestDistance) {
            nearest = &option;
            nearestDistance = distance;
        }
    }
    // The option as typed is cut to leave room for the hint, which says
    // what to do about it.
    ostringstream2 text;
    text << "Unknown option ";
    text.write(arg, n < 120 ? n : 120);
    // `nearest` is set by now, because the first long option in the table has a distance below
    // SIZE_MAX.
    text << (n < 120 ? "" : "...") << "\nThe nearest option is " << nearest->name
         << "; quorvel --help lists every option";
    throw Failure(text.str());
}

// A switch may have a flag, a take method or both: -o sets _outputDir and stores the name, while
// --names only stores. The result goes back through parseLetter or parseLong to stop the loop in
// parse.
bool Options::apply(const Switch& option, const char* value) {
    if (option.given != nullptr)
        this->*option.given = true;
    if (option.take != nullptr)
        (this->*option.take)(value);
    return option.endsParsing;
}

// valueOf has already refused a name too long for string2.
void Options::takeFileName(const char* name) { _fn = string2(name); }

void Options::takeOutputDir(const char* name) { _outputDirName = string2(name); }

void Options::takeNames(const char* value) {
    static const struct {
        const char* word;
        NameSpace names;
    } spaces[] = {{"iso", NameSpace::ISO},
                  {"rockridge", NameSpace::ROCKRIDGE},
                  {"joliet", NameSpace::JOLIET},
                  {"udf", NameSpace::UDF},
                  {"auto", NameSpace::AUTO}};
    // The word must match whole and in lower case.
    for (const auto& space : spaces)
        if (value != nullptr && mystl::strcmp(value, space.word) == 0) {
            _names = space.names;
            return;
        }
    // Also reached by "--names" without a '='.
    badValue("--names", "one of iso, rockridge, joliet, udf and auto: --names=auto");
}

void Options::takeJobs(const char* value) {
    uint64_t jobs = 0;
    // The order of the tests matters: null is ruled out before parsing, and parseSize has found at
    // least one digit before the last byte is looked up. A given number may go up to 64, beyond
    // the default's limit of 8.
    if (value == nullptr || !parseSize(value, jobs) || jobs < 1 || jobs > 64 || value[mystl::strlen(value) - 1] > '9')
        badValue("--jobs", "a number of threads from 1 to 64: --jobs=N");
    _jobs = unsigned(jobs);
}

void Options::takePipeKeep(const char* value) {
    // Parses straight into the member, and 0 is accepted as a size.
    if (value == nullptr || !parseSize(value, _pipeKeep))
        badValue("--pipe-keep", "a size: --pipe-keep=SIZE, in bytes or with a K, M or G suffix");
}

// A name cut to fit would name another directory.
void Options::takeBootImagesDir(const char* value) {
    // Long options do not pass through valueOf, so the length is checked here. An empty value is
    // refused too.
    if (value == nullptr || value[0] == 0 || mystl::strlen(value) > string2::MAX_LENGTH)
        badValue("--boot-images", "a directory: --boot-images=DIR, at most 254 characters");
    _bootImagesDir = string2(value);
}

void Options::takeInclude(const char* pattern) {
    if (pattern == nullptr || *pattern == 0)
        badValue("--include", "a pattern: --include=PATTERN or --exclude=PATTERN");
    // Keeps the pointer, not a copy. It points into argv, which outlives the parsing.
    _includes.push_back(pattern);
}

void Options::takeExclude(const char* pattern) {
    if (pattern == nullptr || *pattern == 0)
        badValue("--exclude", "a pattern: --include=PATTERN or --exclude=PATTERN");
    // Kept apart from the includes, so the order between an --include and an --exclude is not
    // recorded, only the order within each list.
    _excludes.push_back(pattern);
}
