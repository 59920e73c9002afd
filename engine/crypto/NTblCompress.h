// The table storage's buffer compressor, used for BLOB values and for the
// payload of a table's BLOB header file.
//
// Level 1 output is one zlib stream (deflate at compression level 1). Levels
// 2 and 3 cut the input into pieces of 819,200 or 1,638,400 bytes and code
// each piece as one chunk: a 4-byte little-endian body length, then the body:
// the 4-byte model word (bits 0-3 order - 1, bits 4-11 model memory in MB
// - 1, bits 12-15 the model variant: 0x6134 for level 2, variant G, order 5,
// 20 MB; 0x631F for level 3, order 16, 50 MB), the PPM range-coder output of
// a fresh model over the piece, the end-of-data escape and 4 flush bytes.
// Every chunk decodes on its own, and each names its own model variant, order
// and memory; chunks of variant H, written by earlier builds, still decode.
// The chunk body is the body of a PPMd file of the same variant, so that the
// file tools of that format read it.
//
// The compressed bytes do not record the level or the uncompressed size: the
// caller keeps both and passes them back to qzDecompressBuffer.
//
// Calls at levels 2 and 3 keep their model per call, so they may run on
// several threads at once.
#pragma once

#include <cstdint>
#include <vector>

namespace smulo {

// The compression level of a table's BLOB values (one byte in the header).
enum TCompressionLevel : uint8_t {
    clNone = 0,    // stored as they are: callers skip the compressor
    clFastest = 1, // zlib
    clDefault = 2, // chunked PPM, order 5, 20 MB
    clMax = 3,     // chunked PPM, order 16, 50 MB
};

// Compresses `inSize` bytes of `inBuf` at `level` into `outBuf` (replaced),
// and sets `outSize` to the bytes produced (outBuf.size()). Returns false for
// an unknown level, an empty input at levels 2 and 3, or a failure inside the
// coder. Raises Exception("qzCompressBuffer - inBuf = nil") when `inBuf` is
// null.
bool qzCompressBuffer(const void *inBuf, int32_t inSize, std::vector<uint8_t> &outBuf, int level, int32_t &outSize);

// Decompresses `inSize` bytes of `inBuf`, compressed at `level`, into
// `outBuf` (replaced). On entry `outSize` is the expected uncompressed size;
// on return the number of bytes produced. True only when the input decoded
// cleanly to exactly the expected size. An expected size of 0 or below gives
// false without reading the input. Damaged or hostile input gives false;
// the decoder never reads outside `inBuf` nor produces more than the expected
// size.
bool qzDecompressBuffer(const void *inBuf, int32_t inSize, std::vector<uint8_t> &outBuf, int level, int32_t &outSize);

// The model word that starts every chunk body at `level` (2 or 3).
uint32_t qzModelWord(int level);
// The input piece size of one chunk at `level` (2 or 3).
int32_t qzChunkSize(int level);

} // namespace smulo
