// libFuzzer target: the form decoding (AddFieldPairs, DecodeFieldText,
// DecodeEscapes, FieldValue) on arbitrary text. Besides the sanitizers it
// checks that only the decoding's own failures (5, 6, 13) come out, that a
// decoded text is never longer than its source, and that a text without "%"
// passes unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/form_input.h"
#include "gateway/gateway_state.h"
#include "platform/code_page_932.h"
#include "platform/request_failure.h"
#include "platform/text_case.h"

namespace {

using chat::platform::RequestFailure;

// Aborts (a finding) unless `failure` is one the decoding may raise.
void CheckFailure(const RequestFailure& failure) {
  const std::int32_t n = failure.Number;
  if (n != chat::platform::kInvalidArgument && n != chat::platform::kOverflow && n != chat::platform::kTypeMismatch)
    std::abort();
}

// The fuzz input as text. An even first byte takes the rest as code page 932
// bytes, as a request arrives; an odd one as raw UTF-16 units, so
// that every unit, lone surrogates included, reaches the decoder.
std::u16string InputText(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) return chat::platform::DecodeCodePage932(rest);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(rest[i]) |
                                         (static_cast<unsigned char>(rest[i + 1]) << 8)));
  return text;
}

void CheckDecodeEscapes(std::u16string_view text) {
  try {
    const std::u16string decoded = chat::gateway::DecodeEscapes(text);
    if (decoded.size() > text.size()) std::abort();
    if (text.find(u'%') == std::u16string_view::npos && decoded != text) std::abort();
  } catch (const RequestFailure& failure) {
    CheckFailure(failure);
  }
}

void CheckFieldTable(std::u16string_view text) {
  chat::gateway::Gateway = chat::gateway::GatewayState{};
  chat::gateway::Gateway.FormFields.Reset();
  try {
    chat::gateway::AddFieldPairs(text);
  } catch (const RequestFailure& failure) {
    CheckFailure(failure);
    return;
  }
  std::int64_t equals = 0;
  for (char16_t c : text) equals += c == u'=';
  if (chat::gateway::Gateway.FormFields.LastSlot() != equals) std::abort();
  // The board's four names, and one taken from the input itself.
  const std::u16string own_name(text.substr(0, std::min<std::size_t>(text.find(u'='), 8)));
  for (std::u16string_view name : {std::u16string_view(u"name"), std::u16string_view(u"address"),
                                   std::u16string_view(u"kakikomi"), std::u16string_view(u"color"),
                                   std::u16string_view(own_name)}) {
    try {
      const std::u16string value = chat::gateway::FieldValue(name);
      if (value != chat::gateway::FieldValue(chat::platform::UpperCase(name))) std::abort();
    } catch (const RequestFailure& failure) {
      // Only the slot-count bound may stop a lookup.
      if (failure.Number != chat::platform::kOverflow || chat::gateway::Gateway.FormFields.LastSlot() < 32767)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = InputText(data, size);
  CheckDecodeEscapes(text);
  try {
    chat::gateway::DecodeFieldText(text);
  } catch (const RequestFailure& failure) {
    CheckFailure(failure);
  }
  CheckFieldTable(text);
  return 0;
}
