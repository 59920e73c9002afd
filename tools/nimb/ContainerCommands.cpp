// nimb create / info / ls / put / cat / rm / mv / mkdir.
#include "tools/nimb/ContainerCommands.h"

#include "tools/nimb/CommandLine.h"

#include "engine/container/NSingleFileSystem.h"
#include "platform/core/Exception.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace smulo::nimb {

namespace {

// The words RunContainerCommand dispatches on. Any word listed here without its own branch there
// falls through to Mkdir.
constexpr std::string_view kCommands[] = {"create",          "info", "ls", "put", "cat", "rm", "mv", "mkdir",
                                          "repair-container"};

// The parsed line reduced to what these commands read. Only Create looks at mode.
struct Options {
    std::vector<std::string> args; // positional arguments after the command
    std::string password;
    std::string mode = "normal";
    std::string error;
};

// Every container command accepts both --password and --mode, so e.g. `nimb ls c.db --mode large`
// parses and the mode is ignored.
Options ParseOptions(int argc, char **argv)
{
    const TCommandLine line = ParseCommandLine(argc, argv, {"--password", "--mode"});
    Options o;
    o.args = line.args;
    o.password = line.Value("--password");
    o.mode = line.Value("--mode", o.mode);
    o.error = line.error;
    return o;
}

// A container path typed in a shell: "/" becomes "\".
std::string ContainerPath(std::string path)
{
    // Only the separators change; e.g. "docs/a.txt" becomes "docs\a.txt", and "/" alone becomes
    // the root "\".
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::unique_ptr<TNSingleFileSystem> Open(const std::string &file, const std::string &password, bool write)
{
    // Opens an existing container with the same fixed remaining arguments for every command;
    // Create passes mode-derived values in the third and fourth places instead.
    return std::make_unique<TNSingleFileSystem>(file, -1, 8, 4096, "", "", password, false,
                                                write ? kNSFSModeReadWrite : kNSFSModeReadOnly);
}

bool WriteStdout(const void *data, size_t size)
{
    // Reports only a short write and does not flush, so Cat checks fflush itself at the end.
    return std::fwrite(data, 1, size, stdout) == size;
}

// Every item under `folder` (a path ending in "\"), folders first, depth first.
void List(TNSingleFileSystem &fs, const std::string &folder, int depth)
{
    // Stops descending past depth 256, which bounds the recursion even if folder entries lead back
    // into themselves.
    if (depth > 256)
        return;
    std::vector<std::pair<std::string, TSearchRec>> entries;
    TSearchRec rec;
    // Gathers the whole folder and closes the search before recursing, so no search on a parent
    // stays open while a subfolder is read. The loop runs while FindFirst and FindNext return 0.
    for (int32_t r = fs.FindFirst(folder + "*.*", faDirectory, rec); r == 0; r = fs.FindNext(rec))
        entries.emplace_back(rec.Name, rec);
    fs.FindClose(rec);
    // Sorts by name alone in byte order, e.g. "B" before "a", so the listing does not follow
    // storage order.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[name, entry] : entries) {
        const std::string path = folder + name;
        if (entry.Attr & faDirectory) {
            // A folder prints with a trailing "\" and size 0, and its contents follow right after
            // it.
            std::printf("%s\\\t0\n", path.c_str());
            List(fs, path + "\\", depth + 1);
        } else {
            // Joins the two 32-bit halves of the size; e.g. high 1 and low 16 gives 4294967312.
            const int64_t size = static_cast<int64_t>(entry.FindData.nFileSizeHigh) << 32 | entry.FindData.nFileSizeLow;
            std::printf("%s\t%lld\n", path.c_str(), static_cast<long long>(size));
        }
    }
}

int Create(const Options &o)
{
    if (o.args.size() != 1)
        return Fail("usage: nimb create FILE [--mode compact|normal|large] [--password P]");
    // Any word other than compact, normal or large fails here, before any file is created.
    TDatabaseFileMode mode = dfmNormal;
    if (o.mode == "compact")
        mode = dfmCompact;
    else if (o.mode == "large")
        mode = dfmLarge;
    else if (o.mode != "normal")
        return Fail("unknown mode " + o.mode + " (compact, normal or large)");
    // The page size and extent page count come from the chosen mode.
    TNSingleFileSystem fs(o.args[0], -1, ExtentPageCountOfMode(mode), PageSizeOfMode(mode), "", "", o.password, false,
                          kNSFSModeCreate);
    return 0;
}

int Info(const Options &o)
{
    if (o.args.size() != 1)
        return Fail("usage: nimb info FILE [--password P]");
    auto fs = Open(o.args[0], o.password, false);
    const TNSFSHeader &h = fs->PageFileManager().Header();
    int32_t freePages = 0;
    // Counting starts at page 1, so page 0 is never counted; e.g. PageCount 10 checks pages 1 to
    // 9.
    for (int32_t p = 1; p < h.PageCount; ++p)
        freePages += fs->FreeSpaceManager().IsPageFree(p) ? 1 : 0;
    std::printf("Version\t%.1f\nPageSize\t%d\nExtentPageCount\t%d\nPageCount\t%d\nPFSPageCount\t%d\n"
                "GAMPageCount\t%d\nDIRPageCount\t%d\nFirstDIRPageNo\t%d\nDIRItemCount\t%d\nEncryptionType\t%d\n"
                "StreamSize\t%lld\nFreePages\t%d\nPartCount\t%d\n",
                static_cast<double>(h.Version), h.PageSize, h.ExtentPageCount, h.PageCount, h.PFSPageCount,
                h.GAMPageCount, h.DIRPageCount, h.FirstDIRPageNo, h.DIRItemCount, h.EncryptionType,
                static_cast<long long>(fs->GetSize()), freePages, fs->PageFileManager().HostFile().PartCount());
    return 0;
}

int Ls(const Options &o)
{
    if (o.args.size() != 1)
        return Fail("usage: nimb ls FILE [--password P]");
    auto fs = Open(o.args[0], o.password, false);
    List(*fs, "\\", 0);
    return 0;
}

int Put(const Options &o)
{
    if (o.args.size() != 2)
        return Fail("usage: nimb put FILE PATH [--password P] < CONTENT");
    auto fs = Open(o.args[0], o.password, true);
    const std::string path = ContainerPath(o.args[1]);
    // When the path has a folder part, that folder is forced into existence first, so a nested
    // path can be stored in one step.
    bool hasFolder = false;
    std::string folder;
    std::string name;
    NSFSSplitPath(path, hasFolder, folder, name);
    if (hasFolder && !fs->ForceDirectories(folder))
        return Fail("cannot create folder " + folder);
    const int32_t h = fs->FileOpen(path, kNSFSModeCreate, "", "", "");
    if (h < 0)
        return Fail("cannot create " + path);
    // Standard input is copied in 64 KiB chunks, so input of any size streams through without
    // being held whole.
    std::vector<char> buffer(1 << 16);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0) {
        // A short write closes the handle and fails. When LastError is nsfsErrNoSpace, ": no
        // space" is added to the message.
        if (fs->FileWrite(h, buffer.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
            fs->FileClose(h);
            return Fail("cannot write " + path + (fs->LastError() == nsfsErrNoSpace ? ": no space" : ""));
        }
    }
    fs->FileClose(h);
    fs->FlushFileBuffers(h);
    return 0;
}

int Cat(const Options &o)
{
    if (o.args.size() != 2)
        return Fail("usage: nimb cat FILE PATH [--password P]");
    auto fs = Open(o.args[0], o.password, false);
    const std::string path = ContainerPath(o.args[1]);
    // A negative handle is reported as a missing file, whatever the cause.
    const int32_t h = fs->FileOpen(path, 0, "", "", "");
    if (h < 0)
        return Fail("no file " + path);
    std::vector<char> buffer(1 << 16);
    int64_t n;
    // Both end of data and a read error stop this loop. LastError, read before the handle is
    // closed, tells the two apart.
    while ((n = fs->FileRead(h, buffer.data(), static_cast<int64_t>(buffer.size()))) > 0)
        if (!WriteStdout(buffer.data(), static_cast<size_t>(n)))
            return Fail("cannot write standard output");
    const int32_t error = fs->LastError();
    fs->FileClose(h);
    if (error != 0)
        return Fail("cannot read " + path + " (error " + std::to_string(error) + ")");
    // Standard output is buffered, so the final flush is where a full disk or a closed pipe shows
    // up.
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write standard output");
}

int Rm(const Options &o)
{
    if (o.args.size() != 2)
        return Fail("usage: nimb rm FILE PATH [--password P]");
    auto fs = Open(o.args[0], o.password, true);
    const std::string path = ContainerPath(o.args[1]);
    return fs->DeleteFile(path) ? 0 : Fail("cannot delete " + path);
}

int Mv(const Options &o)
{
    if (o.args.size() != 3)
        return Fail("usage: nimb mv FILE OLD NEW [--password P]");
    auto fs = Open(o.args[0], o.password, true);
    const std::string from = ContainerPath(o.args[1]);
    const std::string to = ContainerPath(o.args[2]);
    return fs->RenameFile(from, to) ? 0 : Fail("cannot rename " + from + " to " + to);
}

int Mkdir(const Options &o)
{
    if (o.args.size() != 2)
        return Fail("usage: nimb mkdir FILE PATH [--password P]");
    auto fs = Open(o.args[0], o.password, true);
    const std::string path = ContainerPath(o.args[1]);
    return fs->ForceDirectories(path) ? 0 : Fail("cannot create folder " + path);
}

// Rebuilds the container in place; prints the log (CR LF line ends become
// LF) and the sizes before and after.
int RepairContainer(const Options &o)
{
    if (o.args.size() != 1)
        return Fail("usage: nimb repair-container FILE [--password P]");
    // An exception while opening is not fatal here. Its text is kept and the salvage path runs
    // instead.
    std::unique_ptr<TNSingleFileSystem> fs;
    std::string openError;
    try {
        fs = Open(o.args[0], o.password, true);
    } catch (const Exception &e) {
        openError = e.what();
    }
    // With no open container there is no size before, so 0 is taken, and the sizes are not printed
    // later.
    const int64_t before = fs ? fs->GetSize() : 0;
    std::string log;
    bool repaired = false;
    if (fs) {
        repaired = fs->RepairFile(log, true);
    } else {
        // Damaged maps or directory: rebuild from what can still be read.
        std::fprintf(stderr, "nimb: the container does not open (%s); salvaging what can be read\n", openError.c_str());
        repaired = TNSingleFileSystem::SalvageFile(o.args[0], o.password, log);
    }
    std::string text;
    // Drops each CR that directly precedes an LF, while a lone CR stays; e.g. "a\r\nb" becomes
    // "a\nb" and then gets a final "\n".
    for (size_t i = 0; i < log.size(); ++i)
        if (!(log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n'))
            text += log[i];
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    std::fputs(text.c_str(), stdout);
    // The log has already been printed by this point, so a failure message follows the log rather
    // than replacing it.
    if (!repaired)
        return Fail("the container was not repaired" +
                    (fs && fs->LastError() != 0 ? " (error " + std::to_string(fs->LastError()) + ")" : std::string()));
    // Only a repair of an opened container prints sizes; a salvage prints just its log.
    if (fs)
        std::printf("SizeBefore\t%lld\nSizeAfter\t%lld\n", static_cast<long long>(before),
                    static_cast<long long>(fs->GetSize()));
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write standard output");
}

} // namespace

bool IsContainerCommand(std::string_view command)
{
    return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}

void PrintContainerUsage(std::FILE *out)
{
    std::fputs("  create FILE [--mode compact|normal|large] [--password P]\n"
               "                                      create a new container\n"
               "  info FILE [--password P]            header fields and page counts\n"
               "  ls FILE [--password P]              every file and folder with its size\n"
               "  put FILE PATH [--password P]        store standard input as PATH\n"
               "  cat FILE PATH [--password P]        write PATH to standard output\n"
               "  rm FILE PATH [--password P]         delete PATH\n"
               "  mv FILE OLD NEW [--password P]      rename OLD to NEW\n"
               "  mkdir FILE PATH [--password P]      create the folder PATH\n"
               "  repair-container FILE [--password P]\n"
               "                                      rebuild the container without free space;\n"
               "                                      prints what could not be read\n",
               out);
}

int RunContainerCommand(int argc, char **argv)
{
    // Reads argv[1] without a check, so argc must be at least 2.
    const std::string_view command = argv[1];
    // Options are parsed before dispatch, so a bad option fails before any usage check.
    const Options o = ParseOptions(argc, argv);
    if (!o.error.empty())
        return Fail(o.error);
    try {
        if (command == "create")
            return Create(o);
        if (command == "info")
            return Info(o);
        if (command == "ls")
            return Ls(o);
        if (command == "put")
            return Put(o);
        if (command == "cat")
            return Cat(o);
        if (command == "rm")
            return Rm(o);
        if (command == "mv")
            return Mv(o);
        if (command == "repair-container")
            return RepairContainer(o);
        // Anything not matched above runs Mkdir, so this relies on the word already being one of
        // kCommands.
        return Mkdir(o);
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
}

} // namespace smulo::nimb
