// Internet addresses as REMOTE_ADDR gives them, and the address ranges an
// operator names ("192.0.2.7", "192.0.2.0/24", "2001:db8::/32").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chat::platform {

// An IPv4 or IPv6 address. An IPv4 address is kept in its IPv6-mapped form
// (::ffff:a.b.c.d), so that a server that reports IPv4 visitors in that
// form matches the same ranges as one that reports them plainly.
struct NetworkAddress {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const NetworkAddress&) const = default;
};

// A range: the addresses whose first `prefix_bits` bits are those of
// `address` (of the IPv6 form; an IPv4 prefix of n bits is n + 96 here).
struct AddressRange {
  NetworkAddress address;
  int prefix_bits = 128;
};

// `text` as an address, in the dotted IPv4 form or any IPv6 form that
// inet_pton reads (a zone such as "%eth0" is not taken); nullopt otherwise.
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text);

// `text` as a range: an address alone (the one address), or an
// address, "/" and a prefix length (0 to 32 for IPv4, 0 to 128 for IPv6), in
// decimal digits; nullopt otherwise. Bits of the address beyond the prefix
// are ignored.
std::optional<AddressRange> ParseAddressRange(std::string_view text);

// True when `address` lies in `range`.
bool RangeContains(const AddressRange& range, const NetworkAddress& address);

// The canonical text of `range` ("192.0.2.0/24", "2001:db8::/32", or the
// address alone for a range of one address), its host bits cleared.
std::string AddressRangeText(const AddressRange& range);

}  // namespace chat::platform
