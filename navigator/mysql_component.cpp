#include "navigator/mysql_component.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/text/control_characters.h"
#include "toolkit/sysutils.h"

namespace navigator {

namespace {
std::uint8_t g_libraryStatus = MysqlLibrary::NotLoaded;
}

// The connection and everything the component's thread touches.
struct TMysqlComponent::Link {
  std::shared_ptr<MysqlLibrary> library;
  std::atomic<MYSQL*> connection{nullptr};
  std::atomic<bool> connected{false};
  std::atomic<bool> databaseSelected{false};
  std::atomic<bool> wanted{false};    // connected once: a lost connection is made again
  std::atomic<bool> stopping{false};  // no new connection: the component is going
  unsigned lastErrno = 0;             // the thread's
  MysqlRetryThrottle throttle;        // the thread's
  MysqlSocketCutter cutter;

  const MysqlApi& Api() const {
    static const MysqlApi none;
    return library ? library->Api() : none;
  }

  void Close() {
    cutter.Disarm();
    if (MYSQL* c = connection.exchange(nullptr); c && Api().mysql_close) Api().mysql_close(c);
    connected = false;
    databaseSelected = false;
  }

  void NoteErrno() {
    MYSQL* c = connection;
    lastErrno = (c && Api().mysql_errno) ? Api().mysql_errno(c) : 0;
  }

  bool Open(const Settings& s) {
    const MysqlApi& api = Api();
    if (stopping || !api.mysql_init || !api.mysql_real_connect || !api.mysql_close) return false;
    if (!throttle.Allowed(s.host)) {
      lastErrno = throttle.LastErrno();
      return false;
    }
    MYSQL* c = api.mysql_init(nullptr);
    if (!c) return false;
    if (api.mysql_options) api.mysql_options(c, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    ApplyConnectionTimeouts(api, c);
    // The library has no mysql_connect: the same call with no database, default port and socket.
    // The statements' values are escaped for the mode PrepareSqlMode sets.
    if (!api.mysql_real_connect(c, s.host.c_str(), s.login.c_str(), s.password.c_str(), nullptr,
                                MysqlConnectionPort(), nullptr, 0) ||
        !PrepareSqlMode(api, c)) {
      lastErrno = api.mysql_errno ? api.mysql_errno(c) : 0;
      if (lastErrno == 0) lastErrno = kMysqlCannotConnect;  // a failure is never "no error"
      throttle.Failed(s.host, lastErrno, std::string());
      api.mysql_close(c);
      return false;
    }
    throttle.Succeeded();
    connection = c;
    cutter.Arm(api, c);
    return true;
  }

  int Connect(const Settings& s) {
    Close();  // an earlier attempt's handle is not left open
    if (!Open(s)) return -1;
    connected = true;
    wanted = true;
    if (!Api().mysql_select_db || Api().mysql_select_db(connection, s.database.c_str()) != 0) {
      databaseSelected = false;
      return -2;
    }
    databaseSelected = true;
    return 0;
  }

  MYSQL_RES* Run(const std::string& sql) {
    const MysqlApi& api = Api();
    if (api.mysql_query(connection, sql.c_str()) != 0) {
      NoteErrno();
      return nullptr;
    }
    lastErrno = 0;
    return api.mysql_store_result(connection);
  }

  // Made again with the same settings; false when it cannot be (or the database not selected
  // where it was before).
  bool Reopen(const Settings& s, bool selected) {
    Close();
    if (!Open(s)) return false;
    connected = true;
    databaseSelected = Api().mysql_select_db && Api().mysql_select_db(connection, s.database.c_str()) == 0;
    return !selected || databaseSelected;
  }

  MYSQL_RES* Query(const Settings& s, const std::string& sql) {
    const bool selected = databaseSelected || !connection;
    lastErrno = kMysqlServerGone;  // what a statement that never reached a server ends with
    // Lost earlier and not made again then: made again now, when the retry interval allows.
    if (!connection) return Reopen(s, selected) ? Run(sql) : nullptr;
    MYSQL_RES* result = Run(sql);
    if (!result && (lastErrno == kMysqlServerGone || lastErrno == kMysqlServerLost)) {
      // Reopen once with the same settings and run the statement again.
      if (!Reopen(s, selected)) return nullptr;
      result = Run(sql);
    }
    return result;
  }

  void Release(MYSQL_RES* result) const {
    if (result && Api().mysql_free_result) Api().mysql_free_result(result);
  }
};

namespace {
std::string ColumnNameOf(const MysqlApi& api, MYSQL_RES* result, unsigned column) {
  if (!result || !api.mysql_num_fields || !api.mysql_fetch_field_direct || column >= api.mysql_num_fields(result))
    return std::string();
  const MYSQL_FIELD* field = api.mysql_fetch_field_direct(result, column);
  if (!field || !field->name) return std::string();
  return std::string(field->name, field->name_length);
}

std::vector<std::string> ColumnNamesOf(const MysqlApi& api, MYSQL_RES* result) {
  std::vector<std::string> names;
  const unsigned count = result && api.mysql_num_fields ? api.mysql_num_fields(result) : 0;
  for (unsigned i = 0; i < count; ++i) names.push_back(ColumnNameOf(api, result, i));
  return names;
}

// Every row of a result; the result is not released.
std::vector<std::vector<std::string>> RowsOf(const MysqlLibrary& library, MYSQL_RES* result) {
  std::vector<std::vector<std::string>> rows;
  if (!result || !library.Api().mysql_fetch_row) return rows;
  while (MYSQL_ROW row = library.Api().mysql_fetch_row(result)) rows.push_back(library.RowValues(result, row));
  return rows;
}

// Statements that only read: anything else may change data and is never dropped.
bool OnlyReads(const std::string& sql) {
  size_t at = sql.find_first_not_of(" \t\r\n(");
  if (at == std::string::npos) return true;
  std::string word;
  for (; at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at])); ++at)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at])));
  for (const char* r : {"SELECT", "SHOW", "DESCRIBE", "DESC", "EXPLAIN", "HELP"})
    if (word == r) return true;
  return false;
}
}  // namespace

TMysqlComponent::TMysqlComponent(toolkit::TComponent* owner)
    : TComponent(owner), link_(std::make_shared<Link>()), calls_(std::make_unique<MysqlCallThread>()) {
  LoadLibMysql();
}

TMysqlComponent::~TMysqlComponent() {
  StopCalls();
  if (library_) {
    library_.reset();
    g_libraryStatus = MysqlLibrary::NotLoaded;
  }
}

MYSQL* TMysqlComponent::ConnectionHandle() const { return link_->connection; }
bool TMysqlComponent::Connected() const { return link_->connected; }
bool TMysqlComponent::DatabaseSelected() const { return link_->databaseSelected; }
bool TMysqlComponent::Waiting() const { return !calls_->Idle(); }
bool TMysqlComponent::Used() const { return link_->connection || link_->wanted; }

// Also ignored while a call that did not answer in time still runs on the thread.
void TMysqlComponent::SetHost(const std::string& v) {
  if (!Connected() && !Waiting()) host_ = v;
}
void TMysqlComponent::SetLogin(const std::string& v) {
  if (!Connected() && !Waiting()) login_ = v;
}
void TMysqlComponent::SetPassword(const std::string& v) {
  if (!Connected() && !Waiting()) password_ = v;
}
void TMysqlComponent::SetDatabase(const std::string& v) {
  if (!Connected() && !Waiting()) database_ = v;
}

std::uint8_t TMysqlComponent::LibraryStatus() { return g_libraryStatus; }

std::uint8_t TMysqlComponent::Status() const {
  return library_ ? library_->GetStatus() : MysqlLibrary::NotLoaded;
}

const MysqlApi& TMysqlComponent::Api() const {
  static const MysqlApi none;
  return library_ ? library_->Api() : none;
}

std::uint8_t TMysqlComponent::LoadLibMysql(const std::string& name) {
  UnloadLibMysql();
  library_ = MysqlLibrary::Acquire(name.empty() ? libraryName_ : name);
  link_->library = library_;  // the thread is idle (or new): nothing uses the link meanwhile
  g_libraryStatus = library_->GetStatus();
  return g_libraryStatus;
}

void TMysqlComponent::UnloadLibMysql() {
  // The connection goes first: its handle belongs to the library being released. A call still
  // under way keeps both, on a thread of its own, until it ends; this one starts afresh.
  if (calls_->Idle()) {
    link_->Close();
    link_->wanted = false;
  } else {
    StopCalls();
    link_ = std::make_shared<Link>();
    calls_ = std::make_unique<MysqlCallThread>();
  }
  if (library_) {
    library_.reset();
    link_->library.reset();
    g_libraryStatus = MysqlLibrary::NotLoaded;
  }
}

void TMysqlComponent::StopCalls() {
  // What is queued still runs (statements that change data) and the connection is closed on the
  // thread; a server that does not answer has its call cut, and is not waited for beyond that.
  std::shared_ptr<Link> link = link_;
  const bool ended = calls_->Stop([link] { link->Close(); },
                                  [link] {
                                    link->stopping = true;
                                    link->cutter.Cut();
                                  });
  if (!ended && link->library) KeepLoaded(link->library);
}

int TMysqlComponent::Connect() {
  if (Connected() && DatabaseSelected()) return 0;
  auto r = std::make_shared<int>(-1);
  std::shared_ptr<Link> link = link_;
  const Settings s = Current();
  if (calls_->Call([link, s, r] { *r = link->Connect(s); }) == MysqlCallThread::Run::Done) return *r;
  return -1;
}

MYSQL_RES* TMysqlComponent::Query(const char* sql) {
  if (!sql) {
    lastQuery_ = QueryState::NotRun;
    return nullptr;
  }
  const std::string text = sql;
  return Send(text, OnlyReads(text) ? MysqlCallThread::Kind::Read : MysqlCallThread::Kind::Write);
}

MYSQL_RES* TMysqlComponent::Query(const std::string& sql) { return Query(sql.c_str()); }

MYSQL_RES* TMysqlComponent::Query(const std::string& sql, LateRows late) {
  return Send(sql, OnlyReads(sql) ? MysqlCallThread::Kind::Read : MysqlCallThread::Kind::Write, std::move(late));
}

MYSQL_RES* TMysqlComponent::QueryNow(const std::string& sql) {
  return Send(sql, OnlyReads(sql) ? MysqlCallThread::Kind::Read : MysqlCallThread::Kind::WriteNow);
}

MYSQL_RES* TMysqlComponent::Send(const std::string& text, MysqlCallThread::Kind kind, LateRows late) {
  lastQuery_ = QueryState::NotRun;
  lastErrno_ = 0;
  const MysqlApi& api = Api();
  if (!api.mysql_query || !api.mysql_store_result) return nullptr;
  if (!link_->connection && !link_->wanted) return nullptr;
  auto result = std::make_shared<MYSQL_RES*>(nullptr);
  auto errNo = std::make_shared<unsigned>(0);
  std::shared_ptr<Link> link = link_;
  const Settings s = Current();
  switch (calls_->Call([link, s, result, errNo, text] {
                         *result = link->Query(s, text);
                         *errNo = *result ? 0 : link->lastErrno;
                       },
                       [link, result, late] {
                         // Nobody waits for it any more, except what the caller wants of its rows.
                         if (late && *result && link->library)
                           late(ColumnNamesOf(link->Api(), *result), RowsOf(*link->library, *result));
                         link->Release(*result);
                         *result = nullptr;
                       },
                       kind)) {
    case MysqlCallThread::Run::Done:
      lastQuery_ = QueryState::Answered;
      lastErrno_ = *errNo;
      return *result;
    case MysqlCallThread::Run::Late:
      lastQuery_ = QueryState::NoAnswer;
      return nullptr;
    case MysqlCallThread::Run::Queued:
      lastQuery_ = QueryState::Queued;
      return nullptr;
    case MysqlCallThread::Run::Busy:
      return nullptr;
  }
  return nullptr;
}

void TMysqlComponent::FreeResult(MYSQL_RES* result) const {
  if (result && Api().mysql_free_result) Api().mysql_free_result(result);
}

std::string TMysqlComponent::ColumnName(MYSQL_RES* result, unsigned column) const {
  return ColumnNameOf(Api(), result, column);
}

std::vector<std::string> TMysqlComponent::ColumnNames(MYSQL_RES* result) const { return ColumnNamesOf(Api(), result); }

namespace {
// The caller column is one character, then the number: the character goes first, whatever its
// encoding (a byte that starts no character counts as one), and only then is the number
// cleaned, so that a control marker never takes a digit with it.
std::string CallerNumber(const std::string& column) {
  if (column.empty()) return std::string();
  char32_t cp = 0;
  const size_t marker = std::max<size_t>(platform::Utf8CharAt(column, 0, &cp), 1);
  // At most 11 characters, never cut inside one.
  return toolkit::CharCopy(platform::WithoutControls(column.substr(marker)), 1, 11);
}
}  // namespace

void TMysqlComponent::PutRow(const std::vector<std::string>& row, const TextSetter& editA, const TextSetter& editB,
                             const TextSetter& editC, const TextSetter& editD) {
  // A result with fewer than four columns reads the missing ones as empty.
  std::vector<std::string> v = row;
  v.resize(4);
  auto put = [](const TextSetter& set, const std::string& value) { if (set) set(value); };
  put(editA, v[0]);
  // The voice server's numbers are a peer's: no control character in any encoding is shown
  // or looked up (and none counts among the caller number's digits).
  put(editB, platform::WithoutControls(v[2]));
  put(editC, CallerNumber(v[1]));
  put(editD, v[3]);
}

void TMysqlComponent::FillEdits(const TextSetter& editA, const TextSetter& editB,
                                const TextSetter& editC, const TextSetter& editD, MYSQL_RES* result) {
  for (const auto& row : Rows(result)) PutRow(row, editA, editB, editC, editD);
}

std::vector<std::vector<std::string>> TMysqlComponent::Rows(MYSQL_RES* result) {
  std::vector<std::vector<std::string>> rows;
  if (!result || !library_) return rows;
  struct Release {
    const TMysqlComponent* self;
    MYSQL_RES* result;
    ~Release() { self->FreeResult(result); }
  } release{this, result};
  return RowsOf(*library_, result);
}

void TMysqlComponent::FillStrings(const TextSetter& add, MYSQL_RES* result) {
  if (!result || !library_) return;
  struct Release {
    const TMysqlComponent* self;
    MYSQL_RES* result;
    ~Release() { self->FreeResult(result); }
  } release{this, result};
  const MysqlApi& api = Api();
  if (!api.mysql_fetch_row) return;
  while (MYSQL_ROW row = api.mysql_fetch_row(result)) {
    std::vector<std::string> v = library_->RowValues(result, row);
    if (add) add(v.empty() ? std::string() : v[0]);
  }
}

}  // namespace navigator
