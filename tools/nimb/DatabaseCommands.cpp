// nimb compact, repair and copy: the database-wide maintenance of a recipe
// file.
#include "tools/nimb/DatabaseCommands.h"

#include "engine/dataset/NimbTableDatabase.h"
#include "tools/nimb/CommandLine.h"

#include <string>
#include <sys/stat.h>

namespace smulo::nimb {

namespace {

int64_t FileSize(const std::string &path)
{
    struct stat st {};
    // Returns -1 when the file cannot be stat'ed, and callers print that -1 as the size.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The engine's log with CR LF line ends as lines of text.
void PrintLog(const std::string &log)
{
    // Drops a CR before an LF as the container repair does, and also strips leading blank lines;
    // e.g. "\r\n\r\nok" prints "ok\n".
    std::string text;
    for (size_t i = 0; i < log.size(); ++i)
        if (!(log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n'))
            text += log[i];
    while (!text.empty() && text.front() == '\n')
        text.erase(0, 1);
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    std::fputs(text.c_str(), stdout);
}

} // namespace

bool IsDatabaseCommand(std::string_view command)
{
    return command == "compact" || command == "repair" || command == "copy";
}

void PrintDatabaseUsage(std::FILE *out)
{
    std::fputs("  compact FILE [--password P]              give back the space of deleted data\n"
               "  repair FILE [--password P] [--delete-damaged]\n"
               "                                           rebuild the file and repair every table\n"
               "  copy FILE NEWFILE [--password P]         write a complete copy of the file\n",
               out);
}

namespace {

int RunCopy(const TCommandLine &line)
{
    if (line.args.size() != 2 || !line.flags.empty())
        return Fail("usage: nimb copy FILE NEWFILE [--password P]");
    const std::string &file = line.args[0];
    struct stat st {};
    // A missing path or a directory is refused before the engine is involved.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("no such file: " + file);
    try {
        TNimbDatabase db;
        db.SetDatabaseName("nimb");
        db.SetDatabaseFileName(file);
        db.SetPassword(line.Value("--password"));
        db.SaveDatabaseToFile(line.args[1]);
        // Prints the size of the new file, or -1 if it cannot be read.
        std::printf("Size\t%lld\n", static_cast<long long>(FileSize(line.args[1])));
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write standard output");
}

} // namespace

int RunDatabaseCommand(int argc, char **argv)
{
    const std::string command = argv[1];
    // Only repair knows --delete-damaged; given to compact or copy, it fails as an unknown option.
    const TCommandLine line = command == "repair" ? ParseCommandLine(argc, argv, {"--password"}, {"--delete-damaged"})
                                                  : ParseCommandLine(argc, argv, {"--password"});
    if (!line.error.empty())
        return Fail(line.error);
    // copy is handled before the single-argument check, since it takes two files.
    if (command == "copy")
        return RunCopy(line);
    if (line.args.size() != 1)
        return Fail(command == "compact" ? "usage: nimb compact FILE [--password P]"
                                         : "usage: nimb repair FILE [--password P] [--delete-damaged]");
    const bool deleteDamaged = line.Flag("--delete-damaged");
    const std::string file = line.args[0];
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("no such file: " + file);
    try {
        TNimbDatabase db;
        db.SetDatabaseName("nimb");
        db.SetDatabaseFileName(file);
        db.SetPassword(line.Value("--password"));
        const int64_t before = FileSize(file);
        std::string log;
        // The log is printed whatever the outcome. A false result then becomes status 1, and no
        // sizes are printed.
        const bool done = command == "compact" ? db.CompactDatabase(log) : db.RepairDatabase(log, deleteDamaged);
        PrintLog(log);
        if (!done)
            return Fail(command == "compact" ? "the file was not compacted" : "the file was repaired with errors");
        std::printf("SizeBefore\t%lld\nSizeAfter\t%lld\n", static_cast<long long>(before),
                    static_cast<long long>(FileSize(file)));
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write standard output");
}

} // namespace smulo::nimb
