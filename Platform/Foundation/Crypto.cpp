/*
 * Wraps OpenSSL for SHA-256, HMAC, random bytes and P-256 ECDSA keys, and does its own hex and
 * base64 coding. Keys given as raw bytes are built from a parameter list by keyFromParams, which
 * checks the public point; DER and PEM input is parsed by OpenSSL and then tested for the curve by
 * isP256. Signatures are made and verified in DER, and the raw r || s form is converted on the way
 * out or in. Failures come back as an empty optional, false or an empty result.
 */
#include "Platform/Foundation/Crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>

namespace lf::Crypto {

namespace {

// Bytes in a private scalar, in one coordinate of a point, and in each of r and s.
constexpr std::size_t kScalarSize = 32;
// The prefix byte 0x04 plus two coordinates: 1 + 32 + 32.
constexpr std::size_t kPointSize = 65;
constexpr const char* kCurve = "prime256v1";

// Binds an OpenSSL free function to its pointer type at compile time, so the early returns below
// release whatever was already allocated.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// Takes ownership of the key. Null is allowed, because EVP_PKEY_free ignores it; callers therefore
// wrap first and test afterwards.
std::shared_ptr<evp_pkey_st> wrap(EVP_PKEY* key) {
    return std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free);
}

// Failed parses leave reasons on this thread's OpenSSL error queue; they are not ours to report.
template <typename T>
std::optional<T> fail() {
    ERR_clear_error();
    return std::nullopt;
}

// The group name is asked for only once the key is known to be an EC key. The comparison relies on
// OpenSSL reporting this curve as "prime256v1", even for a key generated under the name "P-256".
bool isP256(const EVP_PKEY* key) {
    if (!key || !EVP_PKEY_is_a(key, "EC")) return false;
    char name[64] = {};
    size_t len = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len)) return false;
    return std::strcmp(name, kCurve) == 0;
}

// Never prompt on the terminal for the password of an encrypted PEM.
int noPassword(char*, int, int, void*) {
    // A negative length makes the PEM read fail, so the caller sees a null key.
    return -1;
}

// The BIO reads the text in place without copying it, so the text must stay alive as long as the
// BIO.
BioPtr memoryBio(std::string_view text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // The data pointer still belongs to the BIO, which is why the bytes are copied into a string
    // before returning.
    const long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string();
}

// Converts a DER signature to the fixed 64-byte form, r first and then s.
std::optional<Bytes> derToRaw(const Bytes& der) {
    const unsigned char* p = der.data();
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig) return fail<Bytes>();
    // Both numbers are borrowed from sig and must not be freed here.
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    Bytes raw(2 * kScalarSize);
    // DER integers carry no fixed width, so each number is padded with leading zeros: an r of 31
    // bytes is written as 00 and then its 31 bytes. A number wider than 32 bytes makes the call
    // return -1, and the conversion fails.
    if (BN_bn2binpad(r, raw.data(), kScalarSize) != static_cast<int>(kScalarSize) ||
        BN_bn2binpad(s, raw.data() + kScalarSize, kScalarSize) != static_cast<int>(kScalarSize))
        return fail<Bytes>();
    return raw;
}

std::optional<Bytes> rawToDer(ByteView raw) {
    // Checked before any read, since the two halves are taken at fixed offsets.
    if (raw.size() != 2 * kScalarSize) return std::nullopt;
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), kScalarSize, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + kScalarSize, kScalarSize, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. On this failure path they are still
    // ours, and BN_free accepts null for whichever wasn't created.
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return fail<Bytes>();
    }
    // The first call only measures. The second writes through p and moves it forward, so p has to
    // be a separate copy of the buffer's address.
    const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0) return fail<Bytes>();
    Bytes der(static_cast<std::size_t>(len));
    unsigned char* p = der.data();
    i2d_ECDSA_SIG(sig.get(), &p);
    return der;
}

// Builds an EC key from a parameter list. The selection says which parts to import: the public key
// alone, or the pair. Returns null on failure and leaves the error queue for the caller to clear
// through fail.
std::shared_ptr<evp_pkey_st> keyFromParams(OSSL_PARAM* params, int selection) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 || EVP_PKEY_fromdata(ctx.get(), &key, selection, params) <= 0)
        return nullptr;
    // Wrapped before the check below, so a rejected key is freed on return.
    auto wrapped = wrap(key);
    // Only accept keys whose public point lies on the curve.
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) <= 0) return nullptr;
    return wrapped;
}

const char base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char base64UrlChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Turns each 3 bytes into 4 characters of 6 bits. A tail of 1 or 2 bytes gives 2 or 3 characters,
// filled up to 4 with "=" only if pad is set. The single byte 0x4D becomes v = 0x4D0000, whose top
// two groups are 19 and 16, so the result is "TQ==", or "TQ" without padding.
std::string base64With(ByteView bytes, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups, so 4 bytes reserve 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const std::uint8_t* p = bytes.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t v = (p[i] << 16) | (rest == 2 ? p[i + 1] << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (pad) out += rest == 2 ? "=" : "==";
    }
    return out;
}

// Reverses base64With. At most two trailing "=" are stripped; one anywhere else isn't in the
// alphabet and fails the lookup.
std::optional<Bytes> unbase64With(std::string_view text, const char* alphabet, bool paddingRequired) {
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    // Text such as "TQ" is refused here when padding is required, but passes when it is optional.
    if (paddingRequired && text.size() % 4 != 0) return std::nullopt;
    // Optional padding must still be complete if present: "TQ=" is refused, "TQ==" accepted.
    if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
    // One leftover character holds only 6 bits, too few for a byte.
    if (body.size() % 4 == 1) return std::nullopt;
    int8_t values[256];
    // Filling every byte with 0xFF makes every int8_t entry -1, the mark for a character outside
    // the alphabet.
    std::memset(values, -1, sizeof values);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    Bytes out;
    out.reserve(body.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : body) {
        const int v = values[static_cast<unsigned char>(ch)];
        if (v < 0) return std::nullopt;
        // Old bits may shift out of the top of acc; only the lowest ones, counted by bits, are
        // still needed. For "TQ" acc becomes 19 * 64 + 16 = 1232 with 12 bits, the byte is 1232 >>
        // 4 = 77 (0x4D), and the last 4 bits are dropped.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

Bytes hmac(const EVP_MD* md, ByteView key, ByteView data) {
    static const std::uint8_t empty = 0;
    // Sized for the largest digest and then cut to the length written: 32 bytes for SHA-256, 64
    // for SHA-512. A MAC is never empty, so an empty result means failure.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    // A null key pointer means "no key" to some OpenSSL paths; an empty key is still a key.
    if (!HMAC(md, key.size() ? key.data() : &empty, static_cast<int>(key.size()), data.size() ? data.data() : &empty,
              data.size(), out.data(), &len))
        return {};
    out.resize(len);
    return out;
}

}  // namespace

Bytes sha256(ByteView data) {
    Bytes out(32);
    unsigned int len = 0;
    // Gives empty input a valid address to pass, since the view's pointer may be null.
    static const std::uint8_t empty = 0;
    EVP_Digest(data.size() ? data.data() : &empty, data.size(), out.data(), &len, EVP_sha256(), nullptr);
    out.resize(len);
    return out;
}

Bytes hmacSha256(ByteView key, ByteView data) {
    return hmac(EVP_sha256(), key, data);
}
Bytes hmacSha512(ByteView key, ByteView data) {
    return hmac(EVP_sha512(), key, data);
}

std::optional<Bytes> randomBytes(std::size_t count) {
    Bytes out(count);
    // A count of 0 skips the generator and gives an empty vector, which is distinct from the empty
    // optional of a failure.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) return fail<Bytes>();
    return out;
}

std::string hexEncode(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += digits[bytes.data()[i] >> 4];
        out += digits[bytes.data()[i] & 15];
    }
    return out;
}

std::optional<Bytes> hexDecode(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    // Value of one hex digit, or -1 for any other character.
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "4f" gives 4 * 16 + 15 = 79.
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string base64Encode(ByteView bytes) {
    return base64With(bytes, base64Chars, true);
}
std::optional<Bytes> base64Decode(std::string_view text) {
    return unbase64With(text, base64Chars, true);
}
std::string base64UrlEncode(ByteView bytes) {
    return base64With(bytes, base64UrlChars, false);
}
std::optional<Bytes> base64UrlDecode(std::string_view text) {
    return unbase64With(text, base64UrlChars, false);
}

// MARK: P256PublicKey

std::optional<P256PublicKey> P256PublicKey::fromX963(ByteView bytes) {
    // The length test comes first, so the prefix byte is read only when it exists. Compressed
    // points start with another prefix and are refused.
    if (bytes.size() != kPointSize || bytes.data()[0] != 0x04) return std::nullopt;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    // The builder keeps pointers to the pushed data rather than copies, so that data must live
    // until OSSL_PARAM_BLD_to_param has run.
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes.data(), bytes.size()))
        return fail<P256PublicKey>();
    ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    auto key = params ? keyFromParams(params.get(), EVP_PKEY_PUBLIC_KEY) : nullptr;
    if (!key) return fail<P256PublicKey>();
    return P256PublicKey(std::move(key));
}

std::optional<P256PublicKey> P256PublicKey::fromDER(ByteView der) {
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    // Owned before the curve test, so a well-formed key of another kind is freed when refused.
    auto wrapped = wrap(key);
    if (!key || !isP256(key)) return fail<P256PublicKey>();
    return P256PublicKey(std::move(wrapped));
}

std::optional<P256PublicKey> P256PublicKey::fromPEM(std::string_view pem) {
    BioPtr bio = memoryBio(pem);
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassword, nullptr) : nullptr;
    auto wrapped = wrap(key);
    if (!key || !isP256(key)) return fail<P256PublicKey>();
    return P256PublicKey(std::move(wrapped));
}

Bytes P256PublicKey::x963Representation() const {
    Bytes out(kPointSize);
    size_t len = 0;
    if (!EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(), &len))
        return {};
    out.resize(len);
    return out;
}

Bytes P256PublicKey::derRepresentation() const {
    // Measures first, then encodes into a buffer of that size; an empty result means the key
    // couldn't be encoded.
    const int len = i2d_PUBKEY(key_.get(), nullptr);
    if (len <= 0) return {};
    Bytes out(static_cast<std::size_t>(len));
    unsigned char* p = out.data();
    i2d_PUBKEY(key_.get(), &p);
    return out;
}

std::string P256PublicKey::pemRepresentation() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_PUBKEY(bio.get(), key_.get())) return {};
    return bioText(bio.get());
}

bool P256PublicKey::verifyDER(ByteView signature, ByteView message) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // OpenSSL hashes the message itself, so callers pass it unhashed. Only a result of 1 counts: a
    // mismatch and a malformed signature, which may return 0 or a negative value, both end as
    // false.
    const bool ok =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    if (!ok) ERR_clear_error();
    return ok;
}

bool P256PublicKey::verifyRaw(ByteView signature, ByteView message) const {
    const auto der = rawToDer(signature);
    // A raw signature of the wrong length gives no DER, and the && then stops before dereferencing
    // it.
    return der && verifyDER(*der, message);
}

// MARK: P256PrivateKey

std::optional<P256PrivateKey> P256PrivateKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) return fail<P256PrivateKey>();
    return P256PrivateKey(wrap(key));
}

std::optional<P256PrivateKey> P256PrivateKey::fromRaw(ByteView scalar) {
    if (scalar.size() != kScalarSize) return std::nullopt;
    EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    BnCtxPtr bnCtx(BN_CTX_new());
    BnPtr d(BN_bin2bn(scalar.data(), kScalarSize, nullptr));
    if (!group || !bnCtx || !d) return fail<P256PrivateKey>();
    // A valid scalar lies from 1 to the order minus 1. These comparisons leave no OpenSSL errors,
    // so there is nothing to clear.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return std::nullopt;
    // The public point d·G goes into the key too, so the public key can be exported.
    EcPointPtr point(EC_POINT_new(group.get()));
    unsigned char pub[kPointSize];
    // With the point and second scalar null, EC_POINT_mul computes just the generator times d.
    if (!point || !EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, bnCtx.get()) ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, bnCtx.get()) !=
            kPointSize)
        return fail<P256PrivateKey>();
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub))
        return fail<P256PrivateKey>();
    // From here the parameters hold their own copies of d and pub.
    ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    auto key = params ? keyFromParams(params.get(), EVP_PKEY_KEYPAIR) : nullptr;
    if (!key) return fail<P256PrivateKey>();
    return P256PrivateKey(std::move(key));
}

std::optional<P256PrivateKey> P256PrivateKey::fromDER(ByteView der) {
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    auto wrapped = wrap(key);
    if (!key || !isP256(key)) return fail<P256PrivateKey>();
    return P256PrivateKey(std::move(wrapped));
}

std::optional<P256PrivateKey> P256PrivateKey::fromPEM(std::string_view pem) {
    BioPtr bio = memoryBio(pem);
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr) : nullptr;
    auto wrapped = wrap(key);
    if (!key || !isP256(key)) return fail<P256PrivateKey>();
    return P256PrivateKey(std::move(wrapped));
}

Bytes P256PrivateKey::rawRepresentation() const {
    BIGNUM* d = nullptr;
    if (!EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d)) return {};
    // The call above allocated d because it was passed in as null, so it must be freed here.
    BnPtr owned(d);
    Bytes out(kScalarSize);
    // Leading zeros keep the width fixed: the scalar 1 becomes 31 zero bytes and 01, which fromRaw
    // accepts again.
    if (BN_bn2binpad(d, out.data(), kScalarSize) != static_cast<int>(kScalarSize)) return {};
    return out;
}

// Shares ownership of the key, so the result stays usable after this object is gone.
P256PublicKey P256PrivateKey::publicKey() const {
    // The key pair serves as its own public key: OpenSSL reads and exports only the public half from it.
    return P256PublicKey(key_);
}

std::optional<Bytes> P256PrivateKey::signDER(ByteView message) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t len = 0;
    // With no output buffer, the second call only reports the largest size a signature may need.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
        return fail<Bytes>();
    Bytes out(len);
    if (EVP_DigestSign(ctx.get(), out.data(), &len, message.data(), message.size()) != 1) return fail<Bytes>();
    // A DER signature's length varies with r and s, so the buffer is cut to what was written.
    out.resize(len);
    return out;
}

std::optional<Bytes> P256PrivateKey::signRaw(ByteView message) const {
    const auto der = signDER(message);
    if (!der) return std::nullopt;
    return derToRaw(*der);
}

}  // namespace lf::Crypto
