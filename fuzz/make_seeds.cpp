// Writes the crafted seed images of the fuzz corpus: layouts and record kinds
// that the image tools seldom or never write, each a small conforming image,
// and UDF volumes of the UDF reader's test builder.
#include "isobuilder.h"
#include "udfbuilder.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace isotest;

namespace {

struct Seed {
    std::string name;
    Image image;
};

Image build(const std::vector<TreeFile>& files, const std::vector<std::string>& emptyDirs = {},
            const LayoutOptions& options = {}) {
    return buildImage(files, emptyDirs, options).image;
}

std::vector<TreeFile> smallTree() {
    return {{"README.TXT;1", "hello, fuzzer\n"},
            {"DOCS/GUIDE.TXT;1", std::string(3000, 'g')},
            {"DOCS/SUB/NOTE.TXT;1", "note\n"},
            {"EMPTY.DAT;1", ""}};
}

Seed pathTableAfterDirectories() {
    LayoutOptions options;
    options.pathTableAfterDirectories = true;
    return {"path-table-after-directories.iso", build(smallTree(), {"BARE"}, options)};
}

Seed filesBeforeDirectories() {
    LayoutOptions options;
    options.filesBeforeDirectories = true;
    return {"files-before-directories.iso", build(smallTree(), {}, options)};
}

// Sections share the stored name (the version is cut), so consecutive records
// PART.BIN;1 (more follows) and PART.BIN;2 make one file of two extents.
Seed multiExtentFile() {
    return {"multi-extent.iso", build({{"PART.BIN;1", std::string(4096, 'a'), 0x80},
                                       {"PART.BIN;2", std::string(2048, 'b'), 0x80},
                                       {"PART.BIN;3", std::string(700, 'c')},
                                       {"TAIL.TXT;1", "tail\n"}})};
}

Seed zeroLengthFiles(bool atLbaZero) {
    LayoutOptions options;
    options.zeroLengthFilesAtLbaZero = atLbaZero;
    std::vector<TreeFile> files = {{"A.TXT;1", ""}, {"B.TXT;1", "b\n"}, {"DIR/C.TXT;1", ""}, {"DIR/D.TXT;1", ""}};
    return {atLbaZero ? "zero-length-at-lba-0.iso" : "zero-length-sharing-a-block.iso", build(files, {}, options)};
}

Seed deepNesting() {
    std::string path;
    for (int level = 1; level <= 24; ++level)
        path += "D" + std::to_string(level) + "/";
    return {"deep-nesting.iso", build({{path + "LEAF.TXT;1", "leaf\n"}, {"TOP.TXT;1", "top\n"}})};
}

// Long names make the records large, so the directory takes several blocks;
// the files are empty so that the image stays small.
Seed multiBlockDirectory() {
    std::vector<TreeFile> files;
    for (int i = 0; i < 120; ++i)
        files.push_back({"MANY/A_RATHER_LONG_FILE_NAME_NUMBER_" + std::to_string(1000 + i) + ".TXT;1", ""});
    files.push_back({"MANY/ZZ_LAST.TXT;1", "last\n"});
    return {"multi-block-directory.iso", build(files)};
}

// Two records naming one extent, as a hard link in the image tree.
Seed sharedExtent() {
    BuiltImage built = buildImage({{"FIRST.TXT;1", "shared data\n"}, {"SECOND.TXT;1", "other data\n"}});
    putBoth32(built.image.bytes(), built.layout.recordOffset.at("SECOND.TXT;1") + 2,
              built.layout.fileLba.at("FIRST.TXT;1"));
    return {"shared-extent.iso", built.image};
}

Seed flaggedRecords() {
    return {"associated-and-hidden.iso",
            build({{"ASSOC.TXT;1", "associated\n", 0x04}, {"HIDDEN.TXT;1", "hidden\n", 0x01}, {"PLAIN.TXT;1", "plain\n"}})};
}

// The builder's volume cut after the part of its partition that the tree
// uses (blocks 0 to 22), so that the seed stays small: its anchor at block
// 256 leads to the rest. `change` adds to the tree.
Seed udfVolume(const std::string& name, void (*change)(udftest::UdfImage&)) {
    const uint32_t usedBlocks = 24;
    udftest::UdfImage u;
    if (change != nullptr)
        change(u);
    u.partitions[0].length = usedBlocks;
    u.writeVolume();
    u.image.resize(size_t(udftest::kPartitionStart + usedBlocks) * udftest::kBlock);
    return {name, Image(u.image)};
}

// A path component of a symbolic link: a name (type 5).
std::string linkComponent(const std::string& name) {
    std::string id = udftest::name8(name);
    return std::string("\x05", 1) + char(id.size()) + std::string(2, '\0') + id;
}

// A second name for /file.txt in the root (a hard link) and a symbolic link
// to sub/inner.
void addLinks(udftest::UdfImage& u) {
    using udftest::fid;
    using udftest::name8;
    udftest::FileEntry link;
    link.fileType = 12;
    link.adType = 3;
    link.ads = linkComponent("sub") + linkComponent("inner");
    link.size = link.ads.size();
    u.putEntry(6, link);
    u.putDirectory(2, {fid(0x08, "", 2, 2), fid(0, name8("file.txt"), 3, 2), fid(0x02, name8("sub"), 4, 2),
                       fid(0, name8("again.txt"), 3, 2), fid(0, name8("link"), 6, 2)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds DIRECTORY\n");
        return 2;
    }
    try {
        std::vector<Seed> seeds = {pathTableAfterDirectories(), filesBeforeDirectories(), multiExtentFile(),
                                   zeroLengthFiles(true),       zeroLengthFiles(false),  deepNesting(),
                                   multiBlockDirectory(),       sharedExtent(),          flaggedRecords(),
                                   udfVolume("udf-tree.img", nullptr), udfVolume("udf-links.img", addLinks)};
        for (const Seed& seed : seeds)
            seed.image.writeTo(std::string(argv[1]) + "/" + seed.name);
    } catch (const std::exception& e) {
        fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
