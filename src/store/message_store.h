// The board's view of the message table "CHAT": a Connection and a Recordset
// with the cursor operations the board pages with, over one backend.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/store_failure.h"
#include "store/store_session.h"

namespace chat::store {

enum CursorType { adOpenKeyset = 1, adOpenStatic = 3 };
enum LockType { adLockReadOnly = 1, adLockOptimistic = 3 };
inline constexpr int adCmdTable = 2;
inline constexpr int adConnectUnspecified = -1;

// A field name the table does not have.
inline constexpr std::int32_t kItemNotFound = 3265;

// A field's value: a whole number ("id"), a text, or a stored time.
using FieldData = std::variant<std::int64_t, std::u16string, platform::DateTime>;

// The value as text: a number in decimal, a time in the regional
// default form "yyyy/MM/dd H:mm:ss", a text as it is (moved out, not copied).
std::u16string FieldDataToText(FieldData value);

class Connection {
 public:
  // Opens the store named by `connection_string`; raises the
  // store's failure when it cannot. User and password are not used: secrets
  // come from the backend's own means.
  void Open(std::string_view connection_string, std::u16string_view user_id, std::u16string_view password,
            int options);
  void Close();
  StoreSession& Session();
  // The version of the store's contents now (StoreSession::Version); read
  // outside any view.
  std::optional<ContentVersion> ContentsVersion() { return Session().Version(); }

 private:
  std::unique_ptr<StoreSession> session_;
};

class Recordset {
 public:
  // Opens "CHAT" on `active_connection`. A read-only lock gives the
  // reading mode, one consistent snapshot until Close; any other lock gives
  // the posting mode. The view then stands on the first record (EOF when the
  // table is empty).
  void Open(std::u16string_view source, Connection& active_connection, CursorType cursor_type,
            LockType lock_type, int options);
  void Close();

  // Before a reading Open: the view is for one board page starting at the
  // record whose "id" equals `start` (the newest record when none). A
  // backend that reads in round trips then reads the whole page in one
  // (StoreSession::BeginReading).
  void PlanPage(std::optional<double> start) { plan_ = PagePlan{start}; }

  bool IsBOF() const { return position_ == Position::kBOF; }
  bool IsEOF() const { return position_ == Position::kEOF; }

  // Cursor moves; MoveNext at EOF and MovePrevious at BOF are failure 3021.
  void MoveFirst();
  void MoveLast();
  void MoveNext();
  void MovePrevious();

  // Moves forward from the current record (inclusive) to the first
  // record whose `field` equals `value` as a number, by index seek; to EOF
  // when there is none. Only "id" can be sought (else failure 3265).
  void Find(std::u16string_view field, double value);

  // The named field of the current record; failure 3021 at BOF or
  // EOF, 3265 for a name the table lacks (letter case ignored).
  FieldData Fields(std::u16string_view name);

  // Posting: begins a new record, sets its fields, stores it.
  void AddNew();
  void SetCollect(std::u16string_view name, FieldData value);
  void Update();
  // Update under the posting rules: `guard` is checked inside the
  // transaction that stores the record (PostingGuard, store_session.h).
  void Update(const PostingGuard& guard);

 private:
  enum class Position { kBOF, kRecord, kEOF };
  void StandOn(std::optional<std::int64_t> id, Position otherwise);

  StoreSession* session_ = nullptr;
  std::optional<PagePlan> plan_;
  bool reading_ = false;
  Position position_ = Position::kEOF;
  std::int64_t current_id_ = 0;
  std::optional<MessageRecord> current_;
  std::optional<NewMessage> pending_;
};

// The reading view of one board operation, with its connection.
struct StoreView {
  Connection connection;
  Recordset records;
};

}  // namespace chat::store
