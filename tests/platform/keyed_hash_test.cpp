// The keyed hash against the published SipHash-2-4 test values.
#include "platform/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace chat::platform {
namespace {

// The key bytes are 0 to 15 in order, which is the key the expected values in the next test are
// given for.
HashKey CountingKey() {
  HashKey key{};
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// The bytes run from 0 to count-1, so CountingBytes(15) is 0x00 through 0x0E. The zero byte is
// kept inside the std::string.
std::string CountingBytes(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(KeyedHash, GivesThePublishedValues) {
  // Key 00..0f; the messages 00..(n-1).
  EXPECT_EQ(KeyedHash(CountingKey(), ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(KeyedHash(CountingKey(), CountingBytes(15)), 0xa129ca6149be45e5ULL);
}

// Flipping one bit of the last key byte, changing the last digit or adding a trailing zero byte
// must each change the hash. Equal inputs must hash equally, and two fresh keys must differ.
TEST(KeyedHash, DependsOnTheKeyAndEveryByte) {
  const HashKey key = CountingKey();
  HashKey other = key;
  other[15] ^= 1;
  EXPECT_NE(KeyedHash(key, "192.0.2.1"), KeyedHash(other, "192.0.2.1"));
  EXPECT_NE(KeyedHash(key, "192.0.2.1"), KeyedHash(key, "192.0.2.2"));
  // The two-argument constructor keeps the zero byte, so the input is two bytes long, unlike "a".
  EXPECT_NE(KeyedHash(key, std::string("a\0", 2)), KeyedHash(key, "a"));
  EXPECT_EQ(KeyedHash(key, "192.0.2.1"), KeyedHash(key, "192.0.2.1"));
  EXPECT_NE(NewHashKey(), NewHashKey());
}

}  // namespace
}  // namespace chat::platform
