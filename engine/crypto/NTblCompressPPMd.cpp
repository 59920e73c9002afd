// The PPM coder of compression levels 2 and 3: PPMd (PPMII with its
// carry-less range coder) in two variants of its published reference. Chunks
// are written with variant G; variant H, which earlier builds wrote, is still
// read. Both code bit for bit as their references do, including where the
// model memory runs out, with one known gap for variant G (see "Memory").
//
// Variant G differs from H in its tables and a few rules: the one-symbol
// table has 16 columns from the parent's symbol count and the previous
// success; the secondary escape table has 43 rows of 8 with counters that
// start at 3 and estimates that keep their low 10 bits; high symbols are not
// told apart; a parent's frequency stops rising at 108, and at full order the
// parent is left alone unless it was added in the same step; the model
// starts as if the input were preceded by zero bytes; free blocks are never
// merged.
//
// A PPM model with information inheritance and secondary escape estimation
// predicts each byte from the contexts of up to `order` previous bytes, and a
// carry-less range coder turns the predictions into bits.
//
// Memory. The whole model lives in one arena of `memoryMB` megabytes
// addressed by 32-bit offsets and handed out in 12-byte units: a context is
// 12 bytes (symbol count 2, frequency sum 2, states 4, suffix 4; a context
// with one symbol keeps that state in place of the sum and the states
// reference), a state is 6 (symbol 1, frequency 1, successor 4). The bottom
// eighth of the arena holds the text of recent bytes, growing upwards;
// contexts are taken from the top, state arrays from the bottom of the rest,
// in 38 size classes of 1 to 128 units kept on free lists. When the gap
// between the two closes, blocks are split from larger free blocks, free
// neighbours are merged now and then, and finally units are taken from the
// top of the text area. When nothing is left, or the text reaches the units,
// the model starts again from scratch while the coder goes on. Because every
// reference is a 32-bit offset and every size is counted in 12-byte units,
// the arena fills up, and the model restarts, at the same byte on every
// machine, which keeps encoder and decoder in step.
//
// Variant G keeps the same information but has no text area: its text lives
// outside the arena and costs nothing there. Instead a 12-byte cell is taken
// for every update that stays below full order (and one at the start); a
// chain built at full order turns the cell of its text position into its
// lowest context. A reserve of 16384 units at the bottom, the same whatever
// the model size, goes to the free lists whole the first time the gap cannot
// serve a request; free blocks are never merged. With this the model restarts
// at the same byte as the reference coder, on text and on random bytes alike.
//
// Successors. A state's successor is either a context (an offset above the
// text area) or a position in the text (the byte after the symbol's last
// occurrence), from which the context is built when the symbol is met again.
//
// Robustness. The decoder's coder reads zeros past the end of its input and
// reports that as damage; every division is checked; the number of bytes
// produced is capped by the caller's limit. Nothing taken from the input is
// used as an offset into the arena.
#include "engine/crypto/NTblCompressPPMd.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace smulo::ppmd {

namespace {

constexpr int kMaxO = 64;
constexpr int kUpFreq = 5;
constexpr int kIntBits = 7;
constexpr int kPeriodBits = 7;
constexpr int kTotBits = kIntBits + kPeriodBits;
constexpr int kInterval = 1 << kIntBits;
constexpr int kBinScale = 1 << kTotBits;
constexpr int kMaxFreq = 124;
constexpr uint32_t kUnitSize = 12;
// The outside text of variant G is sized for at most this many bytes up front.
constexpr size_t kTextReserveMax = size_t(4) << 20;
// Variant G's reserve below the state arrays, in units, at every model size.
constexpr uint32_t kReserveUnitsG = 16384;
constexpr int kN1 = 4, kN2 = 4, kN3 = 4, kN4 = (128 + 3 - 1 * kN1 - 2 * kN2 - 3 * kN3) / 4;
constexpr int kNumIndexes = kN1 + kN2 + kN3 + kN4;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;

const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Variant G starts its one-symbol table from 16 constants, one per column.
const uint16_t kInitBinEscG[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                   0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Variant G's secondary escape table: 43 rows of 8 contexts.
constexpr int kSeeRowsG = 43;
// Variant G stops raising a parent's frequency at this value.
constexpr int kParentBumpLimitG = 108;
// Variant G keeps its text outside the arena; a successor with this bit set
// is a text position rather than a context offset (arenas stay below 2 GB).
constexpr uint32_t kTextTag = 0x80000000u;

struct __attribute__((packed, may_alias)) State {
    uint8_t Symbol;
    uint8_t Freq;
    uint32_t Successor;
};
static_assert(sizeof(State) == 6);

struct __attribute__((packed, may_alias)) Context {
    uint16_t NumStats;
    uint16_t SummFreq;
    uint32_t Stats;
    uint32_t Suffix;
};
static_assert(sizeof(Context) == 12);

// A free block while the free lists are merged.
struct __attribute__((packed, may_alias)) MemBlk {
    uint16_t Stamp;
    uint16_t NU;
    uint32_t Next;
    uint32_t Prev;
};
static_assert(sizeof(MemBlk) == 12);

struct See2Context {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;

    void Init(int initVal, int count)
    {
        Shift = kPeriodBits - 4;
        Summ = uint16_t(initVal << Shift);
        Count = uint8_t(count);
    }
    // The escape estimate. Variant G keeps only its low 10 bits: an estimate
    // that has grown past 1023 wraps around.
    unsigned Mean(bool variantG)
    {
        unsigned r = Summ >> Shift;
        Summ = uint16_t(Summ - r);
        if (variantG)
            r &= 0x3FF;
        return r + (r == 0);
    }
    void Update()
    {
        if (Shift < kPeriodBits && --Count == 0) {
            Summ = uint16_t(Summ + Summ);
            Count = uint8_t(3 << Shift++);
        }
    }
};

struct SubRange {
    uint32_t LowCount, HighCount, scale;
};

class DamagedInput : public std::runtime_error {
public:
    DamagedInput() : std::runtime_error("damaged compressed data") {}
};

inline unsigned GetMean(unsigned summ)
{
    return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

struct ArenaDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Arena = std::unique_ptr<uint8_t[], ArenaDeleter>;

// The model reaches all over its arena, one context or state array at a
// time, so with ordinary 4 KB pages most steps miss the TLB and every fresh
// page costs a fault. Asking for huge pages makes the larger orders about a
// quarter faster; where the system gives none, the arena works as before.
Arena AllocateArena(size_t bytes)
{
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void *memory = std::aligned_alloc(kHugePage, rounded);
    if (!memory)
        throw std::bad_alloc();
    madvise(memory, rounded, MADV_HUGEPAGE);
    return Arena(static_cast<uint8_t *>(memory));
}

// The model with its memory. Encoder and decoder drive the same model, so
// they stay in step symbol by symbol.
class Model {
public:
    Model(int order, int memoryMB, int variant) : variantG_(variant == kVariantG)
    {
        size_ = uint32_t(memoryMB) << 20;
        // One unit before the heap keeps offset 0 free as "none"; two after
        // it give the merging of free blocks a stamp to read at the end.
        arena_ = AllocateArena(size_ + 3 * kUnitSize);
        base_ = arena_.get();
        std::memset(base_ + kUnitSize + size_, 0, 2 * kUnitSize);
        heapStart_ = kUnitSize;

        int i = 0, k = 1;
        for (; i < kN1; ++i, k += 1)
            indx2Units_[i] = uint8_t(k);
        for (++k; i < kN1 + kN2; ++i, k += 2)
            indx2Units_[i] = uint8_t(k);
        for (++k; i < kN1 + kN2 + kN3; ++i, k += 3)
            indx2Units_[i] = uint8_t(k);
        for (++k; i < kNumIndexes; ++i, k += 4)
            indx2Units_[i] = uint8_t(k);
        for (int k = 0, i = 0; k < 128; ++k) {
            i += (indx2Units_[i] < k + 1);
            units2Indx_[k] = uint8_t(i);
        }

        maxOrder_ = order;
        escCount_ = 1;
        RestartModel();
        if (variantG_) {
            // The one-symbol table's column class from the parent's symbol
            // count less one: 0 to 5 each their own, then 6 to 49, then 50 up.
            for (int n = 0; n < 256; ++n)
                ns2BSIndx_[n] = uint8_t(2 * (n < 6 ? n : n < 50 ? 6 : 7));
        } else {
            ns2BSIndx_[0] = 2 * 0;
            ns2BSIndx_[1] = 2 * 1;
            std::memset(ns2BSIndx_ + 2, 2 * 2, 9);
            std::memset(ns2BSIndx_ + 11, 2 * 3, 256 - 11);
        }
        for (i = 0; i < 3; ++i)
            ns2Indx_[i] = uint8_t(i);
        for (int m = i, k = 1, step = 1; i < 256; ++i) {
            ns2Indx_[i] = uint8_t(m);
            if (!--k) {
                k = ++step;
                ++m;
            }
        }
        // Variant G does not tell high symbols from low ones.
        std::memset(hb2Flag_, 0, 0x40);
        std::memset(hb2Flag_ + 0x40, variantG_ ? 0 : 0x08, 0x100 - 0x40);
        dummySee_.Summ = 0;
        dummySee_.Shift = kPeriodBits;
        dummySee_.Count = 64;
    }

    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    // ---- encoding ----------------------------------------------------------
    void EncodeAll(const uint8_t *data, size_t size, std::vector<uint8_t> &out)
    {
        ReserveText(size);
        out_ = &out;
        low_ = 0;
        range_ = 0xFFFFFFFFu;
        for (size_t pos = 0;; ++pos) {
            const int c = pos < size ? data[pos] : -1;
            if (minContext_->NumStats != 1) {
                EncodeSymbol1(c);
                EncodeRange();
            } else {
                EncodeBinSymbol(c);
                EncodeShiftRange(kTotBits);
            }
            while (!foundState_) {
                EncoderNormalize();
                do {
                    ++orderFall_;
                    minContext_ = Ctx(minContext_->Suffix);
                    if (minContext_ == nullptr)
                        goto stop;
                } while (minContext_->NumStats == numMasked_);
                EncodeSymbol2(c);
                EncodeRange();
            }
            NextContext();
            EncoderNormalize();
        }
    stop:
        for (int i = 0; i < 4; ++i) {
            out.push_back(uint8_t(low_ >> 24));
            low_ <<= 8;
        }
    }

    // ---- decoding ----------------------------------------------------------
    bool DecodeAll(const uint8_t *body, size_t size, std::vector<uint8_t> &out, size_t limit)
    {
        // A damaged chunk may promise any size: size the text by what the
        // body can plausibly hold and let it grow beyond that if it must.
        ReserveText(std::min(limit, 16 * size + 4096));
        in_ = body;
        inSize_ = size;
        inPos_ = 0;
        overrun_ = 0;
        low_ = code_ = 0;
        range_ = 0xFFFFFFFFu;
        for (int i = 0; i < 4; ++i)
            code_ = (code_ << 8) | NextByte();
        size_t produced = 0;
        for (;;) {
            if (minContext_->NumStats != 1)
                DecodeSymbol1();
            else
                DecodeBinSymbol();
            RemoveSubrange();
            while (!foundState_) {
                DecoderNormalize();
                do {
                    ++orderFall_;
                    minContext_ = Ctx(minContext_->Suffix);
                    if (minContext_ == nullptr) {
                        // The end: the body must have been read exactly,
                        // and its last 4 bytes (the flush) must be the
                        // coder's low register.
                        return overrun_ == 0 && inPos_ == inSize_ && code_ == low_;
                    }
                } while (minContext_->NumStats == numMasked_);
                DecodeSymbol2();
                RemoveSubrange();
            }
            if (produced == limit)
                return false;
            out.push_back(foundState_->Symbol);
            ++produced;
            NextContext();
            DecoderNormalize();
            if (overrun_ > 8)
                return false; // far past the end: the body is damaged
        }
    }

private:
    // ---- arena access ------------------------------------------------------
    Context *Ctx(uint32_t off) const { return off ? reinterpret_cast<Context *>(base_ + off) : nullptr; }
    State *St(uint32_t off) const { return reinterpret_cast<State *>(base_ + off); }
    MemBlk *Blk(uint32_t off) const { return reinterpret_cast<MemBlk *>(base_ + off); }
    uint32_t Off(const void *p) const { return uint32_t(static_cast<const uint8_t *>(p) - base_); }
    static State *OneState(Context *c) { return reinterpret_cast<State *>(&c->SummFreq); }
    State *Stats(Context *c) const { return St(c->Stats); }
    // Text positions: in variant H the text lies in the arena below
    // `pText_`; in variant G it is `text_`, addressed by tagged positions.
    bool IsText(uint32_t successor) const
    {
        return variantG_ ? (successor & kTextTag) != 0 : successor != 0 && successor <= pText_;
    }
    uint8_t TextSymbol(uint32_t at) const
    {
        if (!variantG_)
            return base_[at];
        const uint32_t i = at & ~kTextTag;
        return i < text_.size() ? text_[i] : 0;
    }
    void WriteText(uint8_t symbol)
    {
        if (!variantG_) {
            base_[pText_++] = symbol;
            return;
        }
        const uint32_t i = pText_++ & ~kTextTag;
        if (i >= text_.size())
            text_.resize(GrownSize(text_.size(), i));
        text_[i] = symbol;
    }
    void SetCell(uint32_t at, uint32_t cell)
    {
        const uint32_t i = at & ~kTextTag;
        if (i >= cellOf_.size())
            cellOf_.resize(GrownSize(cellOf_.size(), i), 0);
        cellOf_[i] = cell;
        cellsUsed_ = std::max(cellsUsed_, size_t(i) + 1);
    }
    // Sizes the outside text and cells for a chunk of `positions` bytes at
    // once, up to a bound, so that they need not grow while coding.
    void ReserveText(size_t positions)
    {
        if (!variantG_)
            return;
        const size_t n = std::min(positions, kTextReserveMax) + 1;
        if (text_.size() < n)
            text_.resize(n);
        if (cellOf_.size() < n)
            cellOf_.resize(n, 0);
    }
    // Text and cells grow one position per step; growing them in large steps
    // keeps the resizing out of the per-symbol work. Positions never written
    // read as zero either way.
    static size_t GrownSize(size_t size, uint32_t index)
    {
        return std::max({size_t(index) + 1, 2 * size, size_t(4096)});
    }

    State *FindState(Context *c, int symbol) const
    {
        if (c->NumStats == 1)
            return OneState(c);
        State *p = Stats(c);
        while (p->Symbol != symbol)
            ++p;
        return p;
    }
    uint32_t U2B(int nu) const { return uint32_t(nu) * kUnitSize; }
    uint32_t &NodeNext(uint32_t off) const { return *reinterpret_cast<uint32_t *>(base_ + off); }

    // ---- sub-allocator -----------------------------------------------------
    void InitSubAllocator()
    {
        std::memset(freeList_, 0, sizeof freeList_);
        pText_ = variantG_ ? kTextTag : heapStart_;
        std::fill_n(cellOf_.begin(), cellsUsed_, 0u);
        cellsUsed_ = 0;
        reserveHandedOut_ = false;
        hiUnit_ = heapStart_ + size_;
        loUnit_ = unitsStart_ = hiUnit_ - GapBytes();
        glueCount_ = 0;
    }

    // Bytes between the first state array and the first context at the start.
    // Below them lies the text area (variant H: an eighth of the arena) or the
    // reserve (variant G: a fixed number of units).
    uint32_t GapBytes() const
    {
        if (!variantG_)
            return kUnitSize * (size_ / 8 / kUnitSize * 7);
        const uint32_t reserve = std::min(kReserveUnitsG * kUnitSize, size_ / 2);
        return kUnitSize * ((size_ - reserve) / kUnitSize);
    }

    void InsertNode(uint32_t p, int indx)
    {
        NodeNext(p) = freeList_[indx];
        freeList_[indx] = p;
    }

    uint32_t RemoveNode(int indx)
    {
        const uint32_t p = freeList_[indx];
        freeList_[indx] = NodeNext(p);
        return p;
    }

    void SplitBlock(uint32_t pv, int oldIndx, int newIndx)
    {
        int uDiff = indx2Units_[oldIndx] - indx2Units_[newIndx];
        uint32_t p = pv + U2B(indx2Units_[newIndx]);
        int i = units2Indx_[uDiff - 1];
        if (indx2Units_[i] != uDiff) {
            InsertNode(p, --i);
            const int k = indx2Units_[i];
            p += U2B(k);
            uDiff -= k;
        }
        InsertNode(p, units2Indx_[uDiff - 1]);
    }

    void BlkInsertAt(uint32_t self, uint32_t at)
    {
        MemBlk *b = Blk(self);
        b->Prev = at;
        b->Next = Blk(at)->Next;
        Blk(at)->Next = self;
        Blk(b->Next)->Prev = self;
    }

    void BlkRemove(uint32_t self)
    {
        MemBlk *b = Blk(self);
        Blk(b->Prev)->Next = b->Next;
        Blk(b->Next)->Prev = b->Prev;
    }

    void GlueFreeBlocks()
    {
        // The list head sits in the unused unit before the heap.
        const uint32_t s0 = 0;
        if (loUnit_ != hiUnit_)
            base_[loUnit_] = 0;
        Blk(s0)->Next = Blk(s0)->Prev = s0;
        for (int i = 0; i < kNumIndexes; ++i)
            while (freeList_[i]) {
                const uint32_t p = RemoveNode(i);
                BlkInsertAt(p, s0);
                Blk(p)->Stamp = 0xFFFF;
                Blk(p)->NU = indx2Units_[i];
            }
        for (uint32_t p = Blk(s0)->Next; p != s0; p = Blk(p)->Next) {
            for (;;) {
                const uint32_t p1 = p + U2B(Blk(p)->NU);
                if (Blk(p1)->Stamp != 0xFFFF || int(Blk(p)->NU) + Blk(p1)->NU >= 0x10000)
                    break;
                BlkRemove(p1);
                Blk(p)->NU = uint16_t(Blk(p)->NU + Blk(p1)->NU);
            }
        }
        uint32_t p;
        while ((p = Blk(s0)->Next) != s0) {
            BlkRemove(p);
            FreeRun(p, Blk(p)->NU);
        }
    }

    // Puts a run of `units` free units at `p` on the free lists, in pieces
    // of the size classes.
    void FreeRun(uint32_t p, int units)
    {
        for (; units > 128; units -= 128, p += U2B(128))
            InsertNode(p, kNumIndexes - 1);
        int i = units2Indx_[units - 1];
        if (indx2Units_[i] != units) {
            const int k = units - indx2Units_[--i];
            InsertNode(p + U2B(units - k), k - 1);
        }
        InsertNode(p, i);
    }

    // Variant G: the first time the gap between state arrays and contexts
    // cannot serve a request, the whole reserve at the bottom of the arena
    // goes to the free lists, cut into the largest size classes.
    void HandOutReserve()
    {
        if (reserveHandedOut_ || unitsStart_ - heapStart_ < kUnitSize)
            return;
        reserveHandedOut_ = true;
        const int units = int((unitsStart_ - heapStart_) / kUnitSize);
        FreeRun(unitsStart_ - U2B(units), units);
        unitsStart_ = heapStart_;
    }

    uint32_t AllocUnitsRare(int indx)
    {
        if (!glueCount_ && !variantG_) { // variant G never merges free blocks
            glueCount_ = 255;
            GlueFreeBlocks();
            if (freeList_[indx])
                return RemoveNode(indx);
        }
        int i = indx;
        do {
            if (++i == kNumIndexes) {
                --glueCount_;
                const uint32_t bytes = U2B(indx2Units_[indx]);
                if (variantG_ ? unitsStart_ - heapStart_ >= bytes : unitsStart_ - pText_ > bytes) {
                    unitsStart_ -= bytes;
                    return unitsStart_;
                }
                return 0;
            }
        } while (!freeList_[i]);
        const uint32_t p = RemoveNode(i);
        SplitBlock(p, i, indx);
        return p;
    }

    uint32_t AllocUnits(int nu)
    {
        const int indx = units2Indx_[nu - 1];
        if (variantG_ && hiUnit_ - loUnit_ < U2B(indx2Units_[indx]) && !freeList_[indx])
            HandOutReserve();
        if (freeList_[indx])
            return RemoveNode(indx);
        const uint32_t p = loUnit_;
        const uint32_t bytes = U2B(indx2Units_[indx]);
        if (hiUnit_ - loUnit_ >= bytes) {
            loUnit_ += bytes;
            return p;
        }
        return AllocUnitsRare(indx);
    }

    uint32_t AllocContext()
    {
        if (variantG_ && hiUnit_ == loUnit_)
            HandOutReserve();
        if (hiUnit_ != loUnit_) {
            hiUnit_ -= kUnitSize;
            return hiUnit_;
        }
        if (freeList_[0])
            return RemoveNode(0);
        return AllocUnitsRare(0);
    }

    uint32_t ExpandUnits(uint32_t oldPtr, int oldNU)
    {
        const int i0 = units2Indx_[oldNU - 1], i1 = units2Indx_[oldNU - 1 + 1];
        if (i0 == i1)
            return oldPtr;
        const uint32_t p = AllocUnits(oldNU + 1);
        if (p) {
            std::memmove(base_ + p, base_ + oldPtr, U2B(oldNU));
            InsertNode(oldPtr, i0);
        }
        return p;
    }

    uint32_t ShrinkUnits(uint32_t oldPtr, int oldNU, int newNU)
    {
        const int i0 = units2Indx_[oldNU - 1], i1 = units2Indx_[newNU - 1];
        if (i0 == i1)
            return oldPtr;
        if (freeList_[i1]) {
            const uint32_t p = RemoveNode(i1);
            std::memmove(base_ + p, base_ + oldPtr, U2B(newNU));
            InsertNode(oldPtr, i0);
            return p;
        }
        SplitBlock(oldPtr, i0, i1);
        return oldPtr;
    }

    // ---- model -------------------------------------------------------------
    void RestartModel()
    {
        std::memset(charMask_, 0, sizeof charMask_);
        InitSubAllocator();
        initRL_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
        const uint32_t root = AllocContext();
        minContext_ = maxContext_ = Ctx(root);
        maxContext_->Suffix = 0;
        orderFall_ = maxOrder_;
        maxContext_->NumStats = 256;
        maxContext_->SummFreq = 256 + 1;
        maxContext_->Stats = AllocUnits(256 / 2);
        foundState_ = Stats(maxContext_);
        runLength_ = initRL_;
        prevSuccess_ = 0;
        for (int i = 0; i < 256; ++i) {
            State *s = Stats(maxContext_) + i;
            s->Symbol = uint8_t(i);
            s->Freq = 1;
            s->Successor = 0;
        }
        if (variantG_) {
            for (int i = 0; i < 128; ++i)
                for (int k = 0; k < 16; ++k)
                    binSumm_[i][k] = uint16_t(kBinScale - kInitBinEscG[k] / (i + 2));
            for (int i = 0; i < kSeeRowsG; ++i)
                for (int k = 0; k < 8; ++k)
                    see2Cont_[i][k].Init(4 * i + 10, 3);
            StartAfterZeroBytes();
            return;
        }
        for (int i = 0; i < 128; ++i)
            for (int k = 0; k < 8; ++k)
                for (int m = 0; m < 64; m += 8)
                    binSumm_[i][k + m] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
        for (int i = 0; i < 25; ++i)
            for (int k = 0; k < 16; ++k)
                see2Cont_[i][k].Init(5 * i + 10, 4);
    }

    // Variant G starts as if the input were preceded by zero bytes: a chain
    // of one-symbol contexts of orders 1 to N-1 holding the zero byte, with
    // coding starting at the top one. Its zero byte's successor is the first
    // text position, so the byte that comes first becomes the order-N
    // context's symbol should the zero bytes ever recur.
    void StartAfterZeroBytes()
    {
        Context *pc = maxContext_;
        State *st = Stats(pc);
        for (int o = 1; o < maxOrder_; ++o) {
            Context *c = Ctx(AllocContext());
            c->Suffix = Off(pc);
            c->NumStats = 1;
            st->Successor = Off(c);
            st = OneState(c);
            st->Symbol = 0;
            st->Freq = 1;
            pc = c;
        }
        // The text position of the first byte holds a cell like every other.
        SetCell(kTextTag, AllocContext());
        st->Successor = pText_;
        minContext_ = maxContext_ = pc;
        orderFall_ = 1;
    }

    void ClearMask()
    {
        escCount_ = 1;
        std::memset(charMask_, 0, sizeof charMask_);
    }

    Context *CreateChild(Context *parent, State *pStats, const State &firstState, uint32_t at = 0)
    {
        Context *pc = Ctx(at ? at : AllocContext());
        if (pc) {
            pc->NumStats = 1;
            *OneState(pc) = firstState;
            pc->Suffix = Off(parent);
            pStats->Successor = Off(pc);
        }
        return pc;
    }

    // Builds the missing contexts on the way up to the found state's
    // successor, from the text position the successor points to.
    Context *CreateSuccessors(bool skip, State *p1)
    {
        Context *pc = minContext_;
        const uint32_t upBranch = foundState_->Successor;
        State *ps[kMaxO];
        int n = 0;
        State *p;
        if (!skip) {
            ps[n++] = foundState_;
            if (!pc->Suffix)
                goto noLoop;
        }
        if (p1) {
            p = p1;
            pc = Ctx(pc->Suffix);
            goto loopEntry;
        }
        do {
            pc = Ctx(pc->Suffix);
            if (pc->NumStats != 1) {
                p = Stats(pc);
                while (p->Symbol != foundState_->Symbol)
                    ++p;
            } else {
                p = OneState(pc);
            }
        loopEntry:
            if (p->Successor != upBranch) {
                pc = Ctx(p->Successor);
                break;
            }
            ps[n++] = p;
        } while (pc->Suffix);
    noLoop:
        if (n == 0)
            return pc;
        State upState;
        upState.Symbol = TextSymbol(upBranch);
        upState.Successor = upBranch + 1;
        if (pc->NumStats != 1) {
            p = Stats(pc);
            while (p->Symbol != upState.Symbol)
                ++p;
            const unsigned cf = p->Freq - 1u;
            const unsigned s0 = pc->SummFreq - pc->NumStats - cf;
            upState.Freq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
        } else {
            upState.Freq = OneState(pc)->Freq;
        }
        // Variant G: a chain that ends at full order turns the cell of its
        // text position into its lowest context.
        uint32_t cell = 0;
        if (variantG_ && chainAtFullOrder_ && (upBranch & ~kTextTag) < cellOf_.size())
            std::swap(cell, cellOf_[upBranch & ~kTextTag]);
        do {
            pc = CreateChild(pc, ps[--n], upState, cell);
            cell = 0;
            if (!pc)
                return nullptr;
        } while (n != 0);
        return pc;
    }

    void UpdateModel()
    {
        const State fs = *foundState_;
        State *p = nullptr;
        Context *pc;
        if (fs.Freq < kMaxFreq / 4 && (pc = Ctx(minContext_->Suffix)) != nullptr) {
            if (variantG_ && !orderFall_ && (p = FindState(pc, fs.Symbol))->Successor != fs.Successor) {
                // At full order variant G leaves the parent as it is, unless
                // the parent's state was added in the same step as the found
                // one (both still point at the same text position).
            } else if (pc->NumStats != 1) {
                p = Stats(pc);
                if (p->Symbol != fs.Symbol) {
                    do {
                        ++p;
                    } while (p->Symbol != fs.Symbol);
                    if (p[0].Freq >= p[-1].Freq) {
                        std::swap(p[0], p[-1]);
                        --p;
                    }
                }
                if (p->Freq < (variantG_ ? kParentBumpLimitG : kMaxFreq - 9)) {
                    p->Freq += 2;
                    pc->SummFreq += 2;
                }
            } else {
                p = OneState(pc);
                p->Freq += (p->Freq < 32);
            }
        }
        if (!orderFall_) {
            chainAtFullOrder_ = true;
            Context *c = CreateSuccessors(true, p);
            if (!c) {
                Restart();
                return;
            }
            foundState_->Successor = Off(c);
            minContext_ = maxContext_ = c;
            return;
        }
        WriteText(fs.Symbol);
        uint32_t successor = pText_;
        chainAtFullOrder_ = fs.Successor && orderFall_ == 1;
        if (variantG_) {
            // Variant G pays a cell for every step that stays below full
            // order.
            if (!chainAtFullOrder_) {
                const uint32_t cell = AllocContext();
                if (!cell) {
                    Restart();
                    return;
                }
                SetCell(pText_, cell);
            }
        } else if (pText_ >= unitsStart_) {
            Restart();
            return;
        }
        uint32_t fsSuccessor = fs.Successor;
        // Variant G builds the found state's missing contexts after adding
        // the new symbol to the higher contexts, H before.
        bool buildLate = false;
        if (fsSuccessor) {
            if (IsText(fsSuccessor) && variantG_) {
                buildLate = true;
            } else if (IsText(fsSuccessor)) {
                Context *c = CreateSuccessors(false, p);
                if (!c) {
                    Restart();
                    return;
                }
                fsSuccessor = Off(c);
            }
            if (!--orderFall_) {
                successor = fsSuccessor;
                pText_ -= (maxContext_ != minContext_);
            }
        } else {
            foundState_->Successor = successor;
            fsSuccessor = Off(minContext_);
        }
        State *const parent = p; // the loop below reuses p
        const unsigned ns = minContext_->NumStats;
        const unsigned s0 = minContext_->SummFreq - ns - (fs.Freq - 1u);
        for (pc = maxContext_; pc != minContext_; pc = Ctx(pc->Suffix)) {
            unsigned ns1 = pc->NumStats;
            if (ns1 != 1) {
                if ((ns1 & 1) == 0) {
                    const uint32_t stats = ExpandUnits(pc->Stats, int(ns1 >> 1));
                    if (!stats) {
                        Restart();
                        return;
                    }
                    pc->Stats = stats;
                }
                pc->SummFreq =
                    uint16_t(pc->SummFreq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (pc->SummFreq <= 8 * ns1)));
            } else {
                const uint32_t stats = AllocUnits(1);
                if (!stats) {
                    Restart();
                    return;
                }
                p = St(stats);
                *p = *OneState(pc);
                pc->Stats = stats;
                if (p->Freq < kMaxFreq / 4 - 1)
                    p->Freq = uint8_t(p->Freq + p->Freq);
                else
                    p->Freq = kMaxFreq - 4;
                pc->SummFreq = uint16_t(p->Freq + initEsc_ + (ns > 3));
            }
            unsigned cf = 2 * fs.Freq * (pc->SummFreq + 6u);
            const unsigned sf = s0 + pc->SummFreq;
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                pc->SummFreq += 3;
            } else {
                cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
                pc->SummFreq = uint16_t(pc->SummFreq + cf);
            }
            p = Stats(pc) + ns1;
            p->Successor = successor;
            p->Symbol = fs.Symbol;
            p->Freq = uint8_t(cf);
            pc->NumStats = uint16_t(++ns1);
        }
        if (buildLate) {
            Context *c = CreateSuccessors(false, parent);
            if (!c) {
                Restart();
                return;
            }
            fsSuccessor = Off(c);
            if (!orderFall_) // the new states were meant to lead to it
                for (pc = maxContext_; pc != minContext_; pc = Ctx(pc->Suffix))
                    Stats(pc)[pc->NumStats - 1].Successor = fsSuccessor;
        }
        maxContext_ = minContext_ = Ctx(fsSuccessor);
    }

    void Restart()
    {
        RestartModel();
        escCount_ = 0;
    }

    void NextContext()
    {
        if (!orderFall_ && foundState_->Successor && !IsText(foundState_->Successor)) {
            minContext_ = maxContext_ = Ctx(foundState_->Successor);
        } else {
            UpdateModel();
            if (escCount_ == 0)
                ClearMask();
        }
    }

    void Rescale()
    {
        Context *mc = minContext_;
        State *stats = Stats(mc);
        State *p = foundState_;
        for (; p != stats; --p)
            std::swap(p[0], p[-1]);
        const int oldNS = mc->NumStats;
        int i = oldNS - 1;
        stats->Freq += 4;
        mc->SummFreq += 4;
        int escFreq = mc->SummFreq - p->Freq;
        const int adder = (orderFall_ != 0);
        p->Freq = uint8_t((p->Freq + adder) >> 1);
        mc->SummFreq = p->Freq;
        do {
            escFreq -= (++p)->Freq;
            p->Freq = uint8_t((p->Freq + adder) >> 1);
            mc->SummFreq = uint16_t(mc->SummFreq + p->Freq);
            if (p[0].Freq > p[-1].Freq) {
                State *p1 = p;
                const State tmp = *p1;
                do {
                    p1[0] = p1[-1];
                } while (--p1 != stats && tmp.Freq > p1[-1].Freq);
                *p1 = tmp;
            }
        } while (--i);
        if (p->Freq == 0) {
            do {
                ++i;
            } while ((--p)->Freq == 0);
            escFreq += i;
            mc->NumStats = uint16_t(mc->NumStats - i);
            if (mc->NumStats == 1) {
                State tmp = *stats;
                do {
                    tmp.Freq = uint8_t(tmp.Freq - (tmp.Freq >> 1));
                    escFreq >>= 1;
                } while (escFreq > 1);
                InsertNode(mc->Stats, units2Indx_[((oldNS + 1) >> 1) - 1]);
                *(foundState_ = OneState(mc)) = tmp;
                return;
            }
        }
        escFreq -= (escFreq >> 1);
        mc->SummFreq = uint16_t(mc->SummFreq + escFreq);
        const int n0 = (oldNS + 1) >> 1, n1 = (mc->NumStats + 1) >> 1;
        if (n0 != n1)
            mc->Stats = ShrinkUnits(mc->Stats, n0, n1);
        foundState_ = Stats(mc);
    }

    uint16_t &BinSumm()
    {
        State *rs = OneState(minContext_);
        hiBitsFlag_ = hb2Flag_[foundState_->Symbol];
        if (variantG_)
            return binSumm_[rs->Freq - 1][prevSuccess_ + ns2BSIndx_[Ctx(minContext_->Suffix)->NumStats - 1]];
        return binSumm_[rs->Freq - 1][prevSuccess_ + ns2BSIndx_[Ctx(minContext_->Suffix)->NumStats - 1] + hiBitsFlag_ +
                                      2 * hb2Flag_[rs->Symbol] + ((runLength_ >> 26) & 0x20)];
    }

    void BinFound(uint16_t &bs)
    {
        State *rs = OneState(minContext_);
        foundState_ = rs;
        rs->Freq += (rs->Freq < 128);
        sub_.LowCount = 0;
        sub_.HighCount = bs;
        bs = uint16_t(bs + kInterval - GetMean(bs));
        prevSuccess_ = 1;
        ++runLength_;
    }

    void BinEscape(uint16_t &bs)
    {
        State *rs = OneState(minContext_);
        sub_.LowCount = bs;
        bs = uint16_t(bs - GetMean(bs));
        sub_.HighCount = kBinScale;
        initEsc_ = kExpEscape[bs >> 10];
        numMasked_ = 1;
        charMask_[rs->Symbol] = escCount_;
        prevSuccess_ = 0;
        foundState_ = nullptr;
    }

    void Update1(State *p)
    {
        (foundState_ = p)->Freq += 4;
        minContext_->SummFreq += 4;
        if (p[0].Freq > p[-1].Freq) {
            std::swap(p[0], p[-1]);
            foundState_ = --p;
            if (p->Freq > kMaxFreq)
                Rescale();
        }
    }

    void Update2(State *p)
    {
        (foundState_ = p)->Freq += 4;
        minContext_->SummFreq += 4;
        if (p->Freq > kMaxFreq)
            Rescale();
        ++escCount_;
        runLength_ = initRL_;
    }

    void FirstFound(State *p)
    {
        prevSuccess_ = (2 * (sub_.HighCount = p->Freq) > sub_.scale);
        runLength_ += prevSuccess_;
        (foundState_ = p)->Freq += 4;
        minContext_->SummFreq += 4;
        if (p->Freq > kMaxFreq)
            Rescale();
        sub_.LowCount = 0;
    }

    void Symbol1Escape(State *p, uint32_t loCnt)
    {
        hiBitsFlag_ = hb2Flag_[foundState_->Symbol];
        sub_.LowCount = loCnt;
        charMask_[p->Symbol] = escCount_;
        int i = (numMasked_ = minContext_->NumStats) - 1;
        foundState_ = nullptr;
        do {
            charMask_[(--p)->Symbol] = escCount_;
        } while (--i);
        sub_.HighCount = sub_.scale;
    }

    // Variant G's escape row for `diff` unmasked symbols: rows of width 1, 2,
    // 4 and then 8.
    static int SeeRowG(int diff)
    {
        const int i = diff - 1;
        return i < 4 ? i : i < 12 ? 4 + (i - 4) / 2 : i < 44 ? 8 + (i - 12) / 4 : 16 + (i - 44) / 8;
    }

    See2Context *MakeEscFreq2(int diff)
    {
        Context *mc = minContext_;
        if (mc->NumStats != 256) {
            See2Context *see = see2Cont_[variantG_ ? SeeRowG(diff) : ns2Indx_[diff - 1]] +
                               (diff < Ctx(mc->Suffix)->NumStats - mc->NumStats) +
                               2 * (mc->SummFreq < 11 * mc->NumStats) + 4 * (numMasked_ > diff) + hiBitsFlag_;
            sub_.scale = see->Mean(variantG_);
            return see;
        }
        sub_.scale = 1;
        return &dummySee_;
    }

    void EncodeBinSymbol(int symbol)
    {
        uint16_t &bs = BinSumm();
        if (OneState(minContext_)->Symbol == symbol)
            BinFound(bs);
        else
            BinEscape(bs);
    }

    void EncodeSymbol1(int symbol)
    {
        sub_.scale = minContext_->SummFreq;
        State *p = Stats(minContext_);
        if (p->Symbol == symbol) {
            FirstFound(p);
            return;
        }
        prevSuccess_ = 0;
        uint32_t loCnt = p->Freq;
        int i = minContext_->NumStats - 1;
        while ((++p)->Symbol != symbol) {
            loCnt += p->Freq;
            if (--i == 0) {
                Symbol1Escape(p, loCnt);
                return;
            }
        }
        sub_.HighCount = (sub_.LowCount = loCnt) + p->Freq;
        Update1(p);
    }

    void EncodeSymbol2(int symbol)
    {
        int i = minContext_->NumStats - numMasked_;
        See2Context *see = MakeEscFreq2(i);
        State *p = Stats(minContext_) - 1;
        uint32_t hiCnt = 0;
        do {
            do {
                ++p;
            } while (charMask_[p->Symbol] == escCount_);
            hiCnt += p->Freq;
            if (p->Symbol == symbol) {
                sub_.LowCount = (sub_.HighCount = hiCnt) - p->Freq;
                if (--i) {
                    State *p1 = p;
                    do {
                        do {
                            ++p1;
                        } while (charMask_[p1->Symbol] == escCount_);
                        hiCnt += p1->Freq;
                    } while (--i);
                }
                sub_.scale += hiCnt;
                see->Update();
                Update2(p);
                return;
            }
            charMask_[p->Symbol] = escCount_;
        } while (--i);
        sub_.HighCount = (sub_.scale += (sub_.LowCount = hiCnt));
        see->Summ = uint16_t(see->Summ + sub_.scale);
        numMasked_ = minContext_->NumStats;
    }

    void DecodeBinSymbol()
    {
        uint16_t &bs = BinSumm();
        if (CurrentShiftCount(kTotBits) < bs)
            BinFound(bs);
        else
            BinEscape(bs);
    }

    void DecodeSymbol1()
    {
        sub_.scale = minContext_->SummFreq;
        State *p = Stats(minContext_);
        const uint32_t count = CurrentCount();
        uint32_t hiCnt = p->Freq;
        if (count < hiCnt) {
            FirstFound(p);
            return;
        }
        prevSuccess_ = 0;
        int i = minContext_->NumStats - 1;
        while ((hiCnt += (++p)->Freq) <= count)
            if (--i == 0) {
                Symbol1Escape(p, hiCnt);
                return;
            }
        sub_.LowCount = (sub_.HighCount = hiCnt) - p->Freq;
        Update1(p);
    }

    void DecodeSymbol2()
    {
        int i = minContext_->NumStats - numMasked_;
        See2Context *see = MakeEscFreq2(i);
        State *ps[256];
        int n = 0;
        State *p = Stats(minContext_) - 1;
        uint32_t hiCnt = 0;
        do {
            do {
                ++p;
            } while (charMask_[p->Symbol] == escCount_);
            hiCnt += p->Freq;
            ps[n++] = p;
        } while (--i);
        sub_.scale += hiCnt;
        const uint32_t count = CurrentCount();
        if (count < hiCnt) {
            int k = 0;
            p = ps[0];
            hiCnt = 0;
            while ((hiCnt += p->Freq) <= count)
                p = ps[++k];
            sub_.LowCount = (sub_.HighCount = hiCnt) - p->Freq;
            see->Update();
            Update2(p);
        } else {
            sub_.LowCount = hiCnt;
            sub_.HighCount = sub_.scale;
            for (int k = 0; k < n; ++k)
                charMask_[ps[k]->Symbol] = escCount_;
            see->Summ = uint16_t(see->Summ + sub_.scale);
            numMasked_ = minContext_->NumStats;
        }
    }

    // ---- range coder -------------------------------------------------------
    void EncodeRange()
    {
        range_ /= sub_.scale;
        if (range_ == 0)
            throw std::runtime_error("range coder underflow");
        low_ += sub_.LowCount * range_;
        range_ *= sub_.HighCount - sub_.LowCount;
    }

    void EncodeShiftRange(int shift)
    {
        range_ >>= shift;
        low_ += sub_.LowCount * range_;
        range_ *= sub_.HighCount - sub_.LowCount;
    }

    void EncoderNormalize()
    {
        while ((low_ ^ (low_ + range_)) < kTop || (range_ < kBot && ((range_ = (0u - low_) & (kBot - 1)), true))) {
            // A range of 0 would never leave this loop; a sound model cannot
            // produce one, so it means a fault rather than data.
            if (range_ == 0)
                throw std::runtime_error("range coder underflow");
            out_->push_back(uint8_t(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    uint32_t NextByte()
    {
        if (inPos_ < inSize_)
            return in_[inPos_++];
        ++overrun_;
        return 0;
    }

    uint32_t CurrentCount()
    {
        range_ /= sub_.scale;
        if (range_ == 0)
            throw DamagedInput();
        return (code_ - low_) / range_;
    }

    uint32_t CurrentShiftCount(int shift)
    {
        range_ >>= shift;
        return (code_ - low_) / range_;
    }

    void RemoveSubrange()
    {
        low_ += range_ * sub_.LowCount;
        range_ *= sub_.HighCount - sub_.LowCount;
    }

    void DecoderNormalize()
    {
        while ((low_ ^ (low_ + range_)) < kTop || (range_ < kBot && ((range_ = (0u - low_) & (kBot - 1)), true))) {
            // A range of 0 can only come from damage and would never leave
            // this loop.
            if (range_ == 0)
                throw DamagedInput();
            code_ = (code_ << 8) | NextByte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    // arena
    Arena arena_;
    uint8_t *base_ = nullptr;
    uint32_t size_ = 0;
    uint32_t heapStart_ = 0, loUnit_ = 0, hiUnit_ = 0, unitsStart_ = 0, pText_ = 0;
    int glueCount_ = 0;
    uint32_t freeList_[kNumIndexes] = {};
    uint8_t indx2Units_[kNumIndexes] = {};
    uint8_t units2Indx_[128] = {};

    // model
    Context *minContext_ = nullptr, *maxContext_ = nullptr;
    State *foundState_ = nullptr;
    int numMasked_ = 0, initEsc_ = 0, orderFall_ = 0, runLength_ = 0, initRL_ = 0, maxOrder_ = 0;
    uint8_t charMask_[256] = {};
    uint8_t escCount_ = 0, prevSuccess_ = 0, hiBitsFlag_ = 0;
    uint8_t ns2BSIndx_[256] = {}, ns2Indx_[256] = {}, hb2Flag_[256] = {};
    uint16_t binSumm_[128][64] = {};
    See2Context see2Cont_[kSeeRowsG][16] = {};
    const bool variantG_;
    // Variant G's text, the cell each text position holds, whether the
    // reserve has been handed out, and whether the current update's chain
    // ends at full order.
    std::vector<uint8_t> text_;
    size_t cellsUsed_ = 0; // cells below this index may be set
    std::vector<uint32_t> cellOf_;
    bool reserveHandedOut_ = false, chainAtFullOrder_ = false;
    See2Context dummySee_ = {};

    // coder
    SubRange sub_ = {};
    uint32_t low_ = 0, code_ = 0, range_ = 0;
    std::vector<uint8_t> *out_ = nullptr;
    const uint8_t *in_ = nullptr;
    size_t inSize_ = 0, inPos_ = 0, overrun_ = 0;
};

bool ValidParameters(int variant, int order, int memoryMB)
{
    return (variant == kVariantG || variant == kVariantH) && order >= 2 && order <= 16 && memoryMB >= 1 &&
           memoryMB <= 256;
}

} // namespace

void EncodeChunk(const uint8_t *data, size_t size, int variant, int order, int memoryMB, std::vector<uint8_t> &out)
{
    if (!ValidParameters(variant, order, memoryMB))
        throw std::invalid_argument("model variant, order or memory out of range");
    auto model = std::make_unique<Model>(order, memoryMB, variant);
    model->EncodeAll(data, size, out);
}

bool DecodeChunk(const uint8_t *body, size_t size, int variant, int order, int memoryMB, std::vector<uint8_t> &out,
                 size_t limit)
{
    if (!ValidParameters(variant, order, memoryMB))
        return false;
    auto model = std::make_unique<Model>(order, memoryMB, variant);
    try {
        return model->DecodeAll(body, size, out, limit);
    } catch (const DamagedInput &) {
        return false;
    }
}

} // namespace smulo::ppmd
