/*
 * Checks that an update's bytes match an Ed25519 signature under a given public key. Key and
 * signature arrive as Base64 text, pass through a strict decoder and a length check, and only then
 * reach OpenSSL. Each step that fails returns its own message, and success is reported only after
 * the final verification.
 */
#include "update/update_signature.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>

#include "base/text_utf8.h"

namespace lurvik::desktop {

namespace {

// Covers the standard Base64 alphabet; -1 marks everything else, including "=", which the decoder
// handles itself.
int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Empty text decodes to an empty string without an error, so callers have to check the length of
// the result.
Expected<std::string, std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return unexpected(fmt::format("invalid length {}", text.size()));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        bool last = at + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[at + i];
            // Padding is accepted only as the third or fourth symbol of the final group. Any
            // symbol following it is refused below, so "QQ=A" fails.
            if (c == '=' && last && i >= 2) {
                ++padding;
                v[i] = 0;
                continue;
            }
            v[i] = symbol_value(c);
            if (v[i] < 0 || padding > 0) return unexpected(fmt::format("invalid symbol at offset {}", at + i));
        }
        // Four 6-bit values form 24 bits. "QUI=" gives 0x414200, which yields the two bytes "AB".
        // "QUJ=" gives 0x414240 and is refused at offset 2, because its extra 0x40 would otherwise
        // be dropped silently.
        std::uint32_t group = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                              std::uint32_t(v[3]);
        // Bits below the last byte must be zero: one text per byte string.
        if ((padding == 1 && (group & 0xff)) || (padding == 2 && (group & 0xffff)))
            return unexpected(fmt::format("invalid last symbol at offset {}", at + 3 - padding));
        out += static_cast<char>(group >> 16);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xff);
        if (padding < 1) out += static_cast<char>(group & 0xff);
    }
    return out;
}

DesktopStatus verify_ed25519_signature(std::string_view public_key_base64, std::string_view bytes,
                                       std::string_view signature_base64) {
    // Surrounding white space is removed first, since the decoder rejects it.
    auto key = decode_base64_strict(trim_white_space(public_key_base64));
    if (!key) return fail("invalid updater public key base64: " + key.error());
    if (key->size() != 32)
        return fail(fmt::format("invalid Ed25519 public key length: expected 32 bytes, got {}", key->size()));
    auto signature = decode_base64_strict(trim_white_space(signature_base64));
    if (!signature) return fail("invalid update signature base64: " + signature.error());
    if (signature->size() != 64)
        return fail(fmt::format("invalid Ed25519 signature length: expected 64 bytes, got {}", signature->size()));

    // Both OpenSSL objects may be null on failure; the chain below tests them before use, and the
    // smart pointers free them on every path.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing and needs the whole message in one
    // call. Comparing with 1 matters: OpenSSL may report errors as negative values, which would
    // otherwise count as true.
    bool verified =
        pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    if (!verified) return fail("update Ed25519 signature verification failed");
    return Ok{};
}

}  // namespace lurvik::desktop
