// Address and range parsing over inet_pton, and prefix matching.
#include "platform/network_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace chat::platform {
namespace {

// An IPv4 address's 32 bits follow these 96 bits of the mapped form: ten zero bytes, then two 0xFF
// bytes.
constexpr int kMappedPrefixBits = 96;

// True when the first 12 bytes are the ::ffff: prefix, that is, an IPv4 address.
bool IsMapped(const NetworkAddress& address) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(address.bytes.data(), kMapped, sizeof kMapped) == 0;
}

// The address with every bit after the first `bits` cleared.
NetworkAddress Masked(NetworkAddress address, int bits) {
  for (int i = 0; i < 16; ++i) {
    // The number of bits still kept in byte i. At 100 bits, bytes 0 to 11 are whole, byte 12 keeps
    // 4 bits (0xFF << 4 cut to 0xF0), and bytes 13 to 15 become 0.
    const int kept = bits - 8 * i;
    if (kept >= 8) continue;
    address.bytes[i] &= kept <= 0 ? 0 : static_cast<std::uint8_t>(0xFF << (8 - kept));
  }
  return address;
}

}  // namespace

std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text) {
  // inet_pton reads a NUL-terminated text; no address form is longer.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // The buffer is zeroed and the text is shorter than it, so the copy stays NUL-terminated for
  // inet_pton.
  char buffer[INET6_ADDRSTRLEN] = {};
  std::memcpy(buffer, text.data(), text.size());
  NetworkAddress address;
  in_addr v4{};
  // IPv4 is tried first so that a dotted text is stored mapped. Bytes 0 to 9 stay zero from the
  // member's initializer.
  if (inet_pton(AF_INET, buffer, &v4) == 1) {
    address.bytes[10] = address.bytes[11] = 0xFF;
    std::memcpy(address.bytes.data() + 12, &v4, 4);
    return address;
  }
  if (inet_pton(AF_INET6, buffer, address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  const std::string_view::size_type slash = text.find('/');
  const std::optional<NetworkAddress> address = ParseNetworkAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  // An IPv4 text (no colon) takes IPv4 prefix lengths.
  const bool ipv4 = text.substr(0, slash).find(':') == std::string_view::npos;
  // With no slash, substr took the whole text. A lone address is a 128-bit range, IPv4 included.
  if (slash == std::string_view::npos) return AddressRange{*address, 128};
  const std::string_view digits = text.substr(slash + 1);
  int bits = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  // from_chars takes no sign or blank. The end check refuses "24x", and the size check refuses
  // more than three digits.
  if (digits.empty() || digits.size() > 3 || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  if (bits < 0 || bits > (ipv4 ? 32 : 128)) return std::nullopt;
  const int prefix = ipv4 ? bits + kMappedPrefixBits : bits;
  return AddressRange{Masked(*address, prefix), prefix};
}

bool RangeContains(const AddressRange& range, const NetworkAddress& address) {
  // Both sides are masked, so a range not built by ParseAddressRange still compares only its
  // prefix bits.
  return Masked(address, range.prefix_bits) == Masked(range.address, range.prefix_bits);
}

std::string AddressRangeText(const AddressRange& range) {
  const NetworkAddress address = Masked(range.address, range.prefix_bits);
  char buffer[INET6_ADDRSTRLEN] = {};
  // The dotted form is used only when the masked address keeps the ::ffff: prefix.
  const bool ipv4 = IsMapped(address) && range.prefix_bits >= kMappedPrefixBits;
  if (ipv4)
    inet_ntop(AF_INET, address.bytes.data() + 12, buffer, sizeof buffer);
  else
    inet_ntop(AF_INET6, address.bytes.data(), buffer, sizeof buffer);
  // A prefix of 120 is shown as 24.
  const int shown_bits = ipv4 ? range.prefix_bits - kMappedPrefixBits : range.prefix_bits;
  std::string text = buffer;
  // A full-length prefix is one address, shown without "/".
  if (shown_bits != (ipv4 ? 32 : 128)) {
    text += '/';
    text += std::to_string(shown_bits);
  }
  return text;
}

}  // namespace chat::platform
