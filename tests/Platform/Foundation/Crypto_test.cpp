#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Platform/Foundation/Crypto.h"

using namespace lf;
using namespace lf::Crypto;

namespace {

Bytes hex(const char* text) {
    auto b = hexDecode(text);
    EXPECT_TRUE(b) << text;
    return b.value_or(Bytes{});
}

Bytes repeat(std::uint8_t byte, std::size_t n) {
    return Bytes(n, byte);
}

// The P-256 key of RFC 6979 appendix A.2.5.
const char* const kRfcScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const char* const kRfcPublic =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

const char* const kRfcSec1Pem = R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIMmvqdhFunUWa1whV2ex1pNOUMPbNuibEnuKYisSD2choAoGCCqGSM49
AwEHoUQDQgAEYP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Z5A/4QCLi8
maQa6elWKLxk8vGyDC1+n1F3o8KU1EYimQ==
-----END EC PRIVATE KEY-----
)";
const char* const kRfcPkcs8Pem = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgya+p2EW6dRZrXCFX
Z7HWk05Qw9s26JsSe4piKxIPZyGhRANCAARg/tS6JVqdMclh63TGNW1owEm4kjth
+mzmaWIuYPKftnkD/hAIuLyZpBrp6VYovGTy8bIMLX6fUXejwpTURiKZ
-----END PRIVATE KEY-----
)";
const char* const kRfcPublicPem = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEYP7UuiVanTHJYet0xjVtaMBJuJI7
Yfps5mliLmDyn7Z5A/4QCLi8maQa6elWKLxk8vGyDC1+n1F3o8KU1EYimQ==
-----END PUBLIC KEY-----
)";
const char* const kEncryptedPem = R"(-----BEGIN ENCRYPTED PRIVATE KEY-----
MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAh5O+oDwoGQPgICCAAw
DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEHQEXklLKPhuKblxXNU+Y/YEgZB7
UFFj3csFpFA+bGHufn3DNRe+33mUy+dYgR/39eaYSmKWAmlvkjxyJ6nqZoCUH+0I
tob3rzlPfs/95axSjkN/BavLkh/F0pgZpZ9ZB8v1vnX6jJlY8PwSPhVAqktFAU1u
on6iV0fzAzALHbYT6pL4uHIGsE5ETAULQKGe7Ey0qxKteB6LfVzhtGX9istrdNs=
-----END ENCRYPTED PRIVATE KEY-----
)";
const char* const kP384Pem = R"(-----BEGIN PRIVATE KEY-----
MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDCN/N39oV/k7ypb04pl
oYKGo0eDronGXupK5B+VVtDAwzL2s/1V7vM8JLZYHJvEAZOhZANiAATPL2YQKBQK
EqJrktxaQOe1MKoImM0PeXQBIVXwSmeBKRDWRW4PYk6xPdDTsxvYYo5BupVya7pv
wWFUBxXtsqfs7BTPj6x77hNQBW/6AFjg9B2XKlYn2M9u2tk6mhtD58A=
-----END PRIVATE KEY-----
)";

// The DER body of a PEM block.
Bytes pemBody(std::string pem) {
    std::string b64;
    std::size_t start = pem.find('\n') + 1;
    const std::size_t end = pem.find("-----END");
    for (char c : pem.substr(start, end - start))
        if (c != '\n') b64 += c;
    return base64Decode(b64).value_or(Bytes{});
}

}  // namespace

TEST(Crypto, Sha256Fips180Vectors) {
    EXPECT_EQ(hexEncode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexEncode(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexEncode(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hexEncode(sha256(std::string(1'000'000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Crypto, HmacRfc4231Vectors) {
    const std::string largeKeyText =
        "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
        "hashed before being used by the HMAC algorithm.";
    struct Case {
        Bytes key;
        Bytes data;
        const char* sha256;
        const char* sha512;
    };
    const Case cases[] = {
        {repeat(0x0b, 20), Bytes{'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'},
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f"
         "1"
         "702e696c203a126854"},
        {Bytes{'J', 'e', 'f', 'e'}, hex("7768617420646f2079612077616e7420666f72206e6f7468696e673f"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6"
         "b"
         "4b636e070a38bce737"},
        {repeat(0xaa, 20), repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee89"
         "4"
         "2674278859e13292fb"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4"
         "f"
         "2de2adebeb10a298dd"},
        {repeat(0xaa, 131),
         hex("54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048"
             "617368204b6579204669727374"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0"
         "a"
         "ec8b915a985d786598"},
        {repeat(0xaa, 131), Bytes(largeKeyText.begin(), largeKeyText.end()),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de04"
         "4"
         "6065c97440fa8c6a58"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(hexEncode(hmacSha256(cases[i].key, cases[i].data)), cases[i].sha256) << "case " << i + 1;
        EXPECT_EQ(hexEncode(hmacSha512(cases[i].key, cases[i].data)), cases[i].sha512) << "case " << i + 1;
    }
    // An empty key is a key, not "no key".
    EXPECT_EQ(hexEncode(hmacSha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(base64Encode(hmacSha256("key", "The quick brown fox jumps over the lazy dog")),
              "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=");
}

TEST(Crypto, Base64AndHexRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        const auto back = base64Decode(encoded);
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    for (const char* bad : {"Zg", "Zm9v\n", "Zm=v", "Z===", "Zm9v!", "Zm9vY", "====", "Zm9v Zm9v"})
        EXPECT_FALSE(base64Decode(bad)) << bad;

    const Bytes awkward = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(awkward), "+/+/");
    EXPECT_EQ(base64UrlEncode(awkward), "-_-_");
    EXPECT_EQ(base64UrlEncode(Bytes{0xfb, 0xff}), "-_8");
    EXPECT_EQ(base64UrlDecode("-_8"), (Bytes{0xfb, 0xff}));
    EXPECT_EQ(base64UrlDecode("-_8="), (Bytes{0xfb, 0xff}));
    EXPECT_FALSE(base64UrlDecode("+/8="));

    EXPECT_EQ(hexEncode(Bytes{0x00, 0x7f, 0xab, 0xff}), "007fabff");
    EXPECT_EQ(hexDecode("007FabFF"), (Bytes{0x00, 0x7f, 0xab, 0xff}));
    EXPECT_FALSE(hexDecode("abc"));
    EXPECT_FALSE(hexDecode("zz"));
}

TEST(Crypto, RandomBytesDiffer) {
    std::set<Bytes> seen;
    for (int i = 0; i < 20; ++i) {
        const auto b = randomBytes(16);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->size(), 16u);
        seen.insert(*b);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(randomBytes(0)->size(), 0u);
}

TEST(Crypto, P256KeysFromRawDerAndPemAgree) {
    const auto raw = P256PrivateKey::fromRaw(hex(kRfcScalar));
    ASSERT_TRUE(raw);
    EXPECT_EQ(hexEncode(raw->rawRepresentation()), kRfcScalar);
    EXPECT_EQ(hexEncode(raw->publicKey().x963Representation()), kRfcPublic);

    for (const char* pem : {kRfcSec1Pem, kRfcPkcs8Pem}) {
        const auto fromPem = P256PrivateKey::fromPEM(pem);
        ASSERT_TRUE(fromPem) << pem;
        EXPECT_EQ(hexEncode(fromPem->rawRepresentation()), kRfcScalar);
        const auto fromDer = P256PrivateKey::fromDER(pemBody(pem));
        ASSERT_TRUE(fromDer) << pem;
        EXPECT_EQ(hexEncode(fromDer->rawRepresentation()), kRfcScalar);
    }

    const auto pub = P256PublicKey::fromPEM(kRfcPublicPem);
    ASSERT_TRUE(pub);
    EXPECT_EQ(hexEncode(pub->x963Representation()), kRfcPublic);
    EXPECT_EQ(pub->pemRepresentation(), kRfcPublicPem);
    EXPECT_EQ(raw->publicKey().derRepresentation(), pemBody(kRfcPublicPem));
    EXPECT_EQ(P256PublicKey::fromDER(pub->derRepresentation())->x963Representation(), pub->x963Representation());
}

TEST(Crypto, P256RefusesWhatIsNotAUsableP256Key) {
    EXPECT_FALSE(P256PrivateKey::fromRaw(Bytes(32, 0)));
    EXPECT_FALSE(P256PrivateKey::fromRaw(Bytes(31, 1)));
    // The group order n itself is out of range, n - 1 is the largest key.
    EXPECT_FALSE(P256PrivateKey::fromRaw(hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551")));
    EXPECT_TRUE(P256PrivateKey::fromRaw(hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550")));
    EXPECT_FALSE(P256PrivateKey::fromPEM(kEncryptedPem));  // and does not ask for a password
    EXPECT_FALSE(P256PrivateKey::fromPEM(kP384Pem));
    EXPECT_FALSE(P256PrivateKey::fromDER(pemBody(kP384Pem)));
    EXPECT_FALSE(P256PrivateKey::fromPEM("not a key"));
    EXPECT_FALSE(P256PrivateKey::fromDER(Bytes{0x30, 0x03, 0x02, 0x01}));
    EXPECT_FALSE(P256PrivateKey::fromPEM(kRfcPublicPem));

    Bytes offCurve = hex(kRfcPublic);
    offCurve.back() ^= 1;
    EXPECT_FALSE(P256PublicKey::fromX963(offCurve));
    EXPECT_FALSE(P256PublicKey::fromX963(Bytes(65, 0)));
    EXPECT_TRUE(P256PublicKey::fromX963(hex(kRfcPublic)));
}

TEST(Crypto, VerifiesRfc6979SignaturesAndRoundTripsItsOwn) {
    const auto key = P256PrivateKey::fromRaw(hex(kRfcScalar));
    ASSERT_TRUE(key);
    const P256PublicKey pub = key->publicKey();
    // RFC 6979 A.2.5, SHA-256, messages "sample" and "test" (r || s).
    const Bytes sample =
        hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
            "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    const Bytes test =
        hex("f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
            "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
    EXPECT_TRUE(pub.verifyRaw(sample, "sample"));
    EXPECT_TRUE(pub.verifyRaw(test, "test"));
    EXPECT_FALSE(pub.verifyRaw(sample, "test"));
    Bytes swapped(sample.begin() + 32, sample.end());
    swapped.insert(swapped.end(), sample.begin(), sample.begin() + 32);
    EXPECT_FALSE(pub.verifyRaw(swapped, "sample"));
    EXPECT_FALSE(pub.verifyRaw(Bytes(sample.begin(), sample.end() - 1), "sample"));

    const std::string message = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJ4In0";
    const auto rawSig = key->signRaw(message);
    ASSERT_TRUE(rawSig);
    EXPECT_EQ(rawSig->size(), 64u);
    EXPECT_TRUE(pub.verifyRaw(*rawSig, message));
    EXPECT_FALSE(pub.verifyRaw(*rawSig, message + "x"));
    const auto derSig = key->signDER(message);
    ASSERT_TRUE(derSig);
    EXPECT_EQ((*derSig)[0], 0x30);
    EXPECT_TRUE(pub.verifyDER(*derSig, message));
    EXPECT_FALSE(pub.verifyDER(*rawSig, message));

    // A fresh key verifies its own signatures and no one else's.
    const auto fresh = P256PrivateKey::generate();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->rawRepresentation().size(), 32u);
    const auto freshSig = fresh->signRaw(message);
    ASSERT_TRUE(freshSig);
    EXPECT_TRUE(fresh->publicKey().verifyRaw(*freshSig, message));
    EXPECT_FALSE(pub.verifyRaw(*freshSig, message));
    EXPECT_TRUE(P256PublicKey::fromPEM(fresh->publicKey().pemRepresentation())->verifyRaw(*freshSig, message));
}
