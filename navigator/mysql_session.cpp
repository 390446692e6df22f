#include "navigator/mysql_session.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace navigator {

namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::weak_ptr<MysqlLibrary>>& Registry() {
  static std::map<std::string, std::weak_ptr<MysqlLibrary>> r;
  return r;
}

template <class F>
void Bind(void* handle, F& slot, const char* name, std::vector<std::string>* missing) {
  void* p = dlsym(handle, name);
  slot = reinterpret_cast<F>(p);
  if (!p && missing) missing->push_back(name);
}

}  // namespace

std::shared_ptr<MysqlLibrary> MysqlLibrary::Acquire(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& slot = Registry()[fileName];
  if (auto existing = slot.lock()) return existing;
  std::shared_ptr<MysqlLibrary> lib(new MysqlLibrary(fileName));
  slot = lib;
  return lib;
}

MysqlLibrary::MysqlLibrary(std::string fileName) : fileName_(std::move(fileName)) {
  handle_ = fileName_.empty() ? nullptr : dlopen(fileName_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    status_ = LoadFailed;
    return;
  }
  std::vector<std::string>* m = &missing_;
#define OSTREL_BIND(n) Bind(handle_, api_.n, #n, m)
  OSTREL_BIND(mysql_init);
  OSTREL_BIND(mysql_connect);
  OSTREL_BIND(mysql_change_user);
  OSTREL_BIND(mysql_real_connect);
  OSTREL_BIND(mysql_close);
  OSTREL_BIND(mysql_select_db);
  OSTREL_BIND(mysql_query);
  OSTREL_BIND(mysql_send_query);
  OSTREL_BIND(mysql_read_query_result);
  OSTREL_BIND(mysql_real_query);
  OSTREL_BIND(mysql_create_db);
  OSTREL_BIND(mysql_drop_db);
  OSTREL_BIND(mysql_shutdown);
  OSTREL_BIND(mysql_dump_debug_info);
  OSTREL_BIND(mysql_refresh);
  OSTREL_BIND(mysql_kill);
  OSTREL_BIND(mysql_ping);
  OSTREL_BIND(mysql_stat);
  OSTREL_BIND(mysql_get_server_info);
  OSTREL_BIND(mysql_get_client_info);
  OSTREL_BIND(mysql_get_host_info);
  OSTREL_BIND(mysql_get_proto_info);
  OSTREL_BIND(mysql_list_dbs);
  OSTREL_BIND(mysql_list_tables);
  OSTREL_BIND(mysql_list_fields);
  OSTREL_BIND(mysql_list_processes);
  OSTREL_BIND(mysql_store_result);
  OSTREL_BIND(mysql_use_result);
  OSTREL_BIND(mysql_options);
  OSTREL_BIND(mysql_free_result);
  OSTREL_BIND(mysql_data_seek);
  OSTREL_BIND(mysql_row_seek);
  OSTREL_BIND(mysql_field_seek);
  OSTREL_BIND(mysql_fetch_row);
  OSTREL_BIND(mysql_fetch_lengths);
  OSTREL_BIND(mysql_fetch_field);
  OSTREL_BIND(mysql_escape_string);
  OSTREL_BIND(mysql_real_escape_string);
  OSTREL_BIND(mysql_debug);
  OSTREL_BIND(mysql_odbc_escape_string);
  OSTREL_BIND(myodbc_remove_escape);
  OSTREL_BIND(mysql_thread_safe);
  OSTREL_BIND(mysql_field_count);
  OSTREL_BIND(mysql_affected_rows);
  OSTREL_BIND(mysql_insert_id);
  OSTREL_BIND(mysql_errno);
  OSTREL_BIND(mysql_error);
  OSTREL_BIND(mysql_info);
  OSTREL_BIND(mysql_thread_id);
  OSTREL_BIND(mysql_character_set_name);
  OSTREL_BIND(mysql_num_rows);
  OSTREL_BIND(mysql_num_fields);
  OSTREL_BIND(mysql_eof);
  OSTREL_BIND(mysql_fetch_field_direct);
  OSTREL_BIND(mysql_fetch_fields);
  OSTREL_BIND(mysql_row_tell);
  OSTREL_BIND(mysql_field_tell);
#undef OSTREL_BIND
  Bind(handle_, api_.mysql_server_end, "mysql_server_end", nullptr);
  status_ = missing_.empty() ? Complete : Incomplete;
}

MysqlLibrary::~MysqlLibrary() {
  if (!handle_) return;
  // The library keeps global state (character sets, plugins) that it frees only when asked.
  if (api_.mysql_server_end) api_.mysql_server_end();
  dlclose(handle_);
}

std::vector<std::string> MysqlLibrary::RowValues(MYSQL_RES* result, MYSQL_ROW row) const {
  std::vector<std::string> values;
  if (!result || !row || !api_.mysql_num_fields) return values;
  const unsigned n = api_.mysql_num_fields(result);
  unsigned long* lengths = api_.mysql_fetch_lengths ? api_.mysql_fetch_lengths(result) : nullptr;
  values.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    if (!row[i])
      values.emplace_back();
    else if (lengths)
      values.emplace_back(row[i], lengths[i]);
    else
      values.emplace_back(row[i]);
  }
  return values;
}

std::string MysqlEscapePlain(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\x1a': out += "\\Z"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      default: out += c;
    }
  }
  return out;
}

std::string MysqlLibrary::Escape(MYSQL* connection, const std::string& value) const {
  if (connection && api_.mysql_real_escape_string) {
    std::string buf(value.size() * 2 + 1, '\0');
    unsigned long n = api_.mysql_real_escape_string(connection, buf.data(), value.data(),
                                                    static_cast<unsigned long>(value.size()));
    if (n != static_cast<unsigned long>(-1)) {
      buf.resize(n);
      return buf;
    }
  }
  return MysqlEscapePlain(value);
}

// --- connection limits ----------------------------------------------------------------------

MysqlTimeouts& MysqlConnectionTimeouts() {
  static MysqlTimeouts t;
  return t;
}

unsigned& MysqlConnectionPort() {
  static unsigned port = 0;
  return port;
}

void ApplyConnectionTimeouts(const MysqlApi& api, MYSQL* handle) {
  if (!api.mysql_options || !handle) return;
  const MysqlTimeouts& t = MysqlConnectionTimeouts();
  const unsigned connect = t.connect, read = t.read, write = t.write;
  api.mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect);
  api.mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &read);
  api.mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &write);
}

bool MysqlRetryThrottle::Allowed(const std::string& host) const {
  if (!failed_ || host != host_) return true;
  return platform::TicksSince(tick_, platform::GetTickCount()) >= kRetryInterval;
}

void MysqlRetryThrottle::Failed(const std::string& host, unsigned errNo, const std::string& error) {
  failed_ = true;
  host_ = host;
  tick_ = platform::GetTickCount();
  errno_ = errNo;
  error_ = error;
}

// --- session --------------------------------------------------------------------------------

MysqlSession::MysqlSession(const std::string& libraryName)
    : library_(MysqlLibrary::Acquire(libraryName)) {}

MysqlSession::~MysqlSession() { Close(); }

bool MysqlSession::Open(const std::string& host) {
  Close();
  host_ = host;
  lastErrno_ = 0;
  lastError_.clear();
  const MysqlApi& api = library_->Api();
  if (!api.mysql_init || !api.mysql_real_connect || !api.mysql_close) {
    lastError_ = "MySQL client library not available: " + library_->FileName();
    return false;
  }
  if (!throttle_.Allowed(host)) {
    lastErrno_ = throttle_.LastErrno();
    lastError_ = throttle_.LastError();
    return false;
  }
  MYSQL* h = api.mysql_init(nullptr);
  if (!h) {
    lastError_ = "mysql_init failed";
    return false;
  }
  if (api.mysql_options) {
    api.mysql_options(h, MYSQL_OPT_COMPRESS, nullptr);
    // Our texts are UTF-8 whatever the library's built-in default is.
    api.mysql_options(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  }
  ApplyConnectionTimeouts(api, h);
  if (!api.mysql_real_connect(h, host.c_str(), "root", "", nullptr, MysqlConnectionPort(), nullptr, 0)) {
    if (api.mysql_errno) lastErrno_ = api.mysql_errno(h);
    if (api.mysql_error) lastError_ = api.mysql_error(h);
    api.mysql_close(h);  // a failed attempt must not leave its handle behind
    throttle_.Failed(host, lastErrno_, lastError_);
    return false;
  }
  throttle_.Succeeded();
  handle_ = h;
  return true;
}

void MysqlSession::Close() {
  if (handle_ && library_->Api().mysql_close) library_->Api().mysql_close(handle_);
  handle_ = nullptr;
}

void MysqlSession::NoteError() {
  const MysqlApi& api = library_->Api();
  lastErrno_ = (handle_ && api.mysql_errno) ? api.mysql_errno(handle_) : 0;
  lastError_ = (handle_ && api.mysql_error) ? api.mysql_error(handle_) : std::string();
}

bool MysqlSession::ConnectionLost() const {
  return lastErrno_ == kMysqlServerGone || lastErrno_ == kMysqlServerLost;
}

bool MysqlSession::SelectDatabase() {
  if (!handle_ || !library_->Api().mysql_select_db) return false;
  if (library_->Api().mysql_select_db(handle_, kOrvelaDatabase) == 0) return true;
  NoteError();
  if (!ConnectionLost()) return false;
  const std::string host = host_;
  if (!Open(host)) return false;
  if (library_->Api().mysql_select_db(handle_, kOrvelaDatabase) == 0) return true;
  NoteError();
  return false;
}

MysqlSession::Outcome MysqlSession::RunOnce(const std::string& sql, const RowHandler& onRow,
                                            unsigned* fieldCount) {
  const MysqlApi& api = library_->Api();
  if (!api.mysql_select_db || !api.mysql_query || !api.mysql_use_result || !api.mysql_fetch_row ||
      !api.mysql_free_result || !api.mysql_num_fields)
    return Outcome::QueryFailed;
  if (api.mysql_select_db(handle_, kOrvelaDatabase) != 0) {
    NoteError();
    return Outcome::SelectFailed;
  }
  if (api.mysql_query(handle_, sql.c_str()) != 0) {
    NoteError();
    return Outcome::QueryFailed;
  }
  MYSQL_RES* result = api.mysql_use_result(handle_);
  if (!result) {
    NoteError();
    if (api.mysql_field_count && api.mysql_field_count(handle_) != 0) return Outcome::QueryFailed;
    return Outcome::NoResult;
  }
  if (fieldCount) *fieldCount = api.mysql_num_fields(result);
  // The rows must be read to the end and the result released even when a handler throws,
  // or the connection is left out of step for the next statement.
  struct Release {
    const MysqlApi& api;
    MYSQL_RES* result;
    ~Release() {
      while (api.mysql_fetch_row(result)) {
      }
      api.mysql_free_result(result);
    }
  } release{api, result};
  while (MYSQL_ROW row = api.mysql_fetch_row(result)) {
    if (onRow) onRow(library_->RowValues(result, row));
  }
  NoteError();
  return Outcome::Rows;
}

MysqlSession::Outcome MysqlSession::Query(const std::string& sql, const RowHandler& onRow,
                                          unsigned* fieldCount) {
  if (!handle_) return Outcome::NotOpen;
  Outcome o = RunOnce(sql, onRow, fieldCount);
  if ((o == Outcome::SelectFailed || o == Outcome::QueryFailed) && ConnectionLost()) {
    const std::string host = host_;
    const unsigned lostErrno = lastErrno_;
    const std::string lostError = lastError_;
    if (!Open(host)) {
      lastErrno_ = lostErrno;
      lastError_ = lostError;
      return o;
    }
    o = RunOnce(sql, onRow, fieldCount);
  }
  return o;
}

MysqlSession::Result MysqlSession::Query(const std::string& sql) {
  Result r;
  r.outcome = Query(sql, [&r](const Row& row) { r.rows.push_back(row); }, &r.fieldCount);
  return r;
}

std::string MysqlSession::Escape(const std::string& value) const {
  return library_->Escape(handle_, value);
}

}  // namespace navigator
