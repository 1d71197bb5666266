// The command line.
#include "options.h"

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
      _preserve(false) {}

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
    size_t n = mystl::strlen(name);
    if (mystl::strncmp(arg, name, n) != 0)
        return nullptr;
    return arg[n] == '=' ? arg + n + 1 : nullptr;
}

bool isOption(const char* arg, const char* name) {
    size_t n = mystl::strlen(name);
    return mystl::strncmp(arg, name, n) == 0 && (arg[n] == 0 || arg[n] == '=');
}
}  // namespace

bool parseSize(const char* text, uint64_t& size) {
    if (*text < '0' || *text > '9')
        return false;
    uint64_t n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t digit = uint64_t(*p - '0');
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
    if (*p != 0 || (shift > 0 && n > (UINT64_MAX >> shift)))
        return false;
    size = n << shift;
    return true;
}

int Options::parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-')
            continue;
        if (arg[1] == '-') {
            parseLong(arg);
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

void Options::parseLong(const char* arg) {
    if (isOption(arg, "--pipe-keep")) {
        const char* value = valueAfter(arg, "--pipe-keep");
        if (value == nullptr || !parseSize(value, _pipeKeep))
            badValue("--pipe-keep", "a size: --pipe-keep=SIZE, in bytes or with a K, M or G suffix");
        return;
    }
    if (isOption(arg, "--names")) {
        static const struct {
            const char* word;
            NameSpace names;
        } spaces[] = {{"iso", NameSpace::ISO},
                      {"rockridge", NameSpace::ROCKRIDGE},
                      {"joliet", NameSpace::JOLIET},
                      {"auto", NameSpace::AUTO}};
        const char* value = valueAfter(arg, "--names");
        for (const auto& space : spaces)
            if (value != nullptr && mystl::strcmp(value, space.word) == 0) {
                _names = space.names;
                return;
            }
        badValue("--names", "one of iso, rockridge, joliet and auto: --names=auto");
    }
    if (mystl::strcmp(arg, "--preserve") == 0) {
        _preserve = true;
        return;
    }
    if (mystl::strcmp(arg, "--json") == 0) {
        _json = true;
        return;
    }
    unknownOption(arg);
}
