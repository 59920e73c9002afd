// nimb compress / decompress / checktext / cipher.
#include "tools/nimb/CryptoCommands.h"

#include "engine/crypto/NSFSCipher1.h"
#include "engine/crypto/NTblCipher.h"
#include "engine/crypto/NTblCompress.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace smulo::nimb {

namespace {

// Reads to end of file in 64 KiB pieces. fread also returns 0 on a read error, so an error ends
// the data the same way end of file does.
std::vector<uint8_t> ReadStdin()
{
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    return data;
}

bool WriteStdout(const void *data, size_t size)
{
    // Flushes on each call, so a write failure is reported by this call and not lost at exit.
    return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
}

int Fail(const std::string &message)
{
    std::fprintf(stderr, "nimb: %s\n", message.c_str());
    return 1;
}

// Parses a whole decimal number in [min, max].
bool ParseNumber(const char *text, long long min, long long max, long long &value)
{
    // A missing option (null) or empty text fails, so an option pointer can be passed in whether
    // or not it was given.
    if (text == nullptr || *text == '\0')
        return false;
    char *end = nullptr;
    // errno is cleared first because strtoll sets it only on failure; e.g. "99999999999999999999"
    // fails with ERANGE, "2x" fails the end check, and "4" fails the 1 to 3 range for levels.
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// Reads "--name value" options from argv[2..]; leaves the other arguments.
struct Options {
    // Each option points into argv; null means not given, and a repeated option keeps its last
    // value.
    const char *level = nullptr;
    const char *size = nullptr;
    const char *key = nullptr;
    // Set together with key; Cipher and checktext test it.
    bool keyGiven = false;
    std::vector<std::string> rest;
    std::string error;
};

Options ParseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Unlike the shared parser, an unknown "--" word is not rejected here. It goes into rest,
        // where each command's check on rest refuses it.
        const char **slot = arg == "--level" ? &o.level : arg == "--size" ? &o.size : arg == "--key" ? &o.key : nullptr;
        if (slot != nullptr) {
            if (i + 1 >= argc) {
                o.error = std::string(arg) + " needs a value";
                return o;
            }
            *slot = argv[++i];
            if (arg == "--key")
                o.keyGiven = true;
        } else {
            o.rest.emplace_back(arg);
        }
    }
    return o;
}

int Compress(const Options &o)
{
    long long level;
    if (!ParseNumber(o.level, 1, 3, level))
        return Fail("compress needs --level 1, 2 or 3");
    const std::vector<uint8_t> data = ReadStdin();
    // The engine takes an int32_t size, so input past INT32_MAX bytes is refused before the cast
    // could truncate it.
    if (data.size() > size_t(INT32_MAX))
        return Fail("input too large (at most 2 GB)");
    std::vector<uint8_t> out;
    int32_t outSize = 0;
    // An empty vector may return a null data(), so empty input passes the address of this local
    // byte with size 0.
    const uint8_t empty = 0;
    if (!qzCompressBuffer(data.empty() ? &empty : data.data(), int32_t(data.size()), out, int(level), outSize))
        return Fail("compressing failed at level " + std::to_string(level) +
                    (data.empty() && level > 1 ? " (levels 2 and 3 do not take an empty input)" : ""));
    return WriteStdout(out.data(), out.size()) ? 0 : Fail("cannot write standard output");
}

int Decompress(const Options &o)
{
    long long level, size;
    if (!ParseNumber(o.level, 1, 3, level))
        return Fail("decompress needs --level 1, 2 or 3");
    // The uncompressed size must be known in advance and be at least 1; e.g. a 5-byte input
    // compressed at level 2 needs --level 2 --size 5.
    if (!ParseNumber(o.size, 1, INT32_MAX, size))
        return Fail("decompress needs --size with the uncompressed size (1 or more)");
    const std::vector<uint8_t> data = ReadStdin();
    if (data.size() > size_t(INT32_MAX))
        return Fail("input too large (at most 2 GB)");
    std::vector<uint8_t> out;
    // outSize starts as the size given on the command line.
    int32_t outSize = int32_t(size);
    if (!qzDecompressBuffer(data.data(), int32_t(data.size()), out, int(level), outSize))
        return Fail("the input is not a level " + std::to_string(level) + " stream of " + std::to_string(size) +
                    " bytes (damaged, or another level or size)");
    return WriteStdout(out.data(), out.size()) ? 0 : Fail("cannot write standard output");
}

int CheckText()
{
    const std::vector<uint8_t> data = ReadStdin();
    const std::string text = BufferCheckText(data.data(), data.size()) + "\n";
    return WriteStdout(text.data(), text.size()) ? 0 : Fail("cannot write standard output");
}

int Cipher(const Options &o)
{
    // Only --key is read here; --level or --size are accepted and ignored.
    if (!o.keyGiven)
        return Fail("cipher needs --key TEXT");
    if (o.rest.size() != 1 || (o.rest[0] != "encipher" && o.rest[0] != "decipher"))
        return Fail("cipher needs encipher or decipher");
    const std::string key = o.key;
    if (key.empty())
        return Fail("cipher needs a key text that is not empty");
    std::vector<uint8_t> data = ReadStdin();
    // The buffer is coded in place, so the output has exactly the input's length.
    TCipher_Rijndael cipher(key);
    if (o.rest[0] == "encipher")
        cipher.EncipherBuffer(data.data(), data.data(), data.size());
    else
        cipher.DecipherBuffer(data.data(), data.data(), data.size());
    return WriteStdout(data.data(), data.size()) ? 0 : Fail("cannot write standard output");
}

} // namespace

bool IsCryptoCommand(std::string_view command)
{
    return command == "compress" || command == "decompress" || command == "checktext" || command == "cipher";
}

void PrintCryptoUsage(std::FILE *out)
{
    std::fputs("  compress --level N                  compress standard input (level 1 zlib, 2 and 3 PPM)\n"
               "  decompress --level N --size S       decompress standard input to its S bytes\n"
               "  checktext                           print the 8-character check text of standard input\n"
               "  cipher --key TEXT encipher|decipher code standard input with the text-keyed cipher\n",
               out);
}

int RunCryptoCommand(int argc, char **argv)
{
    const std::string_view command = argv[1];
    const Options o = ParseOptions(argc, argv);
    if (!o.error.empty())
        return Fail(o.error);
    try {
        // compress and decompress accept --key but ignore it, while checktext refuses any option
        // at all.
        if (command == "compress")
            return o.rest.empty() ? Compress(o) : Fail("compress takes no other arguments");
        if (command == "decompress")
            return o.rest.empty() ? Decompress(o) : Fail("decompress takes no other arguments");
        if (command == "checktext")
            return o.rest.empty() && !o.level && !o.size && !o.keyGiven ? CheckText()
                                                                        : Fail("checktext takes no arguments");
        // Any other word is taken as cipher, so argv[1] must already be one of the four commands.
        return Cipher(o);
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
}

} // namespace smulo::nimb
