#include "navigator/mysql_component.h"

namespace navigator {

namespace {
std::uint8_t g_libraryStatus = MysqlLibrary::NotLoaded;
}

TMysqlComponent::TMysqlComponent(toolkit::TComponent* owner)
    : TComponent(owner), calls_(std::make_unique<MysqlCallThread>()) {
  LoadLibMysql();
}

TMysqlComponent::~TMysqlComponent() {
  calls_.reset();  // a call under way ends within its time-outs
  UnloadLibMysql();
}

// Also ignored while a call that did not answer in time still uses them on the thread.
void TMysqlComponent::SetHost(const std::string& v) {
  if (!connected_ && !Waiting()) host_ = v;
}
void TMysqlComponent::SetLogin(const std::string& v) {
  if (!connected_ && !Waiting()) login_ = v;
}
void TMysqlComponent::SetPassword(const std::string& v) {
  if (!connected_ && !Waiting()) password_ = v;
}
void TMysqlComponent::SetDatabase(const std::string& v) {
  if (!connected_ && !Waiting()) database_ = v;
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
  g_libraryStatus = library_->GetStatus();
  return g_libraryStatus;
}

void TMysqlComponent::UnloadLibMysql() {
  // The connection goes first: its handle belongs to the library being released. A call still
  // under way on the thread keeps both until it ends.
  if (Waiting() && calls_) calls_ = std::make_unique<MysqlCallThread>();
  wanted_ = false;
  CloseConnection();
  if (library_) {
    library_.reset();
    g_libraryStatus = MysqlLibrary::NotLoaded;
  }
}

void TMysqlComponent::CloseConnection() {
  if (MYSQL* c = connection_.exchange(nullptr); c && library_ && library_->Api().mysql_close)
    library_->Api().mysql_close(c);
  connected_ = false;
  databaseSelected_ = false;
}

void TMysqlComponent::NoteErrno() {
  lastErrno_ = (connection_ && Api().mysql_errno) ? Api().mysql_errno(connection_) : 0;
}

bool TMysqlComponent::OpenConnection() {
  const MysqlApi& api = Api();
  if (!api.mysql_init || !api.mysql_real_connect || !api.mysql_close) return false;
  if (!throttle_.Allowed(host_)) {
    lastErrno_ = throttle_.LastErrno();
    return false;
  }
  MYSQL* c = api.mysql_init(nullptr);
  if (!c) return false;
  if (api.mysql_options) api.mysql_options(c, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  ApplyConnectionTimeouts(api, c);
  // The library has no mysql_connect: the same call with no database, default port and socket.
  if (!api.mysql_real_connect(c, host_.c_str(), login_.c_str(), password_.c_str(), nullptr,
                              MysqlConnectionPort(), nullptr, 0)) {
    lastErrno_ = api.mysql_errno ? api.mysql_errno(c) : 0;
    throttle_.Failed(host_, lastErrno_, std::string());
    api.mysql_close(c);
    return false;
  }
  throttle_.Succeeded();
  connection_ = c;
  return true;
}

int TMysqlComponent::Connect() {
  if (connected_ && databaseSelected_) return 0;
  auto r = std::make_shared<int>(-1);
  switch (calls_->Call([this, r] { *r = ConnectNow(); }, [this] { ++lateEnded_; })) {
    case MysqlCallThread::Run::Done:
      return *r;
    case MysqlCallThread::Run::Late:
      // Its end may already have been counted: the thread does not wait for this.
      ++lateCalls_;
      return -1;
    case MysqlCallThread::Run::Busy:
      return -1;
  }
  return -1;
}

int TMysqlComponent::ConnectNow() {
  CloseConnection();  // an earlier attempt's handle is not left open
  if (!OpenConnection()) return -1;
  connected_ = true;
  wanted_ = true;
  if (!Api().mysql_select_db || Api().mysql_select_db(connection_, database_.c_str()) != 0) {
    databaseSelected_ = false;
    return -2;
  }
  databaseSelected_ = true;
  return 0;
}

MYSQL_RES* TMysqlComponent::RunQuery(const char* sql) {
  const MysqlApi& api = Api();
  if (api.mysql_query(connection_, sql) != 0) {
    NoteErrno();
    return nullptr;
  }
  lastErrno_ = 0;
  return api.mysql_store_result(connection_);
}

MYSQL_RES* TMysqlComponent::Query(const char* sql) {
  const MysqlApi& api = Api();
  if (!sql || !api.mysql_query || !api.mysql_store_result) return nullptr;
  if (!connection_ && !wanted_) return nullptr;
  auto result = std::make_shared<MYSQL_RES*>(nullptr);
  const std::string text = sql;
  switch (calls_->Call([this, result, text] { *result = QueryNow(text); },
                       [this, result] {
                         // Nobody waits for it any more.
                         FreeResult(*result);
                         ++lateEnded_;
                       })) {
    case MysqlCallThread::Run::Done:
      return *result;
    case MysqlCallThread::Run::Late:
      ++lateCalls_;
      return nullptr;
    case MysqlCallThread::Run::Busy:
      return nullptr;
  }
  return nullptr;
}

MYSQL_RES* TMysqlComponent::QueryNow(const std::string& sql) {
  const MysqlApi& api = Api();
  const bool selected = databaseSelected_ || !connection_;
  if (!connection_) {
    // Lost earlier and not made again then: made again now, when the retry interval allows.
    if (!OpenConnection()) return nullptr;
    connected_ = true;
    databaseSelected_ = api.mysql_select_db && api.mysql_select_db(connection_, database_.c_str()) == 0;
    if (selected && !databaseSelected_) return nullptr;
    return RunQuery(sql.c_str());
  }
  MYSQL_RES* result = RunQuery(sql.c_str());
  if (!result && (lastErrno_ == kMysqlServerGone || lastErrno_ == kMysqlServerLost)) {
    // Reopen once with the same settings and run the statement again.
    CloseConnection();
    if (!OpenConnection()) return nullptr;
    connected_ = true;
    databaseSelected_ = api.mysql_select_db && api.mysql_select_db(connection_, database_.c_str()) == 0;
    if (selected && !databaseSelected_) return nullptr;
    result = RunQuery(sql.c_str());
  }
  return result;
}

MYSQL_RES* TMysqlComponent::Query(const std::string& sql) { return Query(sql.c_str()); }

void TMysqlComponent::FreeResult(MYSQL_RES* result) const {
  if (result && Api().mysql_free_result) Api().mysql_free_result(result);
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
    put(editA, v[0]);
    put(editB, v[2]);
    put(editC, v[1].size() > 1 ? v[1].substr(1, 11) : std::string());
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
