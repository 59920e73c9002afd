// Internal to the buffer compressor: the PPM model and range coder of
// levels 2 and 3. Each call builds its own model in its own memory arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smulo::ppmd {

// The variant number in bits 12-15 of a chunk's model word, the letter
// counted from "A": chunks are written with variant G; variant H, which
// earlier builds wrote, is still read.
constexpr int kVariantG = 6;
constexpr int kVariantH = 7;

// Codes `size` bytes with a fresh model of `variant`, `order` (2..16) and
// `memoryMB` megabytes, appending the coder output, the end-of-data escape
// and the 4 flush bytes to `out`. Raises std::exception when the model memory
// cannot be had or the coder fails.
void EncodeChunk(const uint8_t *data, size_t size, int variant, int order, int memoryMB, std::vector<uint8_t> &out);

// Decodes one chunk body (after its model word) of `size` bytes, appending
// the decoded bytes to `out`. Returns true when the body ends with the
// end-of-data escape having produced at most `limit` bytes; false when more
// than `limit` bytes would come or the body is damaged. Never reads outside
// the body. Raises std::exception when the model memory cannot be had.
bool DecodeChunk(const uint8_t *body, size_t size, int variant, int order, int memoryMB, std::vector<uint8_t> &out, size_t limit);

} // namespace smulo::ppmd
