#include "navigator/mysql_component.h"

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

MYSQL_RES* TMysqlComponent::QueryNow(const std::string& sql) {
  return Send(sql, OnlyReads(sql) ? MysqlCallThread::Kind::Read : MysqlCallThread::Kind::WriteNow);
}

MYSQL_RES* TMysqlComponent::Send(const std::string& text, MysqlCallThread::Kind kind) {
  lastQuery_ = QueryState::NotRun;
  const MysqlApi& api = Api();
  if (!api.mysql_query || !api.mysql_store_result) return nullptr;
  if (!link_->connection && !link_->wanted) return nullptr;
  auto result = std::make_shared<MYSQL_RES*>(nullptr);
  std::shared_ptr<Link> link = link_;
  const Settings s = Current();
  switch (calls_->Call([link, s, result, text] { *result = link->Query(s, text); },
                       [link, result] {
                         // Nobody waits for it any more.
                         link->Release(*result);
                         *result = nullptr;
                       },
                       kind)) {
    case MysqlCallThread::Run::Done:
      lastQuery_ = QueryState::Answered;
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
  const MysqlApi& api = Api();
  if (!result || !api.mysql_num_fields || !api.mysql_fetch_field_direct || column >= api.mysql_num_fields(result))
    return std::string();
  const MYSQL_FIELD* field = api.mysql_fetch_field_direct(result, column);
  if (!field || !field->name) return std::string();
  return std::string(field->name, field->name_length);
}

void TMysqlComponent::FillEdits(const TextSetter& editA, const TextSetter& editB,
                                const TextSetter& editC, const TextSetter& editD, MYSQL_RES* result) {
  if (!result || !library_) return;
  struct Release {
    const TMysqlComponent* self;
    MYSQL_RES* result;
    ~Release() { self->FreeResult(result); }
  } release{this, result};
  const MysqlApi& api = Api();
  if (!api.mysql_fetch_row) return;
  auto put = [](const TextSetter& set, const std::string& v) { if (set) set(v); };
  while (MYSQL_ROW row = api.mysql_fetch_row(result)) {
    // A result with fewer than four columns reads the missing ones as empty.
    std::vector<std::string> v = library_->RowValues(result, row);
    v.resize(4);
    // The voice server's numbers are a peer's: no control character in any encoding is shown
    // or looked up (and none counts among the caller number's digits).
    v[1] = platform::WithoutControls(v[1]);
    v[2] = platform::WithoutControls(v[2]);
    put(editA, v[0]);
    put(editB, v[2]);
    put(editC, toolkit::CharCopy(v[1], 2, 11));
    put(editD, v[3]);
  }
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
