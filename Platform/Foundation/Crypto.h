#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace lf::Crypto {

using Bytes = std::vector<std::uint8_t>;

// Read-only bytes from a text, a literal or a byte vector, so each function takes them all.
class ByteView {
  public:
    ByteView(std::string_view s) : data_(reinterpret_cast<const std::uint8_t*>(s.data())), size_(s.size()) {}
    ByteView(const std::string& s) : ByteView(std::string_view(s)) {}
    ByteView(const char* s) : ByteView(std::string_view(s)) {}
    ByteView(const Bytes& b) : data_(b.data()), size_(b.size()) {}
    ByteView(std::span<const std::uint8_t> b) : data_(b.data()), size_(b.size()) {}
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

Bytes sha256(ByteView data);
Bytes hmacSha256(ByteView key, ByteView data);
Bytes hmacSha512(ByteView key, ByteView data);
// From the operating system's secure generator; none if it fails.
std::optional<Bytes> randomBytes(std::size_t count);

// Lower-case hex.
std::string hexEncode(ByteView bytes);
// Either case; none for an odd length or a non-hex character.
std::optional<Bytes> hexDecode(std::string_view hex);
// Standard alphabet with "=" padding, no line breaks.
std::string base64Encode(ByteView bytes);
// Strict: standard alphabet, padded to a multiple of 4, no white space; none otherwise.
std::optional<Bytes> base64Decode(std::string_view text);
// The URL-safe alphabet ("-" and "_") without padding, as in JSON web tokens; decoding accepts padding too.
std::string base64UrlEncode(ByteView bytes);
std::optional<Bytes> base64UrlDecode(std::string_view text);

// A public key on the NIST P-256 curve.
class P256PublicKey {
  public:
    // The uncompressed point 0x04 || X || Y (65 bytes); none when not a point of the curve.
    static std::optional<P256PublicKey> fromX963(ByteView bytes);
    // SubjectPublicKeyInfo, in DER or in PEM ("PUBLIC KEY").
    static std::optional<P256PublicKey> fromDER(ByteView der);
    static std::optional<P256PublicKey> fromPEM(std::string_view pem);

    Bytes x963Representation() const;
    Bytes derRepresentation() const;
    std::string pemRepresentation() const;

    // ECDSA with SHA-256 of the message; the signature as r || s (64 bytes) or in DER.
    bool verifyRaw(ByteView signature, ByteView message) const;
    bool verifyDER(ByteView signature, ByteView message) const;

  private:
    friend class P256PrivateKey;
    explicit P256PublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

// A P-256 signing key. Immutable; may sign from several threads at once.
class P256PrivateKey {
  public:
    static std::optional<P256PrivateKey> generate();
    // The 32-byte big-endian scalar; none when it is 0 or not below the curve order.
    static std::optional<P256PrivateKey> fromRaw(ByteView scalar);
    // PKCS #8 or SEC 1 ("EC PRIVATE KEY"); none for another curve or key type, and for an encrypted PEM.
    static std::optional<P256PrivateKey> fromDER(ByteView der);
    static std::optional<P256PrivateKey> fromPEM(std::string_view pem);

    Bytes rawRepresentation() const;
    P256PublicKey publicKey() const;

    // ECDSA over SHA-256 of the message, as r || s (32 bytes each) or in DER. None if signing fails.
    std::optional<Bytes> signRaw(ByteView message) const;
    std::optional<Bytes> signDER(ByteView message) const;

  private:
    explicit P256PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace lf::Crypto
