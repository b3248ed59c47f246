// Connection and Recordset: cursor semantics over a backend's index seeks.
#include "store/message_store.h"

#include <cmath>
#include <string>

#include "platform/decimal_text.h"
#include "platform/request_failure.h"
#include "platform/text_case.h"
#include "store/open_store.h"
#include "store/store_failure.h"

namespace chat::store {
namespace {

// Raised for a table or field name the view lacks, and for Find on any field but "id".
[[noreturn]] void RaiseItemNotFound() {
  throw StoreFailure(kItemNotFound,
                     u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

enum class Column { kId, kName, kAddress, kKakikomi, kTime };

// Letter case is ignored, so "Kakikomi" and "KAKIKOMI" name the same column. Any other name
// raises, so nothing falls off the end.
Column ColumnNamed(std::u16string_view name) {
  using platform::EqualsIgnoringCase;
  if (EqualsIgnoringCase(name, u"ID")) return Column::kId;
  if (EqualsIgnoringCase(name, u"NAME")) return Column::kName;
  if (EqualsIgnoringCase(name, u"ADDRESS")) return Column::kAddress;
  if (EqualsIgnoringCase(name, u"KAKIKOMI")) return Column::kKakikomi;
  if (EqualsIgnoringCase(name, u"TIME")) return Column::kTime;
  RaiseItemNotFound();
}

}  // namespace

std::u16string FieldDataToText(FieldData value) {
  // The text is moved out of the by-value parameter rather than copied.
  if (auto* text = std::get_if<std::u16string>(&value)) return std::move(*text);
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    return platform::DecimalText(*number);
  }
  // DateTime is the only alternative left here, so std::get cannot fail.
  return platform::FormatRegionalDateTime(std::get<platform::DateTime>(value));
}

void Connection::Open(std::string_view connection_string, std::u16string_view, std::u16string_view, int) {
  // User, password and options are ignored. Any session already held is replaced and destroyed.
  session_ = OpenStoreSession(connection_string);
}

void Connection::Close() { session_.reset(); }

StoreSession& Connection::Session() {
  // Using a connection that is not open raises the no-current-record failure.
  if (!session_) RaiseNoCurrentRecord();
  return *session_;
}

void Recordset::Open(std::u16string_view source, Connection& active_connection, CursorType, LockType lock_type,
                     int) {
  if (!platform::EqualsIgnoringCase(source, u"CHAT")) RaiseItemNotFound();
  // The view keeps only a pointer, so the Connection must keep this session until the view is
  // closed.
  session_ = &active_connection.Session();
  reading_ = lock_type == adLockReadOnly;
  if (reading_) {
    // plan_ is handed over before MoveFirst, so PlanPage must come before Open for the backend to
    // read the page in one go.
    session_->BeginReading(plan_);
    MoveFirst();
  } else {
    // The posting view only adds a record: it checks the table but reads no
    // row, so it takes no snapshot that a write would have to upgrade.
    session_->BeginPosting();
    session_->CheckTable();
  }
}

void Recordset::Close() {
  if (session_ != nullptr && reading_) session_->EndReading();
  session_ = nullptr;
  // An AddNew record that was never stored by Update is discarded here.
  current_.reset();
  pending_.reset();
}

// Every move comes here. The cached row is dropped so Fields reads the new record lazily. With no
// id, current_id_ keeps its old value and the view stands at `otherwise`.
void Recordset::StandOn(std::optional<std::int64_t> id, Position otherwise) {
  current_.reset();
  if (id) {
    position_ = Position::kRecord;
    current_id_ = *id;
  } else {
    position_ = otherwise;
  }
}

// On an empty table MoveFirst lands at EOF and MoveLast at BOF.
void Recordset::MoveFirst() { StandOn(session_->FirstId(), Position::kEOF); }

void Recordset::MoveLast() { StandOn(session_->LastId(), Position::kBOF); }

void Recordset::MoveNext() {
  if (position_ == Position::kEOF) RaiseNoCurrentRecord();
  // From BOF the next record is the first one.
  if (position_ == Position::kBOF) return StandOn(session_->FirstId(), Position::kEOF);
  StandOn(session_->IdAfter(current_id_), Position::kEOF);
}

void Recordset::MovePrevious() {
  if (position_ == Position::kBOF) RaiseNoCurrentRecord();
  // From EOF the previous record is the last one. For example, after MoveLast and a MoveNext to
  // EOF, MovePrevious returns to the last record.
  if (position_ == Position::kEOF) return StandOn(session_->LastId(), Position::kBOF);
  StandOn(session_->IdBefore(current_id_), Position::kBOF);
}

void Recordset::Find(std::u16string_view field, double value) {
  // The field name is checked before the position, so an unknown field fails even at EOF.
  if (ColumnNamed(field) != Column::kId) RaiseItemNotFound();
  if (position_ == Position::kEOF) return;
  if (position_ == Position::kBOF) MoveFirst();
  if (position_ == Position::kEOF) return;
  // Ids are whole numbers: any other value matches none.
  const bool whole = std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e18;
  const auto id = whole ? static_cast<std::int64_t>(value) : 0;
  // Only ids at or after the current one count. Standing on id 40, Find for 25 goes to EOF even
  // when 25 exists.
  if (whole && id >= current_id_ && session_->HasId(id))
    StandOn(id, Position::kEOF);
  else
    StandOn(std::nullopt, Position::kEOF);
}

FieldData Recordset::Fields(std::u16string_view name) {
  const Column column = ColumnNamed(name);
  if (position_ != Position::kRecord) RaiseNoCurrentRecord();
  // "id" comes from the cursor without reading the row.
  if (column == Column::kId) return current_id_;
  // The row is read once per position and cached until the next move.
  if (!current_) current_ = session_->ReadMessage(current_id_);
  switch (column) {
    case Column::kName:
      return current_->Name;
    case Column::kAddress:
      return current_->address;
    case Column::kKakikomi:
      return current_->kakikomi;
    default:
      // Whichever alternative the stored time holds is handed on as the matching FieldData
      // alternative.
      return std::visit([](const auto& time) -> FieldData { return time; }, current_->Time);
  }
}

// Starts an empty record, discarding any earlier one that was not stored.
void Recordset::AddNew() { pending_.emplace(); }

void Recordset::SetCollect(std::u16string_view name, FieldData value) {
  const Column column = ColumnNamed(name);
  if (!pending_) RaiseNoCurrentRecord();
  switch (column) {
    case Column::kName:
      // Any value is accepted as text, e.g. the number 42 becomes "42".
      pending_->Name = FieldDataToText(std::move(value));
      break;
    case Column::kAddress:
      pending_->address = FieldDataToText(std::move(value));
      break;
    case Column::kKakikomi:
      pending_->kakikomi = FieldDataToText(std::move(value));
      break;
    case Column::kTime: {
      const auto* time = std::get_if<platform::DateTime>(&value);
      // "Time" takes only a DateTime; a text or a number is a type mismatch.
      if (time == nullptr) platform::RaiseFailure(platform::kTypeMismatch);
      pending_->Time = *time;
      break;
    }
    case Column::kId:
      // The store assigns "id".
      platform::RaiseFailure(platform::kInvalidArgument);
  }
}

void Recordset::Update() {
  if (!pending_) RaiseNoCurrentRecord();
  // If the insert throws, the reset below is never reached and the pending record is kept.
  const std::int64_t id = session_->InsertMessage(*pending_);
  pending_.reset();
  // The view then stands on the stored record, so Fields("id") gives the id the store assigned.
  StandOn(id, Position::kEOF);
}

void Recordset::Update(const PostingGuard& guard) {
  if (!pending_) RaiseNoCurrentRecord();
  // The same as Update, with `guard` checked inside the storing transaction.
  const std::int64_t id = session_->InsertPosting(*pending_, guard);
  pending_.reset();
  StandOn(id, Position::kEOF);
}

}  // namespace chat::store
