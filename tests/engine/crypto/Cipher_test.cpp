/*
 * Checks the hashes, the string formats and the Rijndael cipher against published known answers
 * and against each other. Hex and Unhex carry bytes to and from text through the registered string
 * formats. RandomBytes gives the same input on every run for a given seed. The AES tests use the
 * BothAesPaths fixture, so the table code and the instruction code meet the same vectors. SetUp
 * and TearDown change a process-wide switch, so CipherTest cases that flip it by hand must set it
 * back to true before they end.
 */
#include "engine/crypto/NSFSCipher1.h"
#include "engine/crypto/NSFSHash.h"
#include "engine/crypto/NSFSPassword.h"
#include "engine/crypto/NSFSRng.h"
#include "engine/crypto/NTblCipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace smulo {
namespace {

std::string Hex(const std::string &bytes)
{
    // Lowercase fmtHEXL output matches the lowercase expected digests directly, and fmtHEX parsing
    // in Unhex accepts the lowercase vectors passed to it.
    return StringFormat(fmtHEXL).ToStr(bytes.data(), bytes.size());
}
std::string Unhex(const std::string &text)
{
    return StringFormat(fmtHEX).StrTo(text);
}

std::string RandomBytes(size_t n, unsigned seed)
{
    // A fixed seed makes the data the same on every run; the cast keeps only the low 8 bits of
    // each 32-bit output.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

// Runs a test body once with the round tables and, when the processor has
// them, once with the AES instructions; restores the default afterwards.
class BothAesPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Skipping before UseInstructions means a processor without AES support is never switched
        // to the instruction path.
        if (GetParam() && !TCipher_Rijndael::InstructionsAvailable())
            GTEST_SKIP() << "this processor has no AES instructions";
        TCipher_Rijndael::UseInstructions(GetParam());
    }
    void TearDown() override { TCipher_Rijndael::UseInstructions(true); }
};

TEST(HashTest, RipeMD256KnownAnswers)
{
    struct Case {
        std::string message, digest;
    };
    const Case cases[] = {
        {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
        {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
        {"abcdefghijklmnopqrstuvwxyz", "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
        {std::string(80, '\0').replace(
             0, 80, "12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
         "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
    };
    // Each case uses a fresh hash object, so no state from an earlier message can leak into a
    // digest.
    for (const Case &c : cases) {
        THash_RipeMD256 hash;
        EXPECT_EQ(Hex(hash.CalcBuffer(c.message.data(), c.message.size())), c.digest) << c.message;
    }
    // A million "a", added in uneven pieces so that blocks straddle calls.
    THash_RipeMD256 hash;
    // With 997-byte pieces, the million bytes take 1003 calls: 1002 full pieces and a last piece
    // of 9 bytes, since 997 times 1003 is 999,991. Neither size is a multiple of the 64-byte
    // block.
    const std::string piece(997, 'a');
    size_t left = 1000000;
    while (left > 0) {
        const size_t n = std::min(left, piece.size());
        hash.AddBytes(piece.data(), n);
        left -= n;
    }
    // FinishDigest has to come before DigestString; CalcBuffer above does both steps in one call.
    hash.FinishDigest();
    EXPECT_EQ(Hex(hash.DigestString()), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
    EXPECT_EQ(THash_RipeMD256::Class().DigestSize, 32);
}

TEST(HashTest, Md4KnownAnswers)
{
    THash_MD4 hash;
    EXPECT_EQ(Hex(hash.CalcBuffer("", 0)), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(Hex(hash.CalcBuffer("abc", 3)), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(Hex(hash.CalcBuffer("message digest", 14)), "d9130a8164549fe818874806e1c7014b");
}

TEST(HashTest, Crc32AndCheckTexts)
{
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(THash_CRC32::Calc("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(BufferCheckText("123456789", 9), "Jjn0yw==");
    EXPECT_EQ(BufferCheckText("abc", 3), "wkEkNQ==");
    EXPECT_EQ(BufferCheckText("", 0), "AAAAAA==");
    EXPECT_EQ(DigestAsText(THash_CRC32::Class(), "abc", 3, fmtHEX), "C2412435");
    EXPECT_EQ(THash_CRC32::Class().DigestSize, 4);
    // Digesting in pieces gives the same result as in one call.
    const std::string data = RandomBytes(1000, 1);
    THash_CRC32 hash;
    // Splitting at 333 puts the seam in the middle of the data, not on a word boundary.
    hash.AddBytes(data.data(), 333);
    hash.AddBytes(data.data() + 333, 667);
    hash.FinishDigest();
    EXPECT_EQ(hash.DigestString(), THash_CRC32().CalcBuffer(data.data(), data.size()));
    // Calc and CalcByteByByte must agree for each length listed, from zero up to a long tail,
    // including lengths just either side of 8 and 64.
    for (size_t n : {0, 1, 7, 8, 9, 63, 1000})
        EXPECT_EQ(THash_CRC32::Calc(data.data(), n), THash_CRC32::CalcByteByByte(data.data(), n)) << n;
}

TEST(StringFormatTest, RegisteredFormatsRoundTrip)
{
    const std::string data = RandomBytes(100, 2);
    for (int id : {fmtCOPY, fmtHEX, fmtHEXL, fmtMIME64, fmtUU, fmtXX, -1})
        for (size_t n : {0, 1, 2, 3, 4, 5, 99, 100}) {
            const TStringFormat &f = StringFormat(id);
            EXPECT_EQ(f.StrTo(f.ToStr(data.data(), n)), data.substr(0, n)) << id << " " << n;
        }
    EXPECT_EQ(StringFormat(-1).Format(), fmtMIME64);
    EXPECT_STREQ(StringFormat(-1).Name(), "MIME Base 64");
    EXPECT_EQ(StringFormat(fmtMIME64).ToStr("any carnal pleas", 16), "YW55IGNhcm5hbCBwbGVhcw==");
    EXPECT_EQ(StringFormat(fmtHEX).ToStr("\x01\xAB", 2), "01AB");
    EXPECT_EQ(StringFormat(fmtHEXL).ToStr("\x01\xAB", 2), "01ab");
    // An unknown id, a character outside the alphabet and an odd-length hex text each raise
    // EStringFormat instead of returning partial data.
    EXPECT_THROW(StringFormat(12345), EStringFormat);
    EXPECT_THROW(StringFormat(fmtMIME64).StrTo("a*=="), EStringFormat);
    EXPECT_THROW(StringFormat(fmtHEX).StrTo("ABC"), EStringFormat);
}

// The lambda names the instances, so a failing case shows which path it ran on.
INSTANTIATE_TEST_SUITE_P(Paths, BothAesPaths, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Instructions" : "Tables"; });

TEST_P(BothAesPaths, AesKnownAnswers)
{
    // The example vectors of the AES standard (appendix C) for all key sizes.
    const std::string plain = Unhex("00112233445566778899AABBCCDDEEFF");
    struct Case {
        std::string key, cipher;
        int rounds;
    };
    // Keys of 16, 24 and 32 bytes must select 10, 12 and 14 rounds.
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    for (const Case &c : cases) {
        const std::string key = Unhex(c.key);
        TCipher_Rijndael cipher;
        cipher.Init(key.data(), int(key.size()));
        EXPECT_EQ(cipher.Rounds(), c.rounds);
        // This shows that the fixture's setting reaches each object created after SetUp.
        EXPECT_EQ(cipher.UsesInstructions(), GetParam());
        std::string block = plain;
        cipher.EncipherBlock(reinterpret_cast<uint8_t *>(block.data()));
        EXPECT_EQ(Hex(block), c.cipher);
        // Deciphering on the same keyed object has to give back the plaintext in place.
        cipher.DecipherBlock(reinterpret_cast<uint8_t *>(block.data()));
        EXPECT_EQ(block, plain);
    }
    // Appendix B: the classic 128-bit example.
    const std::string key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
    TCipher_Rijndael cipher;
    cipher.Init(key.data(), 16);
    std::string block = Unhex("3243f6a8885a308d313198a2e0370734");
    cipher.EncipherBlock(reinterpret_cast<uint8_t *>(block.data()));
    EXPECT_EQ(Hex(block), "3925841d02dc09fbdc118597196a0b32");
}

TEST_P(BothAesPaths, TextKeyGivesDigestKeyAndEnciphersVector)
{
    // Independent construction: key = RIPEMD-256(text), vector = E(FF..FF).
    const std::string text = "geheim";
    // The key built from text is the 32-byte digest, which is why byText reports 14 rounds.
    const std::string digest = THash_RipeMD256().CalcBuffer(text.data(), text.size());
    TCipher_Rijndael byBytes;
    byBytes.Init(digest.data(), 32);
    std::string vector(16, '\xFF');
    byBytes.EncipherBlock(reinterpret_cast<uint8_t *>(vector.data()));

    TCipher_Rijndael byText(text);
    EXPECT_EQ(byText.Rounds(), 14);
    EXPECT_TRUE(byText.StateFlag(TCipher::flKeySet));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(byText.Vector()), 16), vector);
    // Before any data is ciphered, the feedback is the same as the vector.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(byText.Feedback()), 16), vector);
    // The digest kept in the hash object no longer holds the key.
    EXPECT_NE(byText.Hash().DigestString(), digest);

    // Five bytes are the plaintext xor the first five bytes of E(vector).
    std::string ev = vector;
    // For a buffer shorter than one block, only the tail step runs, which XORs with E(feedback).
    // Here the feedback still equals the vector, so that value is E(vector).
    byBytes.EncipherBlock(reinterpret_cast<uint8_t *>(ev.data()));
    std::string five = "abcde";
    byText.EncipherBuffer(five.data(), five.data(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(uint8_t(five[i]), uint8_t("abcde"[i] ^ ev[i]));
}

TEST_P(BothAesPaths, ChainMatchesItsDefinition)
{
    // Recompute the feedback chain by hand from single-block operations.
    const std::string plain = RandomBytes(16 * 4 + 7, 3);
    TCipher_Rijndael reference("sleutel");
    uint8_t f[16];
    std::memcpy(f, reference.Vector(), 16);
    std::string expected = plain;
    size_t i = 0;
    // The condition i + 16 <= size stops after byte 64, which leaves i at the start of the 7-byte
    // tail.
    for (; i + 16 <= plain.size(); i += 16) {
        uint8_t b[16];
        for (int k = 0; k < 16; ++k)
            b[k] = uint8_t(plain[i + k]) ^ f[k];
        reference.EncipherBlock(b);
        for (int k = 0; k < 16; ++k) {
            expected[i + k] = char(b[k]);
            // The feedback is XORed with each ciphertext block, not replaced by it, so it depends
            // on every earlier block.
            f[k] ^= b[k];
        }
    }
    uint8_t b[16];
    std::memcpy(b, f, 16);
    // The tail enciphers the current feedback and XORs the plaintext with it, so no padding is
    // added and the output length equals the input length.
    reference.EncipherBlock(b);
    for (size_t k = 0; i + k < plain.size(); ++k)
        expected[i + k] = char(uint8_t(plain[i + k]) ^ b[k]);

    std::string actual = plain;
    EncipherWithKeyText("sleutel", actual.data(), actual.size());
    EXPECT_EQ(Hex(actual), Hex(expected));
}

TEST_P(BothAesPaths, BuffersComeBackUnchanged)
{
    for (size_t n : {0, 1, 5, 15, 16, 17, 16 * 8, 16 * 8 + 5, 4064, 4096}) {
        const std::string plain = RandomBytes(n, unsigned(n));
        std::string data = plain;
        EncipherWithKeyText("wachtwoord", data.data(), data.size());
        // An empty buffer stays empty, so only non-empty inputs are expected to change.
        if (n >= 1) {
            EXPECT_NE(data, plain) << n;
        }
        DecipherWithKeyText("wachtwoord", data.data(), data.size());
        EXPECT_EQ(data, plain) << n;
    }
    // Separate source and destination.
    const std::string plain = RandomBytes(100, 9);
    std::string coded(100, '\0'), back(100, '\0');
    // Each direction uses a new object, because one object carries its chain on from call to call.
    TCipher_Rijndael(std::string("k")).EncipherBuffer(plain.data(), coded.data(), 100);
    TCipher_Rijndael(std::string("k")).DecipherBuffer(coded.data(), back.data(), 100);
    EXPECT_EQ(back, plain);
}

TEST(CipherTest, BothPathsGiveIdenticalBytes)
{
    if (!TCipher_Rijndael::InstructionsAvailable())
        GTEST_SKIP() << "this processor has no AES instructions";
    for (size_t n : {5, 32, 4064, 4096 + 3}) {
        const std::string plain = RandomBytes(n, unsigned(n) + 7);
        std::string a = plain, b = plain;
        // Each path enciphers its own copy with the same key. Deciphering b with the tables
        // afterwards shows the two paths also agree in the opposite direction.
        TCipher_Rijndael::UseInstructions(false);
        // The key text has a NUL inside it, and the full five bytes must count.
        EncipherWithKeyText(std::string("key\0x", 5), a.data(), n);
        TCipher_Rijndael::UseInstructions(true);
        EncipherWithKeyText(std::string("key\0x", 5), b.data(), n);
        EXPECT_EQ(a, b);
        TCipher_Rijndael::UseInstructions(false);
        DecipherWithKeyText(std::string("key\0x", 5), b.data(), n);
        EXPECT_EQ(b, plain);
    }
    TCipher_Rijndael::UseInstructions(true);
}

TEST(CipherTest, ChainPropertiesAndContinuation)
{
    const std::string plain = RandomBytes(64, 4);
    std::string other = plain;
    // Byte 40 lies in the third block (bytes 32 to 47). The first two blocks stay equal, and the
    // fourth changes as well because the feedback carries the difference forward.
    other[40] ^= 1; // change in the third block
    std::string a = plain, b = other;
    EncipherWithKeyText("k", a.data(), a.size());
    EncipherWithKeyText("k", b.data(), b.size());
    EXPECT_EQ(a.substr(0, 32), b.substr(0, 32));
    EXPECT_NE(a.substr(32, 16), b.substr(32, 16));
    EXPECT_NE(a.substr(48), b.substr(48));

    // Two calls continue one chain; RestartChain starts again.
    TCipher_Rijndael cipher("k");
    std::string c = plain;
    cipher.EncipherBuffer(c.data(), c.data(), 32);
    // The second call picks up the feedback the first call left, so two 32-byte calls equal one
    // 64-byte call.
    cipher.EncipherBuffer(c.data() + 32, c.data() + 32, 32);
    EXPECT_EQ(c, a);
    // RestartChain sets the feedback back to the vector.
    cipher.RestartChain();
    std::string d = plain;
    cipher.EncipherBuffer(d.data(), d.data(), 64);
    EXPECT_EQ(d, a);

    // The same bytes with the same key text always give the same ciphertext.
    std::string again = plain;
    EncipherWithKeyText("k", again.data(), again.size());
    EXPECT_EQ(again, a);
}

TEST(CipherTest, EveryByteOfTheKeyTextCounts)
{
    const std::string key33 = std::string(32, '\x11') + std::string(1, '\0');
    const std::string plain = RandomBytes(48, 5);
    std::string a = plain, b = plain, c = plain;
    EncipherWithKeyText(key33, a.data(), a.size());
    // A 33-byte key must differ from its 32-byte prefix, so key text longer than the digest size
    // still counts in full.
    EncipherWithKeyText(key33.substr(0, 32), b.data(), b.size());
    EncipherWithKeyText("abc", c.data(), c.size());
    EXPECT_NE(a, b);
    std::string abc0 = plain;
    // "abc" followed by a NUL must differ from "abc": the string length counts, not the C-string
    // end.
    EncipherWithKeyText(std::string("abc\0", 4), abc0.data(), abc0.size());
    EXPECT_NE(abc0, c);
}

TEST(CipherTest, WrongKeyGivesOtherBytesWithoutError)
{
    const std::string plain = "Erwtensoep met rookworst";
    std::string data = plain;
    EncipherWithKeyText("goed", data.data(), data.size());
    EXPECT_NO_THROW(DecipherWithKeyText("fout", data.data(), data.size()));
    EXPECT_NE(data, plain);
}

TEST(CipherTest, CipherWithoutKeyRaisesNotInitialized)
{
    // An empty key text leaves flKeySet clear.
    TCipher_Rijndael cipher{std::string()};
    EXPECT_FALSE(cipher.StateFlag(TCipher::flKeySet));
    char buffer[4] = {1, 2, 3, 4};
    try {
        cipher.EncipherBuffer(buffer, buffer, 4);
        FAIL() << "no exception";
    } catch (const ECipherException &e) {
        EXPECT_EQ(e.ErrorCode(), 3);
        EXPECT_EQ(e.Message(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    }
    EXPECT_THROW(cipher.DecipherBuffer(buffer, buffer, 4), ECipherException);
    // buffer[0] still being 1 afterwards shows that a failed call writes nothing before it throws.
    EXPECT_THROW(EncipherTableBuffer("", buffer, 4), ECipherException);
    EXPECT_EQ(buffer[0], 1);

    // Wipe takes the key away again.
    TCipher_Rijndael keyed("k");
    keyed.Wipe();
    EXPECT_THROW(keyed.EncipherBuffer(buffer, buffer, 4), ECipherException);
    // After Wipe the vector goes back to all 0xFF bytes.
    EXPECT_EQ(keyed.Vector()[0], 0xFF);
}

TEST(RandomTest, KeyBytesAreFreshEveryTime)
{
    uint8_t a[32] = {}, b[32] = {};
    RandomKeyBytes(a, sizeof a);
    RandomKeyBytes(b, sizeof b);
    // Two draws must differ.
    EXPECT_NE(std::memcmp(a, b, 32), 0);
    int zeros = 0;
    for (uint8_t x : a)
        zeros += x == 0;
    // Fewer than 8 zero bytes out of 32 is a loose check against output that is all or mostly
    // zero.
    EXPECT_LT(zeros, 8);
}

} // namespace
} // namespace smulo
