// The parsed command line: the letter switches and the long options that
// extend them, both read from the one table that --help prints. Letter
// switches never fail; a long option that is unknown or whose value cannot be
// read ends the run with a message that names it.
#ifndef QUORVEL_OPTIONS_H
#define QUORVEL_OPTIONS_H

#include "support/common.h"

// Which names the listing and the extraction use: a tree of ISO 9660 (its
// own names, or Rock Ridge's), the Joliet tree, the UDF tree, or the best the
// image has (AUTO).
enum class NameSpace { ISO, ROCKRIDGE, JOLIET, AUTO, UDF };

class Options {
public:
    // What a pipe keeps of the image's first bytes unless --pipe-keep says
    // otherwise: seven times what xorriso and genisoimage images of a million
    // files keep (145 MB), and still a bound on what a crafted image can make
    // a run write to its temporary file.
    static const uint64_t DEFAULT_PIPE_KEEP = uint64_t(1) << 30;

    // The version that --version prints.
    static const char* const VERSION;

    Options();
    // Returns -1 when a switch (-h, --help, --version) ends the parsing, else 0.
    int parse(int argc, char** argv);
    // Every switch, the letters and then the long options, one line each:
    // its name, the placeholder of its value and what it does, aligned in
    // two columns.
    static void describeOptions(ostream2& os);

    bool verbose() const { return _verbose; }
    bool list() const { return _list; }
    bool extract() const { return _extract; }
    bool help() const { return _help; }
    bool stdinput() const { return _cin; }
    bool file() const { return _file; }
    bool desc() const { return _desc; }
    bool pathTable() const { return _pathTable; }
    bool outputDir() const { return _outputDir; }
    string2 fn() const { return _fn; }
    string2 outputDirName() const { return _outputDirName; }
    uint64_t pipeKeep() const { return _pipeKeep; }
    NameSpace names() const { return _names; }
    bool preserve() const { return _preserve; }
    bool files() const { return _files; }
    unsigned jobs() const { return _jobs; }
    bool toStdout() const { return _toStdout; }
    // The patterns of --include and --exclude, in the order given.
    const mystl::vector<const char*>& includes() const { return _includes; }
    const mystl::vector<const char*>& excludes() const { return _excludes; }
    // --help: the usage text and the long options.
    bool longHelp() const { return _longHelp; }
    bool version() const { return _version; }
    // --boot-images=DIR: where the boot catalog and the boot images go.
    bool bootImages() const { return _bootImages; }
    string2 bootImagesDir() const { return _bootImagesDir; }
    // --json: the image's facts as one JSON document in place of the reports.
    bool json() const { return _json; }
    // --verify: check the image's data and checksums, writing nothing.
    bool verify() const { return _verify; }
    // --progress: the progress line on standard error.
    bool progress() const { return _progress; }

private:
    // One switch of the command line. A letter switch's value is the next
    // argument, a long option's follows its '='.
    struct Switch {
        const char* name;         // "-f" or "--names"
        const char* value;        // the placeholder of its value, "" for none
        const char* description;  // what --help says of it
        bool Options::*given;     // set when it is given, or nullptr
        void (Options::*take)(const char* value);  // reads its value, or nullptr
        bool endsParsing;         // what follows it is not looked at
    };
    static const Switch SWITCHES[];

    // True when the switch ends the parsing.
    bool parseLetter(int argc, char** argv, int& i);
    bool parseLong(const char* arg);
    bool apply(const Switch& option, const char* value);
    void takeFileName(const char* name);
    void takeOutputDir(const char* name);
    void takeNames(const char* value);
    void takeJobs(const char* value);
    void takePipeKeep(const char* value);
    void takeBootImagesDir(const char* value);
    void takeInclude(const char* pattern);
    void takeExclude(const char* pattern);

    bool _verbose;
    bool _list;
    bool _extract;
    bool _help;
    bool _cin;
    bool _file;
    bool _desc;
    bool _pathTable;
    bool _outputDir;
    string2 _fn;
    string2 _outputDirName;
    uint64_t _pipeKeep;
    NameSpace _names;
    bool _preserve;
    bool _files;
    bool _toStdout;
    unsigned _jobs;
    mystl::vector<const char*> _includes;
    mystl::vector<const char*> _excludes;
    bool _longHelp;
    bool _version;
    bool _bootImages;
    string2 _bootImagesDir;
    bool _json = false;
    bool _verify = false;
    bool _progress = false;
};

// Reads a size such as 64K, 512M or 2G (a bare number counts bytes); false
// when the text is not one or the size does not fit in 64 bits.
bool parseSize(const char* text, uint64_t& size);

#endif
