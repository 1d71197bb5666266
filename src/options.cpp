// The command line.
#include "options.h"

#include <unistd.h>

namespace {
// As many threads as the machine has cores, at most 8: beyond that the
// copies wait on the disk and the page cache, not on a core.
unsigned defaultJobs() {
    // sysconf gives -1 when it cannot tell the number, so the test below 1 falls back to one
    // thread. A machine with 4 cores gets 4 threads, one with 16 gets 8.
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores < 1 ? 1 : cores > 8 ? 8 : unsigned(cores);
}

}  // namespace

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
    // The letter is copied before i moves on to the value, so that the message about an overlong
    // value still names the switch.
    string2 letter(&argv[i][1], 1);
    if (i + 1 >= argc) {
        text << "The switch -" << letter << " needs a " << what << " after it";
        throw Failure(text.str());
    }
    // i is the loop index of Options::parse, taken by reference: moving it here keeps the value
    // from being read as an option of its own. Whatever follows is taken as the value, so "-f -x"
    // names a file "-x".
    ++i;
    if (mystl::strlen(argv[i]) > string2::MAX_LENGTH) {
        text << "The " << what << " after -" << letter << " is longer than 254 characters";
        throw Failure(text.str());
    }
    return string2(argv[i]);
}

[[noreturn]] void unknownOption(const char* arg) {
    ostringstream2 text;
    text << "Unknown option " << arg;
    throw Failure(text.str());
}

[[noreturn]] void badValue(const char* arg, const char* expected) {
    ostringstream2 text;
    text << "The option " << arg << " needs " << expected;
    throw Failure(text.str());
}

// The value of `--name=value` when arg is that option, else nullptr.
const char* valueAfter(const char* arg, const char* name) {
    // The result points into arg itself. "--jobs=4" gives "4", "--jobs=" gives an empty string and
    // "--jobs" gives nullptr, so callers can tell an empty value from a missing one.
    size_t n = mystl::strlen(name);
    if (mystl::strncmp(arg, name, n) != 0)
        return nullptr;
    return arg[n] == '=' ? arg + n + 1 : nullptr;
}

// True with or without a value, so that an option lacking its value gets the message about what it
// needs instead of being called unknown. The byte after the name must end the argument or be '=',
// which keeps "--jobsx" from passing as "--jobs".
bool isOption(const char* arg, const char* name) {
    size_t n = mystl::strlen(name);
    return mystl::strncmp(arg, name, n) == 0 && (arg[n] == 0 || arg[n] == '=');
}

// An option that takes no value; one given a value ends the run.
bool isSwitch(const char* arg, const char* name) {
    if (!isOption(arg, name))
        return false;
    if (arg[mystl::strlen(name)] == '=')
        badValue(name, "no value");
    return true;
}

// What --help lists: one line for each long option.
struct LongOption {
    const char* name;
    const char* value;  // the placeholder of its value, or "" for none
    const char* description;
};

// Only the help text reads this table. Options::parseLong compares against names of its own, so a
// new option has to be entered in both places.
const LongOption LONG_OPTIONS[] = {
    {"--names", "SPACE", "Which names -l, --files and -x use: iso (default), rockridge, joliet, udf, auto"},
    {"--preserve", "", "With -x: restore modes, owners (as root) and times; make every directory"},
    {"--files", "", "List every file and directory with its full path; with -v in detail"},
    {"--include", "PATTERN", "With -x: only the paths that PATTERN (fnmatch) chooses; repeatable"},
    {"--exclude", "PATTERN", "With -x: leave out the paths that PATTERN chooses; repeatable"},
    {"--to-stdout", "", "With -x: write the chosen files' data to standard output"},
    {"--jobs", "N", "Threads that write the extracted files (default: cores, at most 8)"},
    {"--pipe-keep", "SIZE", "Keep at most SIZE bytes of a piped image (K, M or G; default 1G)"},
    {"--boot-images", "DIR", "Write the boot catalog and each El Torito boot image into DIR"},
    {"--json", "", "Print every fact of the image as one JSON document instead of the reports"},
    {"--help", "", "Print this help"},
    {"--version", "", "Print the version"},
};

size_t shownLength(const LongOption& option) {
    size_t n = mystl::strlen(option.name);
    return option.value[0] == 0 ? n : n + 1 + mystl::strlen(option.value);
}
}  // namespace

void Options::describeLongOptions(ostream2& os) {
    // The widest option sets the column where the descriptions start, two spaces after it.
    // "--include=PATTERN" takes 17 characters, so "--jobs=N" with its 8 is followed by 11 spaces.
    size_t column = 0;
    for (const LongOption& option : LONG_OPTIONS)
        column = shownLength(option) > column ? shownLength(option) : column;
    for (const LongOption& option : LONG_OPTIONS) {
        os << "    " << option.name;
        if (option.value[0] != 0)
            os << "=" << option.value;
        for (size_t i = shownLength(option); i < column + 2; ++i)
            os << " ";
        os << option.description << "\n";
    }
}

// Reads decimal digits and at most one suffix letter in either case, counting in powers of 1024:
// "64K" gives 65536. A sign, a leading space or an empty text is refused, and size is written only
// on success.
bool parseSize(const char* text, uint64_t& size) {
    if (*text < '0' || *text > '9')
        return false;
    uint64_t n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t digit = uint64_t(*p - '0');
        // Tested before multiplying, since the product would wrap round unnoticed. With n at
        // 1844674407370955161, a digit 5 still gives exactly UINT64_MAX, while a digit 6 is
        // refused.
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
    // Stepping over the suffix lets the next test demand the end of the text, so "1KB" and "12x"
    // both fail.
    if (shift > 0)
        ++p;
    // The shift must not push bits out at the top: with G the largest number that passes is
    // 17179869183, which is 2^34 - 1.
    if (*p != 0 || (shift > 0 && n > (UINT64_MAX >> shift)))
        return false;
    size = n << shift;
    return true;
}

// Returns -1 as soon as -h, --help or --version is met, leaving later arguments unread, and 0 when
// all have been gone through. Bad values and unknown long options leave by a thrown Failure
// instead.
int Options::parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-')
            continue;
        if (arg[1] == '-') {
            if (parseLong(arg))
                return -1;
            continue;
        }
        switch (arg[1]) {
        case 'd': _desc = true; break;
        case 'f':
            _file = true;
            _fn = valueOf(argc, argv, i, "file name");
            break;
        case 'h': _help = true; return -1;
        case 'l': _list = true; break;
        case 'o':
            _outputDir = true;
            _outputDirName = valueOf(argc, argv, i, "directory name");
            break;
        case 'p': _pathTable = true; break;
        case 's': _cin = true; break;
        case 'v': _verbose = true; break;
        case 'x': _extract = true; break;
        default: break;
        }
    }
    return 0;
}

// Returns true only when parsing is to stop, and false once an option has been stored.
bool Options::parseLong(const char* arg) {
    if (isOption(arg, "--pipe-keep")) {
        const char* value = valueAfter(arg, "--pipe-keep");
        if (value == nullptr || !parseSize(value, _pipeKeep))
            badValue("--pipe-keep", "a size: --pipe-keep=SIZE, in bytes or with a K, M or G suffix");
        return false;
    }
    if (isOption(arg, "--boot-images")) {
        // A name cut to fit would name another directory.
        const char* value = valueAfter(arg, "--boot-images");
        if (value == nullptr || value[0] == 0 || mystl::strlen(value) > string2::MAX_LENGTH)
            badValue("--boot-images", "a directory: --boot-images=DIR, at most 254 characters");
        _bootImages = true;
        _bootImagesDir = string2(value);
        return false;
    }
    // Like -h, these end the parsing: what follows them is not looked at.
    if (isSwitch(arg, "--help")) {
        _longHelp = true;
        return true;
    }
    if (isSwitch(arg, "--version")) {
        _version = true;
        return true;
    }
    if (isOption(arg, "--names")) {
        static const struct {
            const char* word;
            NameSpace names;
        } spaces[] = {{"iso", NameSpace::ISO},
                      {"rockridge", NameSpace::ROCKRIDGE},
                      {"joliet", NameSpace::JOLIET},
                      {"udf", NameSpace::UDF},
                      {"auto", NameSpace::AUTO}};
        const char* value = valueAfter(arg, "--names");
        // The word must match exactly, in lower case. A missing, empty or unknown one falls out of
        // the loop to badValue, which does not return.
        for (const auto& space : spaces)
            if (value != nullptr && mystl::strcmp(value, space.word) == 0) {
                _names = space.names;
                return false;
            }
        badValue("--names", "one of iso, rockridge, joliet, udf and auto: --names=auto");
    }
    if (isSwitch(arg, "--preserve")) {
        _preserve = true;
        return false;
    }
    if (isOption(arg, "--jobs")) {
        const char* value = valueAfter(arg, "--jobs");
        uint64_t jobs = 0;
        // The order of the tests matters: once parseSize has succeeded, value is not null and
        // holds at least one digit, so the index of its last character is valid. "8" passes, while
        // "0", "65" and "1K", which parseSize reads as 1024, are refused.
        if (value == nullptr || !parseSize(value, jobs) || jobs < 1 || jobs > 64 || value[mystl::strlen(value) - 1] > '9')
            badValue("--jobs", "a number of threads from 1 to 64: --jobs=N");
        _jobs = unsigned(jobs);
        return false;
    }
    if (isSwitch(arg, "--files")) {
        _files = true;
        return false;
    }
    if (isSwitch(arg, "--to-stdout")) {
        _toStdout = true;
        return false;
    }
    // Both options share one path, and the letter after the dashes picks the list: 'i' for
    // _includes, anything else for _excludes. Each use adds one pattern, so a list keeps the order
    // of the command line.
    static const char* const patterns[] = {"--include", "--exclude"};
    for (const char* option : patterns) {
        if (!isOption(arg, option))
            continue;
        const char* value = valueAfter(arg, option);
        if (value == nullptr || *value == 0)
            badValue(option, "a pattern: --include=PATTERN or --exclude=PATTERN");
        (option[2] == 'i' ? _includes : _excludes).push_back(value);
        return false;
    }
    if (isSwitch(arg, "--json")) {
        _json = true;
        return false;
    }
    // Reached only when no name above matched, as each match returns or throws.
    unknownOption(arg);
}
