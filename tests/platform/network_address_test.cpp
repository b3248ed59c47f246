// Addresses and ranges as the denied-address rule reads them.
#include "platform/network_address.h"

#include <gtest/gtest.h>

namespace chat::platform {
namespace {

TEST(NetworkAddress, RangesHoldTheirAddressesAndNoOthers) {
  const struct {
    const char* range;
    const char* address;
    bool inside;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"192.0.2.0/24", "192.0.2.0", true},
      {"192.0.2.0/24", "192.0.2.255", true},
      {"192.0.2.0/24", "192.0.3.0", false},
      {"192.0.2.0/24", "192.0.1.255", false},
      {"192.0.2.99/24", "192.0.2.1", true},   // host bits of the range do not count
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"0.0.0.0/0", "2001:db8::1", false},    // an IPv4 range holds no IPv6 address
      {"198.51.100.0/25", "198.51.100.127", true},
      {"198.51.100.0/25", "198.51.100.128", false},
      {"192.0.2.0/24", "::ffff:192.0.2.9", true},   // the mapped form of an IPv4 visitor
      {"::ffff:192.0.2.0/120", "192.0.2.9", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:DB8:0:0::1", "2001:db8::1", true},      // any spelling of one address
      {"2001:db8:1::/48", "2001:db8:1:ffff::", true},
      {"2001:db8:1::/48", "2001:db8:2::", false},
      {"2001:db8::/127", "2001:db8::1", true},
      {"2001:db8::/128", "2001:db8::1", false},
      {"::/0", "::1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " " + c.address);
    const auto range = ParseAddressRange(c.range);
    const auto address = ParseNetworkAddress(c.address);
    // Both texts of every case must parse, or the case stops before an empty optional is
    // dereferenced.
    ASSERT_TRUE(range && address);
    EXPECT_EQ(RangeContains(*range, *address), c.inside);
  }
}

// Parsing is strict. Surrounding spaces, a zone suffix, a host name, a sign, an empty prefix and
// trailing text after the prefix are all refused. The prefix must fit the family: at most 32 for
// IPv4 and 128 for IPv6.
TEST(NetworkAddress, TextsThatAreNoAddressOrRangeAreRefused) {
  for (const char* text : {"", "192.0.2", "192.0.2.256", "192.0.2.1/33", "192.0.2.1/", "192.0.2.1/-1", "192.0.2.1/+8",
                           "192.0.2.1/8x", "2001:db8::/129", "2001:db8::g", "fe80::1%eth0", "example.jp",
                           " 192.0.2.1", "192.0.2.1 ", "192.0.2.1/24/8"}) {
    EXPECT_FALSE(ParseAddressRange(text)) << text;
  }
  // ParseNetworkAddress takes a single address, so a range text is refused, and so is a long run
  // of digits.
  EXPECT_FALSE(ParseNetworkAddress("192.0.2.0/24"));
  EXPECT_FALSE(ParseNetworkAddress(std::string(100, '1')));
}

TEST(NetworkAddress, RangesShowInTheirCanonicalForm) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},          {"192.0.2.7/24", "192.0.2.0/24"}, {"192.0.2.7/32", "192.0.2.7"},
      {"2001:DB8:0::1", "2001:db8::1"},    {"2001:db8::1/32", "2001:db8::/32"}, {"::ffff:192.0.2.1", "192.0.2.1"},
      {"0.0.0.0/0", "0.0.0.0/0"},          {"::/0", "::/0"},
  };
  // The parse result is dereferenced unchecked, so each given text must be one that
  // ParseAddressRange accepts.
  for (const auto& c : cases) EXPECT_EQ(AddressRangeText(*ParseAddressRange(c.given)), c.shown) << c.given;
}

}  // namespace
}  // namespace chat::platform
