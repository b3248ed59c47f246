// JSON Lines for export and import, with nlohmann::json: its parser checks
// UTF-8 and surrogate escapes, its writer escapes exactly what JSON needs.
#include "json_lines.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/text_case.h"
#include "platform/utf8.h"

namespace chat::admin {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kKeys[] = {"id", "Name", "address", "kakikomi", "Time"};
constexpr const char* kTextKeys[] = {"Name", "address", "kakikomi"};
constexpr const char* kIdCounterKey = "id_counter";

// `text` as a real date and time (month lengths and leap years checked)
// written exactly "YYYY-MM-DD HH:MM:SS"; nullopt otherwise.
std::optional<platform::DateTime> ReadStoredTime(std::string_view text) {
  const auto parsed = platform::ParseExactStoredDateTime(text);
  if (!parsed) return std::nullopt;
  const platform::DateTime& t = *parsed;
  if (t.month < 1 || t.month > 12 || t.hour > 23 || t.minute > 59 || t.second > 59 || t.day < 1)
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  const int days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
  if (t.day > days) return std::nullopt;
  return parsed;
}

// A left-out text key reads as the empty text.
std::u16string TextField(const Json& object, const char* key) {
  if (!object.contains(key)) return {};
  const Json& value = object.at(key);
  if (!value.is_string()) throw JsonLineError(std::string("\"") + key + "\" is not a string");
  return platform::Utf8ToUtf16(value.get_ref<const std::string&>());
}

// The whole number under `key`, from `low` to 2^63-1.
std::int64_t WholeNumber(const Json& object, const std::string& key, std::int64_t low) {
  const Json& value = object.at(key);
  if (!value.is_number_integer()) throw JsonLineError("\"" + key + "\" is not a whole number");
  std::int64_t number = 0;
  if (value.is_number_unsigned()) {
    const auto wide = value.get<std::uint64_t>();
    if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw JsonLineError("\"" + key + "\" is too large");
    number = static_cast<std::int64_t>(wide);
  } else {
    number = value.get<std::int64_t>();
  }
  if (number < low) throw JsonLineError("\"" + key + "\" must be " + std::to_string(low) + " or more");
  return number;
}

// The key of `name` among kKeys, letter case ignored as Access ignores it in
// column names (mdb-json writes them as the table spells them); nullptr
// when it is none of them.
const char* KnownKey(const std::string& name) {
  const std::u16string wide = platform::Utf8ToUtf16(name);
  for (const char* key : kKeys)
    if (platform::EqualsIgnoringCase(platform::Utf8ToUtf16(key), wide)) return key;
  return nullptr;
}

// `read` with every key spelled as kKeys spells it. A key that is none of
// them, or two keys naming one column ("id" and "ID"), raise JsonLineError.
Json WithKnownKeys(const Json& read) {
  Json object = Json::object();
  std::map<std::string, std::string> spelled;  // known key -> key as written
  for (const auto& item : read.items()) {
    const char* key = KnownKey(item.key());
    if (key == nullptr) throw JsonLineError("unknown key \"" + item.key() + "\"");
    const auto [earlier, fresh] = spelled.emplace(key, item.key());
    if (!fresh)
      throw JsonLineError("keys \"" + earlier->second + "\" and \"" + item.key() +
                          "\" name the same column (letter case is ignored)");
    object[key] = item.value();
  }
  return object;
}

MessageLine ReadMessage(const Json& read) {
  const Json object = WithKnownKeys(read);
  // A message keeps its id and its time: neither can be made up.
  if (!object.contains("id")) throw JsonLineError("key \"id\" is missing: a message keeps its id");
  if (!object.contains("Time")) throw JsonLineError("key \"Time\" is missing: a message keeps its time");

  MessageLine line;
  store::MessageRecord& message = line.message;
  message.id = WholeNumber(object, "id", 1);
  for (const char* key : kTextKeys)
    if (!object.contains(key)) line.left_out.emplace_back(key);
  message.Name = TextField(object, "Name");
  message.address = TextField(object, "address");
  message.kakikomi = TextField(object, "kakikomi");
  const Json& time = object.at("Time");
  const std::optional<platform::DateTime> stored =
      time.is_string() ? ReadStoredTime(time.get_ref<const std::string&>()) : std::nullopt;
  if (!stored) throw JsonLineError("\"Time\" is not a date and time written YYYY-MM-DD HH:MM:SS");
  message.Time = *stored;
  return line;
}

}  // namespace

std::string MessageToJsonLine(const store::MessageRecord& message) {
  Json object;
  object["id"] = message.id;
  object["Name"] = platform::Utf16ToUtf8(message.Name);
  object["address"] = platform::Utf16ToUtf8(message.address);
  object["kakikomi"] = platform::Utf16ToUtf8(message.kakikomi);
  object["Time"] = store::StoredTimeText(message.Time);
  // Strict: a text that is not valid UTF-8 raises rather than being altered
  // (Utf16ToUtf8 never makes one).
  return object.dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::string IdCounterToJsonLine(std::int64_t id_counter) {
  return "{\"" + std::string(kIdCounterKey) + "\":" + std::to_string(id_counter) + "}";
}

bool IsStoredTimeText(std::string_view text) { return ReadStoredTime(text).has_value(); }

std::variant<MessageLine, IdCounterLine> ReadJsonLine(std::string_view line) {
  // Duplicate keys are caught while parsing: the parsed object keeps only one.
  std::set<std::string> seen;
  std::string duplicate;
  const Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      duplicate = parsed.get<std::string>();
    return true;
  };
  Json object;
  try {
    object = Json::parse(line.begin(), line.end(), note_keys);
  } catch (const Json::parse_error& error) {
    throw JsonLineError(std::string("not valid JSON: ") + error.what());
  }
  if (!object.is_object()) throw JsonLineError("not a JSON object");
  if (!duplicate.empty()) throw JsonLineError("key \"" + duplicate + "\" appears twice");
  if (object.contains(kIdCounterKey)) {
    if (object.size() != 1)
      throw JsonLineError(std::string("key \"") + kIdCounterKey + "\" must stand alone on its line");
    return IdCounterLine{WholeNumber(object, kIdCounterKey, 0)};
  }
  return ReadMessage(object);
}

}  // namespace chat::admin
