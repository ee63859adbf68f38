// The shared frame cipher and key agreement: known answers and the frame's edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/shared/src/clipboard.h"
#include "apps/shared/src/crypto/kex.h"
#include "apps/shared/src/crypto/wire.h"
#include "apps/shared/src/wire_tags.h"
#include "src/base/hex.h"
#include "src/base/hex.h"

namespace tv {
namespace {

// A text that fails to decode is reported with EXPECT, not ASSERT, because the ASSERT macros can
// only be used in functions that return void. The caller therefore still gets a buffer of half the
// text's length and the test runs on.
std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out(h.size() / 2);
  EXPECT_TRUE(hex::decode(h, out)) << h;
  return out;
}

crypto::Bytes32 key32(std::string_view h) {
  // The text must hold at most 64 digits, since the copy below writes as many bytes as were
  // decoded into a 32-byte array. A shorter text leaves the remaining bytes zero.
  auto v = unhex(h);
  crypto::Bytes32 k{};
  std::copy(v.begin(), v.end(), k.begin());
  return k;
}

// Counts upwards from `first`, wrapping modulo 256 through the cast. The longest runs used here
// stay within a byte: range(0xb0, 80) ends exactly at 0xff, as 176 + 79 = 255.
std::vector<std::uint8_t> range(std::uint8_t first, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// Returns a view and copies nothing, so the string must outlive the span. The callers pass
// literals or a parameter that lives through the call.
std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(X25519, Rfc7748Vectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // Section 6.1: Alice's private key with Bob's public key.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const auto& c : cases) {
    crypto::Bytes32 out{};
    // The call reports success separately from its output, so ASSERT stops before an untouched
    // `out` is compared.
    ASSERT_TRUE(kex::x25519(key32(c.scalar), key32(c.u), out));
    EXPECT_EQ(hex::encode(out), c.out);
  }
  // The iterated vector: k, u <- X25519(k, u), k.
  crypto::Bytes32 k{}, u{};
  // Only the first byte is set; the braces zeroed the others. In X25519's little-endian form both
  // values are therefore the number 9, the base point's coordinate.
  k[0] = u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    crypto::Bytes32 r{};
    ASSERT_TRUE(kex::x25519(k, u, r));
    // The old scalar must move to `u` before `k` is overwritten. In the other order both would
    // hold `r`, and the second round would already go wrong.
    u = k;
    k = r;
    // Checking after one round as well as after 1000 separates a function that is wrong at once
    // from one that fails only on some later input.
    if (i == 1) {
      EXPECT_EQ(hex::encode(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex::encode(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, PublicKeysOfRfc7748Pairs) {
  auto alice = kex::LocalKeyPair::from_private(key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto bob = kex::LocalKeyPair::from_private(key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  // Both results must hold a pair before the lines below dereference them. Bob's public key is
  // also the `u` input of the third case in the test above.
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(hex::encode(alice->public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex::encode(bob->public_key()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
}

TEST(Hkdf, Rfc5869Sha256Vectors) {
  struct Case {
    std::vector<std::uint8_t> ikm, salt, info;
    std::size_t length;
    const char* prk;
    const char* okm;
  } cases[] = {
      {std::vector<std::uint8_t>(22, 0x0b), range(0x00, 13), range(0xf0, 10), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {range(0x00, 80), range(0x60, 80), range(0xb0, 80), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
       "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::vector<std::uint8_t>(22, 0x0b), {}, {}, 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    crypto::Bytes32 prk{};
    // The salt goes first here, although the cases list the key material first. Both are byte
    // vectors, so swapped arguments would still compile and only show up as a wrong `prk`.
    crypto::hkdf_extract(c.salt, c.ikm, prk);
    EXPECT_EQ(hex::encode(prk), c.prk);
    // The size of `okm` is what tells the expansion how much to produce. 42 bytes take one full
    // 32-byte block and 10 bytes of a second; 82 take two full blocks and 18 bytes of a third.
    std::vector<std::uint8_t> okm(c.length);
    ASSERT_TRUE(crypto::hkdf_expand(prk, c.info, okm));
    EXPECT_EQ(hex::encode(okm), c.okm);
  }
  // HKDF numbers its blocks with a single byte starting at 1, so SHA-256 can yield at most 255 *
  // 32 = 8160 bytes. This buffer asks for 8161, and the call must refuse instead of wrapping the
  // counter.
  std::vector<std::uint8_t> too_long(255 * 32 + 1);
  crypto::Bytes32 prk{};
  EXPECT_FALSE(crypto::hkdf_expand(prk, {}, too_long));
}

TEST(Sha256, KnownDigestAndFingerprint) {
  EXPECT_EQ(hex::encode(crypto::sha256(bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The fingerprint is the first four bytes of the digest checked above, written as eight hex
  // digits.
  EXPECT_EQ(crypto::key_fingerprint(bytes("abc")), "ba7816bf");
}

TEST(Wire, OpensTheRfc8439AeadVector) {
  // The vector's nonce and associated data laid out as a frame: 07000000 40414243 | 44454647 and
  // 50515253 c0c1c2c3 | c4c5c6c7 (the frame reader does not compare the two tag fields).
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  // The pieces are 12 bytes of nonce, 12 of associated data, 114 of ciphertext (56 + 56 + 2) and
  // the 16-byte authentication tag, 154 bytes in all.
  auto frame = unhex(
      "070000004041424344454647"
      "50515253c0c1c2c3c4c5c6c7"
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b29"
      "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b"
      "6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  auto key = range(0x80, 32);
  // The key parameter is a span of fixed extent, which a vector does not convert to by itself. The
  // pointer must lead to at least 32 bytes, which range(0x80, 32) supplies.
  auto opened = wire::parse_tagged(std::span<const std::uint8_t, 32>(key.data(), 32), frame);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(std::string(opened->plaintext.begin(), opened->plaintext.end()), plaintext);
  // The header is the first eight bytes of the associated data, read most significant byte first;
  // the tag is the four bytes after it.
  EXPECT_EQ(opened->header, 0x50515253c0c1c2c3ULL);
  EXPECT_EQ(hex::encode(opened->tag), "c4c5c6c7");
}

class WireFrame : public ::testing::Test {
 protected:
  crypto::Bytes32 key = key32("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

  // A failed seal is recorded and an empty vector returned, so a test that slices the frame should
  // assert its size first, as the layout test does.
  std::vector<std::uint8_t> seal(std::uint64_t seq, const wire::Tag& tag, std::uint64_t header, std::string_view text) {
    auto f = wire::encrypt_tagged(key, seq, tag, header, bytes(text));
    EXPECT_TRUE(f);
    return f ? *f : std::vector<std::uint8_t>{};
  }
};

TEST_F(WireFrame, LayoutOfNonceAndHeader) {
  auto f = seal(1, wire::kChat, 0x0102030405060708ULL, "hi");
  // 12 bytes of nonce, 12 of header and tag, 2 of text and 16 of authentication tag make 42. The
  // slices below rely on this size.
  ASSERT_EQ(f.size(), 42U);
  // The nonce is the sequence number in big-endian order followed by the tag, whose bytes 43 48 41
  // 54 spell CHAT. The header field after it repeats the same four bytes.
  EXPECT_EQ(hex::encode(std::span(f).first(12)), "0000000000000001" "43484154");
  EXPECT_EQ(hex::encode(std::span(f).subspan(12, 12)), "0102030405060708" "43484154");
  // The top bit of the sequence number ends up as the top bit of the frame's first byte, giving
  // 0x80. The 1 is widened first because shifting a plain int by 63 places is undefined.
  auto role = seal(std::uint64_t{1} << 63, wire::kVideo, 0, "x");
  EXPECT_EQ(hex::encode(std::span(role).first(8)), "8000000000000000");
  EXPECT_EQ(crypto::frame_nonce(0x1122334455667788ULL, wire::kFile),
            (crypto::Nonce{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 'F', 'I', 'L', 'E'}));
}

TEST_F(WireFrame, EmptyPlaintextIsFortyBytesAndOpensTwice) {
  auto f = seal(7, wire::kClip, 99, "");
  // With no text, only the 24 bytes of nonce and associated data and the 16-byte authentication
  // tag remain. This is the shortest frame that can open.
  ASSERT_EQ(f.size(), 40U);
  // The second round shows that opening changes neither the frame nor the key, and that this layer
  // accepts the same frame again.
  for (int round = 0; round < 2; ++round) {
    auto o = wire::parse_tagged(key, f);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->plaintext.empty());
    EXPECT_EQ(o->header, 99U);
    EXPECT_EQ(o->tag, wire::kClip);
  }
}

TEST_F(WireFrame, EverySingleFlippedBitFails) {
  auto f = seal(3, wire::kInput, 1234, "{\"k\":1}");
  // The frame has 24 + 7 + 16 = 47 bytes, so 376 bits are tried. Flips in either copy of the tag
  // fail as well, although the copies are not compared: one is part of the nonce and the other of
  // the authenticated data.
  for (std::size_t bit = 0; bit < f.size() * 8; ++bit) {
    // A fresh copy each time keeps exactly one bit wrong. Bit 10, for example, is byte 1 with mask
    // 4.
    auto g = f;
    g[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto o = wire::parse_tagged(key, g);
    ASSERT_FALSE(o) << "bit " << bit;
    EXPECT_EQ(o.error().text, "decrypt: decrypt failed (auth tag mismatch or tampered)");
  }
  auto other = key;
  other[0] ^= 1;
  EXPECT_FALSE(wire::parse_tagged(other, f));
}

TEST_F(WireFrame, ShortInputs) {
  auto f = seal(3, wire::kChat, 0, "0123456789abcdef");
  struct Case {
    std::size_t length;
    const char* error;
  } cases[] = {{0, "wire too short"},
               {23, "wire too short"},
               {24, "decrypt: decrypt failed (auth tag mismatch or tampered)"},
               {39, "decrypt: decrypt failed (auth tag mismatch or tampered)"},
               {f.size() - 1, "decrypt: decrypt failed (auth tag mismatch or tampered)"}};
  // The boundary is 24 bytes, the nonce plus the associated data. From 24 to 39 bytes the
  // authentication tag cannot fit, yet the answer is the decrypt error and not "wire too short".
  // The last case cuts one byte from a 56-byte frame.
  for (const auto& c : cases) {
    auto o = wire::parse_tagged(key, std::span(f).first(c.length));
    ASSERT_FALSE(o) << c.length;
    EXPECT_EQ(o.error().text, c.error) << c.length;
  }
}

TEST(Kex, SessionKeyBindsTheRoom) {
  auto pair = [](const char* priv) {
    auto p = kex::LocalKeyPair::from_private(key32(priv));
    EXPECT_TRUE(p);
    return std::move(*p);
  };
  const char* a = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  const char* b = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  auto alice = pair(a);
  auto bob = pair(b);
  // Both public keys are read before the derivations, because deriving takes the pair as an rvalue
  // and spends its private key.
  auto alice_pub = alice.public_key();
  auto bob_pub = bob.public_key();
  auto ka = std::move(alice).derive_session_key(bob_pub, "room-1");
  auto kb = std::move(bob).derive_session_key(alice_pub, "room-1");
  ASSERT_TRUE(ka && kb);
  // HKDF-SHA256 with an empty salt over the RFC 7748 shared secret, info "telvane/v1/session/room-1".
  EXPECT_EQ(hex::encode(ka->bytes()), "9f77bd77607b6dcaa735fff89b68d2c740f5a4ac78824319d5fd7634efd3f376");
  EXPECT_EQ(hex::encode(kb->bytes()), hex::encode(ka->bytes()));
  // Alice's pair is built again from its hex text, as the first one is spent. Only the room
  // differs from the first derivation, so a different key can come from nothing else.
  auto other = pair(a).derive_session_key(bob_pub, "room-2");
  ASSERT_TRUE(other);
  EXPECT_NE(hex::encode(other->bytes()), hex::encode(ka->bytes()));

  auto fresh = kex::LocalKeyPair::generate();
  ASSERT_TRUE(fresh);
  auto g1 = kex::LocalKeyPair::generate();
  ASSERT_TRUE(g1);
  EXPECT_NE(fresh->public_key(), g1->public_key());
}

TEST(Kex, FailuresAndSingleUse) {
  auto p = kex::LocalKeyPair::generate();
  ASSERT_TRUE(p);
  std::vector<std::uint8_t> short_key(31, 9);
  // The length is judged before any agreement is tried, and the error names the length it got.
  auto r = std::move(*p).derive_session_key(short_key, "r");
  ASSERT_FALSE(r);
  EXPECT_EQ(kex::to_string(r.error()), "peer public key invalid (expected 32B X25519, got 31B)");
  // The failed attempt spent the private key: a good peer key no longer helps.
  auto peer = kex::LocalKeyPair::generate();
  ASSERT_TRUE(peer);
  // std::move is only a cast, so `p` still holds its object and may be asked again. The peer key
  // is now well formed, and the answer changes from the length error to the agreement error.
  auto again = std::move(*p).derive_session_key(peer->public_key(), "r");
  ASSERT_FALSE(again);
  EXPECT_EQ(kex::to_string(again.error()), "ecdh agreement failed (peer key likely invalid point)");

  auto q = kex::LocalKeyPair::generate();
  ASSERT_TRUE(q);
  // This key has the right length, so it gets past the size check and is refused by the agreement
  // itself.
  auto zero = std::move(*q).derive_session_key(crypto::Bytes32{}, "r");
  ASSERT_FALSE(zero);
  EXPECT_EQ(kex::to_string(zero.error()), "ecdh agreement failed (peer key likely invalid point)");

  auto s = kex::LocalKeyPair::generate();
  ASSERT_TRUE(s);
  // Success spends the pair just as failure does: the next line repeats the same call with the
  // same peer key and gets nothing.
  ASSERT_TRUE(std::move(*s).derive_session_key(peer->public_key(), "r"));
  EXPECT_FALSE(std::move(*s).derive_session_key(peer->public_key(), "r"));
}

TEST(Payloads, ClipboardRecordsAndChatMessage) {
  // A text record is the type byte 0x01 followed by the raw text, with no length field. Empty text
  // still gives one byte.
  EXPECT_EQ(clip::build_text_record(""), (std::vector<std::uint8_t>{0x01}));
  EXPECT_EQ(clip::build_text_record("hi"), (std::vector<std::uint8_t>{0x01, 0x68, 0x69}));
  std::vector<std::uint8_t> img{7, 8, 9};
  // An image record is the type byte 0x02, a four-byte format name padded with a space ("PNG "),
  // then the image bytes unchanged.
  EXPECT_EQ(clip::build_image_record(clip::kPng, img),
            (std::vector<std::uint8_t>{0x02, 0x50, 0x4E, 0x47, 0x20, 7, 8, 9}));
  EXPECT_EQ(wire::chat_message("hi", 5), R"({"text":"hi","ts":5})");
  EXPECT_EQ(wire::chat_message("a\"b\n\x01", 0), R"({"text":"a\"b\n\u0001","ts":0})");
  // Cuts land on character boundaries: "é" is 2 bytes, "😀" 4.
  EXPECT_EQ(wire::cut_utf8("ab\xC3\xA9", 3), "ab");
  // One byte more than in the case above lets the whole "é" fit: 2 + 2 = 4.
  EXPECT_EQ(wire::cut_utf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
  // The emoji would end at byte 5, so a limit of 4 drops all of it and not just its last byte.
  // With a limit of 5, below, only the "z" goes.
  EXPECT_EQ(wire::cut_utf8("a\xF0\x9F\x98\x80", 4), "a");
  EXPECT_EQ(wire::cut_utf8("a\xF0\x9F\x98\x80z", 5), "a\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tv
