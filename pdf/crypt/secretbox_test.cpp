/*
 * Compares the threaded secret box with the box libsodium makes in one call, for every pairing of
 * a message length with a threading setup. Each round seals, streams, opens and compares the same
 * message, then alters one byte at a time and expects a refusal. Boxes are laid out as the 16-byte
 * authenticator followed by the ciphertext, so the two halves are passed as separate pointers into
 * one buffer. Key, nonce and message come from fixed formulas, so a failure repeats exactly.
 */
#include "pdf/crypt/secretbox.hpp"

#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

namespace tess::pdf::crypt::secretbox {
namespace {

// The threaded path, forced onto small messages with small chunks, must give libsodium's
// crypto_secretbox_easy byte for byte, and open only what authenticates; the comparison without
// plaintext holds only for the very bytes sealed, and only when they authenticate; the box made
// as it is read, in pieces of every size across window and chunk ends, is the same box.
TEST(SecretBox, ThreadedPathMatchesLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::uint8_t> key(kKeySize), nonce(kNonceSize);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(200 - i);
  // The first 32 message bytes share keystream block 0 with the Poly1305 key, so 31, 32 and 33
  // straddle its end; 95, 96 and 97 straddle the end of the next block, at 32 + 64. At 70000 even
  // 4096-byte chunks, whose window is 65536 bytes, need a second window.
  for (size_t len : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{95}, size_t{96}, size_t{97},
                     size_t{1000}, size_t{4096 + 13}, size_t{70000}}) {
    std::vector<std::uint8_t> m(len);
    for (size_t i = 0; i < len; ++i) m[i] = static_cast<std::uint8_t>(i * 131 + 5);
    std::vector<std::uint8_t> want(len + kMacSize);
    crypto_secretbox_easy(want.data(), m.data(), len, nonce.data(), key.data());
    // A minSize of 0 sends even the empty message down the threaded path. The chunk size of 100 is
    // rounded up to 128, and the default setup, with its 4 MiB minimum, keeps all these lengths on
    // the calling thread.
    for (const Parallelism& par : {Parallelism{.minSize = 0, .chunkSize = 64, .threads = 3},
                                   Parallelism{.minSize = 0, .chunkSize = 100, .threads = 1},
                                   Parallelism{.minSize = 0, .chunkSize = 4096, .threads = 0},
                                   Parallelism{}}) {
      SCOPED_TRACE(testing::Message() << "len " << len << " chunk " << par.chunkSize << " threads " << par.threads);
      std::vector<std::uint8_t> box(len + kMacSize);
      Seal(box.data(), box.data() + kMacSize, m.data(), len, nonce.data(), key.data(), par);
      EXPECT_EQ(box, want);
      {
        StreamedSeal streamed(m.data(), len, nonce.data(), key.data(), par);
        std::vector<std::uint8_t> made(streamed.mac().begin(), streamed.mac().end());
        // The 1-byte read ends inside the 32-byte head and the 63-byte one runs from the head into
        // the first window. With 64-byte chunks a window is 1024 bytes, so the 5000-byte read
        // crosses several.
        const size_t pieces[] = {1, 63, 1000, 5000, 64};
        for (size_t i = 0;; ++i) {
          std::vector<std::uint8_t> piece(pieces[i % std::size(pieces)]);
          const size_t n = streamed.Read(piece.data(), piece.size());
          if (n == 0) break;
          made.insert(made.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_EQ(made, want) << "streamed";
      }
      std::vector<std::uint8_t> plain(len);
      ASSERT_TRUE(Open(plain.data(), box.data(), box.data() + kMacSize, len, nonce.data(), key.data(), par));
      EXPECT_EQ(plain, m);
      EXPECT_TRUE(OpensTo(m.data(), box.data(), box.data() + kMacSize, len, nonce.data(), key.data(), par));
      for (size_t at : {size_t{0}, len / 2, len == 0 ? 0 : len - 1}) {
        if (at >= len) continue;
        std::vector<std::uint8_t> other = m;
        other[at] ^= 1;
        EXPECT_FALSE(OpensTo(other.data(), box.data(), box.data() + kMacSize, len, nonce.data(), key.data(), par))
            << "a difference at " << at;
      }
      // The first authenticator byte, the first ciphertext byte and the last byte of the box. For
      // an empty message the second is out of range and the last is still an authenticator byte.
      for (size_t at : {size_t{0}, kMacSize, box.size() - 1}) {
        if (at >= box.size()) continue;
        std::vector<std::uint8_t> bad = box;
        bad[at] ^= 0x80;
        // Filled with a nonzero value so that zeros afterwards prove Open wiped the buffer.
        std::vector<std::uint8_t> out(len, 0xaa);
        EXPECT_FALSE(Open(out.data(), bad.data(), bad.data() + kMacSize, len, nonce.data(), key.data(), par));
        EXPECT_EQ(out, std::vector<std::uint8_t>(len, 0)) << "unauthenticated plaintext left behind";
        // With the authenticator altered the ciphertext still opens to m, so only the
        // authenticator check can refuse it.
        EXPECT_FALSE(OpensTo(m.data(), bad.data(), bad.data() + kMacSize, len, nonce.data(), key.data(), par));
      }
    }
  }
}

}  // namespace
}  // namespace tess::pdf::crypt::secretbox
