// Cipher and check-text throughput. Anchors measured in the same run: a
// plain memcpy of the same buffer, and zlib's crc32 beside our CRC-32.
#include "engine/crypto/NSFSCipher1.h"
#include "engine/crypto/NTblCipher.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace smulo;

// Measures the throughput of the engine's Rijndael cipher and its check text on fixed random
// buffers. Each benchmark reports bytes processed per iteration, so its rate compares directly
// with the memcpy and zlib crc32 anchors. The cipher benchmarks take one argument that picks the
// table or the instruction code through the class-wide UseInstructions switch. They skip when the
// processor lacks the instructions, and on exit they set the switch back to true, so later
// benchmarks start on the instruction path. RandomBuffer seeds its generator with a constant, so
// every run and every benchmark works on the same bytes.
std::vector<uint8_t> RandomBuffer(size_t n)
{
    std::mt19937 gen(7);
    std::vector<uint8_t> b(n);
    // Each 32-bit draw is cut to its low byte.
    for (auto &x : b)
        x = uint8_t(gen());
    return b;
}

void BM_Memcpy4K(benchmark::State &state)
{
    std::vector<uint8_t> src = RandomBuffer(4096), dst(4096);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), 4096);
        // dst is never read, so DoNotOptimize together with ClobberMemory keeps the compiler from
        // dropping the copy as dead.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_Memcpy4K);

// EncipherBuffer on a 4 KB buffer with a keyed cipher; arg 0 tables, 1
// instructions.
void BM_EncipherBuffer4K(benchmark::State &state)
{
    const bool instructions = state.range(0) == 1;
    // With Arg(1) on a processor without the instructions, the run is reported as skipped rather
    // than quietly measuring the table path under the instruction label.
    if (instructions && !TCipher_Rijndael::InstructionsAvailable()) {
        state.SkipWithError("no AES instructions on this processor");
        return;
    }
    // The switch is set on the class, and before the cipher is constructed.
    TCipher_Rijndael::UseInstructions(instructions);
    TCipher_Rijndael cipher("wachtwoord");
    std::vector<uint8_t> buffer = RandomBuffer(4096);
    for (auto _ : state) {
        // The chain is restarted every pass, so each iteration begins it anew. The buffer is
        // enciphered in place, so its contents keep changing from pass to pass.
        cipher.RestartChain();
        cipher.EncipherBuffer(buffer.data(), buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
    // Setting the switch back to true leaves the instruction path for whatever runs next,
    // whichever argument this run used.
    TCipher_Rijndael::UseInstructions(true);
}
BENCHMARK(BM_EncipherBuffer4K)->Arg(0)->Arg(1);

void BM_DecipherBuffer4K(benchmark::State &state)
{
    const bool instructions = state.range(0) == 1;
    if (instructions && !TCipher_Rijndael::InstructionsAvailable()) {
        state.SkipWithError("no AES instructions on this processor");
        return;
    }
    TCipher_Rijndael::UseInstructions(instructions);
    TCipher_Rijndael cipher("wachtwoord");
    std::vector<uint8_t> buffer = RandomBuffer(4096);
    for (auto _ : state) {
        cipher.RestartChain();
        // No result is checked, so deciphering random bytes serves for timing.
        cipher.DecipherBuffer(buffer.data(), buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
    TCipher_Rijndael::UseInstructions(true);
}
BENCHMARK(BM_DecipherBuffer4K)->Arg(0)->Arg(1);

// The full cost of one container page: a cipher keyed by the 33-character
// container key (digest, key schedule, vector), 4,064 bytes enciphered, the
// cipher destroyed.
void BM_EncipherPage(benchmark::State &state)
{
    const bool instructions = state.range(0) == 1;
    if (instructions && !TCipher_Rijndael::InstructionsAvailable()) {
        state.SkipWithError("no AES instructions on this processor");
        return;
    }
    TCipher_Rijndael::UseInstructions(instructions);
    std::vector<uint8_t> keyBytes = RandomBuffer(32);
    // 32 random bytes plus one NUL give the 33-character key. std::string(1, '\0') is needed
    // because appending a "\0" literal would add nothing.
    const std::string key = std::string(keyBytes.begin(), keyBytes.end()) + std::string(1, '\0');
    std::vector<uint8_t> page = RandomBuffer(4064);
    for (auto _ : state) {
        // Constructing and destroying the cipher inside the loop puts the keying into every
        // iteration. The 4K benchmarks key only once.
        TCipher_Rijndael cipher(key);
        cipher.EncipherBuffer(page.data(), page.data(), page.size());
        benchmark::ClobberMemory();
    }
    // The rate counts only the 4,064 page bytes, so the keying cost is spread over one page.
    state.SetBytesProcessed(int64_t(state.iterations()) * 4064);
    TCipher_Rijndael::UseInstructions(true);
}
BENCHMARK(BM_EncipherPage)->Arg(0)->Arg(1);

void BM_CheckText4K(benchmark::State &state)
{
    std::vector<uint8_t> buffer = RandomBuffer(4096);
    for (auto _ : state)
        benchmark::DoNotOptimize(BufferCheckText(buffer.data(), buffer.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_CheckText4K);

void BM_ZlibCrc32_4K(benchmark::State &state)
{
    std::vector<uint8_t> buffer = RandomBuffer(4096);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, buffer.data(), uInt(buffer.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_ZlibCrc32_4K);

} // namespace
