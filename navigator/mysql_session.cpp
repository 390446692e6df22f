#include "navigator/mysql_session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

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
  Bind(handle_, api_.mysql_get_socket, "mysql_get_socket", nullptr);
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

// --- what every connection is made to be ------------------------------------------------------

namespace {
// Modes under which a value escaped with backslashes between quotes is not the string it stands
// for. The server lists a combined mode with its parts, so dropping the name drops the part.
bool QuotingMode(const std::string& mode) {
  for (const char* m : {"NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "ANSI", "ORACLE", "POSTGRESQL", "MSSQL", "DB2", "MAXDB"})
    if (mode == m) return true;
  return false;
}

bool ModeName(const std::string& mode) {
  if (mode.empty()) return false;
  for (char c : mode)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}
}  // namespace

bool PrepareSqlMode(const MysqlApi& api, MYSQL* handle) {
  if (!handle || !api.mysql_query || !api.mysql_store_result || !api.mysql_fetch_row || !api.mysql_free_result)
    return false;
  if (api.mysql_query(handle, "SELECT @@SESSION.sql_mode, @@SESSION.character_set_client") != 0) return false;
  MYSQL_RES* result = api.mysql_store_result(handle);
  if (!result) return false;
  std::string modes, charset;
  if (MYSQL_ROW row = api.mysql_fetch_row(result)) {
    modes = row[0] ? row[0] : "";
    charset = row[1] ? row[1] : "";
  }
  api.mysql_free_result(result);
  std::string kept;
  bool changed = false;
  for (size_t at = 0; at <= modes.size() && !modes.empty();) {
    const size_t comma = std::min(modes.find(',', at), modes.size());
    const std::string mode = modes.substr(at, comma - at);
    at = comma + 1;
    if (QuotingMode(mode)) {
      changed = true;
      continue;
    }
    if (!ModeName(mode)) return false;  // not a mode name: nothing safe can be said of it
    kept += (kept.empty() ? "" : ",") + mode;
  }
  if (changed && api.mysql_query(handle, ("SET SESSION sql_mode='" + kept + "'").c_str()) != 0) return false;
  if (charset != "utf8mb4" && charset != "utf8mb3" && charset != "utf8" &&
      api.mysql_query(handle, "SET NAMES utf8mb4") != 0)
    return false;
  return true;
}

MysqlSocketCutter::~MysqlSocketCutter() { Disarm(); }

void MysqlSocketCutter::Arm(const MysqlApi& api, MYSQL* handle) {
  const int fd = handle && api.mysql_get_socket ? static_cast<int>(api.mysql_get_socket(handle)) : -1;
  const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  std::lock_guard<std::mutex> lk(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = own;
  if (cut_ && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void MysqlSocketCutter::Disarm() {
  std::lock_guard<std::mutex> lk(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void MysqlSocketCutter::Cut() {
  std::lock_guard<std::mutex> lk(mutex_);
  cut_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void KeepLoaded(std::shared_ptr<MysqlLibrary> library) {
  static std::mutex m;
  static auto* kept = new std::vector<std::shared_ptr<MysqlLibrary>>;  // never freed, on purpose
  std::lock_guard<std::mutex> lk(m);
  kept->push_back(std::move(library));
}

platform::DWORD& MysqlStopWait() {
  static platform::DWORD ms = 250;
  return ms;
}

platform::DWORD& MysqlWriteStopWait() {
  // Most of the quit's 2 s: the rest is kept for the other windows, the settings and the line.
  static platform::DWORD ms = 1200;
  return ms;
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

// --- the session's thread ---------------------------------------------------------------------

int& MysqlAnswerWait() {
  static int ms = 300;
  return ms;
}

namespace {
// "Lost connection": what a caller sees of a server that did not answer in time.
constexpr const char* kNoAnswer = "Lost connection to server: no answer in time";
constexpr platform::UINT kLateAnswer = 0x0400 + 29;
}  // namespace

struct MysqlCallThread::State {
  struct Job {
    std::function<void()> work, leftover;
    bool late = false;  // nobody waits for its answer: leftover runs after it
    bool write = false;  // changes data: the stop waits longer for it
    bool done = false;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Job>> queue;
  bool busy = false;
  bool stopping = false;
  int writes = 0;  // writes waiting or under way
  platform::ManualResetEvent ended;
};

MysqlCallThread::MysqlCallThread() : state_(std::make_shared<State>()) {
  // The thread holds the state: it may outlive this object when a call never ends.
  thread_ = std::thread([s = state_] {
    std::unique_lock<std::mutex> lk(s->mutex);
    for (;;) {
      s->changed.wait(lk, [&] { return s->stopping || !s->queue.empty(); });
      if (s->queue.empty()) break;  // stopping, and everything queued has run
      std::shared_ptr<State::Job> job = std::move(s->queue.front());
      s->queue.pop_front();
      s->busy = true;
      lk.unlock();
      job->work();
      lk.lock();
      if (job->late && job->leftover) {
        auto leftover = std::move(job->leftover);
        lk.unlock();
        leftover();
        lk.lock();
      }
      job->work = nullptr;
      job->leftover = nullptr;
      if (job->write) --s->writes;
      job->done = true;
      s->busy = false;
      s->changed.notify_all();
    }
    lk.unlock();
    s->ended.Set();
  });
}

MysqlCallThread::~MysqlCallThread() { Stop(); }

bool MysqlCallThread::Stop(std::function<void()> last, const std::function<void()>& cut) {
  if (!thread_.joinable()) return true;
  bool writes = false;
  {
    std::lock_guard<std::mutex> lk(state_->mutex);
    state_->stopping = true;
    writes = state_->writes > 0;
    if (last) {
      auto job = std::make_shared<State::Job>();
      job->work = std::move(last);
      state_->queue.push_back(std::move(job));
    }
  }
  state_->changed.notify_all();
  // A write already asked for is still wanted by the operator: a server that answers slowly
  // gets it; only a stalled one has it cut.
  const platform::DWORD wait = writes ? std::max(MysqlWriteStopWait(), MysqlStopWait()) : MysqlStopWait();
  bool ended = state_->ended.Wait(static_cast<int>(wait)) != platform::WaitResult::Timeout;
  if (!ended && cut) {
    cut();
    ended = state_->ended.Wait(static_cast<int>(MysqlStopWait())) != platform::WaitResult::Timeout;
  }
  if (ended)
    thread_.join();
  else
    thread_.detach();  // stuck in the library: it ends by itself, or with the process
  return ended;
}

bool MysqlCallThread::Idle() const {
  std::lock_guard<std::mutex> lk(state_->mutex);
  return !state_->busy && state_->queue.empty();
}

MysqlCallThread::Run MysqlCallThread::Call(std::function<void()> work, std::function<void()> leftover, Kind kind) {
  std::unique_lock<std::mutex> lk(state_->mutex);
  if (state_->stopping) return Run::Busy;
  auto job = std::make_shared<State::Job>();
  job->work = std::move(work);
  job->leftover = std::move(leftover);
  job->write = kind != Kind::Read;
  if (state_->busy || !state_->queue.empty()) {
    if (kind != Kind::Write) return Run::Busy;
    job->late = true;
    ++state_->writes;
    state_->queue.push_back(std::move(job));
    state_->changed.notify_all();
    return Run::Queued;
  }
  if (job->write) ++state_->writes;
  state_->queue.push_back(job);
  state_->changed.notify_all();
  auto done = [&] { return job->done; };
  const int limit = MysqlAnswerWait();
  if (limit < 0) {
    state_->changed.wait(lk, done);
  } else if (!state_->changed.wait_for(lk, std::chrono::milliseconds(limit), done)) {
    job->late = true;
    return Run::Late;
  }
  return Run::Done;
}

struct MysqlSession::Ticket {
  std::function<void(Core&, Ticket&)> work;
  Completion late;        // runs on the main thread when the answer comes after the wait
  bool abandoned = false;  // nobody wants the answer: skipped when not started
  bool mustRun = false;    // run even when nobody waits for it (closing)
  bool done = false;
  bool lateWanted = false;
  bool wait = true;  // the thread was free when it came: worth waiting for
  unsigned long long serial = 0;  // its place among the session's calls
  std::function<bool()> wanted;   // the answer is still for the caller on show
  // What the work leaves for the main thread.
  Result result;
  bool ok = false;
  bool open = false;
  unsigned errNo = 0;
  std::string error;
};

// Everything the client library touches, used by the session's thread only (host and wish to
// be connected are set under the mutex by the main thread).
struct MysqlSession::Core {
  explicit Core(std::shared_ptr<MysqlLibrary> lib) : library(std::move(lib)) {}

  std::shared_ptr<MysqlLibrary> library;
  MYSQL* handle = nullptr;
  unsigned lastErrno = 0;
  std::string lastError;
  MysqlRetryThrottle throttle;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Ticket>> queue;
  std::vector<std::shared_ptr<Ticket>> finishedLate;
  bool busy = false;
  bool stopping = false;
  std::string host;    // guarded by mutex
  bool wanted = false;  // guarded by mutex: reopen after a loss
  platform::HWND window = nullptr;
  std::thread thread;
  MysqlSocketCutter cutter;
  platform::ManualResetEvent ended;  // the thread has closed the connection and returned

  void Loop() {
    std::unique_lock<std::mutex> lk(mutex);
    for (;;) {
      changed.wait(lk, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      std::shared_ptr<Ticket> t = std::move(queue.front());
      queue.pop_front();
      if (t->abandoned) continue;
      busy = true;
      lk.unlock();
      t->work(*this, *t);
      t->open = handle != nullptr;
      t->errNo = lastErrno;
      t->error = lastError;
      t->result.errNo = lastErrno;
      lk.lock();
      busy = false;
      t->done = true;
      if (t->lateWanted && t->late) {
        finishedLate.push_back(t);
        if (window) platform::PostMessage(window, kLateAnswer, 0, 0);
      }
      changed.notify_all();
    }
  }

  std::string Host() {
    std::lock_guard<std::mutex> lk(mutex);
    return host;
  }
  bool Wanted() {
    std::lock_guard<std::mutex> lk(mutex);
    return wanted;
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lk(mutex);
    return stopping;
  }

  void CloseHandle() {
    cutter.Disarm();
    if (handle && library->Api().mysql_close) library->Api().mysql_close(handle);
    handle = nullptr;
  }

  bool Open(const std::string& h) {
    CloseHandle();
    lastErrno = 0;
    lastError.clear();
    const MysqlApi& api = library->Api();
    if (!api.mysql_init || !api.mysql_real_connect || !api.mysql_close) {
      lastError = "MySQL client library not available: " + library->FileName();
      return false;
    }
    if (Stopping()) {
      lastError = "The connection is being closed";
      return false;
    }
    if (!throttle.Allowed(h)) {
      lastErrno = throttle.LastErrno();
      lastError = throttle.LastError();
      return false;
    }
    MYSQL* m = api.mysql_init(nullptr);
    if (!m) {
      lastError = "mysql_init failed";
      return false;
    }
    if (api.mysql_options) {
      api.mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
      // Our texts are UTF-8 whatever the library's built-in default is.
      api.mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    }
    ApplyConnectionTimeouts(api, m);
    if (!api.mysql_real_connect(m, h.c_str(), "root", "", nullptr, MysqlConnectionPort(), nullptr, 0)) {
      if (api.mysql_errno) lastErrno = api.mysql_errno(m);
      if (api.mysql_error) lastError = api.mysql_error(m);
      api.mysql_close(m);  // a failed attempt must not leave its handle behind
      throttle.Failed(h, lastErrno, lastError);
      return false;
    }
    // Our escaping holds only in the mode it was made for: set on every connection, since the
    // server's default may change between two of them.
    if (!PrepareSqlMode(api, m)) {
      if (api.mysql_errno) lastErrno = api.mysql_errno(m);
      lastError = api.mysql_error && lastErrno ? api.mysql_error(m) : "The session's SQL mode could not be set";
      api.mysql_close(m);
      throttle.Failed(h, lastErrno, lastError);
      return false;
    }
    throttle.Succeeded();
    handle = m;
    cutter.Arm(api, m);
    return true;
  }

  // A connection lost earlier (or never made since Open was asked for) is made again.
  bool EnsureOpen() {
    if (handle) return true;
    if (!Wanted()) return false;
    const std::string h = Host();
    if (h.empty()) return false;
    return Open(h);
  }

  void NoteError() {
    const MysqlApi& api = library->Api();
    lastErrno = (handle && api.mysql_errno) ? api.mysql_errno(handle) : 0;
    lastError = (handle && api.mysql_error) ? api.mysql_error(handle) : std::string();
  }

  bool Lost() const { return lastErrno == kMysqlServerGone || lastErrno == kMysqlServerLost; }

  // A connection that broke is closed at once, so the next statement reopens it.
  void DropIfLost() {
    if (Lost()) CloseHandle();
  }

  bool SelectDatabase() {
    if (!library->Api().mysql_select_db) return false;
    const bool had = handle != nullptr;
    if (!EnsureOpen()) return false;
    if (library->Api().mysql_select_db(handle, kOrvelaDatabase) == 0) return true;
    NoteError();
    if (!Lost() || !had) {
      DropIfLost();
      return false;
    }
    if (!Open(Host())) return false;
    if (library->Api().mysql_select_db(handle, kOrvelaDatabase) == 0) return true;
    NoteError();
    DropIfLost();
    return false;
  }

  Outcome RunOnce(const std::string& sql, std::vector<Row>* rows, unsigned* fieldCount) {
    const MysqlApi& api = library->Api();
    if (!api.mysql_select_db || !api.mysql_query || !api.mysql_use_result || !api.mysql_fetch_row ||
        !api.mysql_free_result || !api.mysql_num_fields)
      return Outcome::QueryFailed;
    if (api.mysql_select_db(handle, kOrvelaDatabase) != 0) {
      NoteError();
      return Outcome::SelectFailed;
    }
    if (api.mysql_query(handle, sql.c_str()) != 0) {
      NoteError();
      return Outcome::QueryFailed;
    }
    MYSQL_RES* result = api.mysql_use_result(handle);
    if (!result) {
      NoteError();
      if (api.mysql_field_count && api.mysql_field_count(handle) != 0) return Outcome::QueryFailed;
      return Outcome::NoResult;
    }
    if (fieldCount) *fieldCount = api.mysql_num_fields(result);
    // Read to the end and released, or the connection is left out of step.
    while (MYSQL_ROW row = api.mysql_fetch_row(result)) rows->push_back(library->RowValues(result, row));
    NoteError();
    api.mysql_free_result(result);
    return Outcome::Rows;
  }

  Result Query(const std::string& sql) {
    Result r;
    const bool had = handle != nullptr;
    if (!EnsureOpen()) return r;
    r.outcome = RunOnce(sql, &r.rows, &r.fieldCount);
    if ((r.outcome == Outcome::SelectFailed || r.outcome == Outcome::QueryFailed) && Lost()) {
      const unsigned lostErrno = lastErrno;
      const std::string lostError = lastError;
      r.rows.clear();
      // A connection just made is not made again at once for the same statement.
      if (!had || !Open(Host())) {
        lastErrno = lostErrno;
        lastError = lostError;
        CloseHandle();
        return r;
      }
      r.outcome = RunOnce(sql, &r.rows, &r.fieldCount);
      DropIfLost();
    }
    return r;
  }
};

// --- session --------------------------------------------------------------------------------

MysqlSession::MysqlSession(const std::string& libraryName)
    : library_(MysqlLibrary::Acquire(libraryName)), core_(std::make_shared<Core>(library_)) {
  if (platform::IsMessageThread()) {
    window_ = platform::AllocateHWnd([this](platform::Message& m) {
      if (m.msg == kLateAnswer) DeliverLate();
    });
  }
  core_->window = window_;
  // The thread holds the core: it may outlive the session when the library never returns.
  core_->thread = std::thread([core = core_] {
    core->Loop();
    core->CloseHandle();
    core->ended.Set();
  });
}

MysqlSession::~MysqlSession() {
  bool busy = false;
  {
    std::lock_guard<std::mutex> lk(core_->mutex);
    core_->stopping = true;
    core_->window = nullptr;
    core_->queue.clear();
    busy = core_->busy;
  }
  core_->changed.notify_all();
  // Nobody wants the answer of a statement under way: its wait for the server ends now.
  if (busy) core_->cutter.Cut();
  if (core_->ended.Wait(static_cast<int>(MysqlStopWait())) != platform::WaitResult::Timeout)
    core_->thread.join();
  else {
    core_->thread.detach();  // stuck in a connect: it ends by itself, or with the process
    KeepLoaded(library_);
  }
  if (window_) platform::DeallocateHWnd(window_);
}

std::shared_ptr<MysqlSession::Ticket> MysqlSession::Submit(std::function<void(Core&, Ticket&)> work,
                                                           Completion late, bool mustRun) {
  auto t = std::make_shared<Ticket>();
  t->work = std::move(work);
  t->late = std::move(late);
  t->mustRun = mustRun;
  t->serial = ++sent_;
  {
    std::lock_guard<std::mutex> lk(core_->mutex);
    if (t->late) {
      // An earlier asynchronous statement not started yet is for an earlier call.
      for (auto& q : core_->queue)
        if (q->late) q->abandoned = true;
    }
    std::erase_if(core_->queue, [](const std::shared_ptr<Ticket>& q) { return q->abandoned; });
    // Behind a call that has not answered yet, nobody waits: the window goes on at once.
    t->wait = !core_->busy && core_->queue.empty();
    core_->queue.push_back(t);
  }
  core_->changed.notify_all();
  return t;
}

bool MysqlSession::Await(const std::shared_ptr<Ticket>& t) {
  std::unique_lock<std::mutex> lk(core_->mutex);
  const int limit = t->wait ? MysqlAnswerWait() : 0;
  auto done = [&] { return t->done; };
  if (limit < 0) {
    core_->changed.wait(lk, done);
  } else if (!core_->changed.wait_for(lk, std::chrono::milliseconds(limit), done)) {
    if (t->late) t->lateWanted = true;
    else if (!t->mustRun) t->abandoned = true;
    return false;
  }
  return true;
}

void MysqlSession::Take(const Ticket& t) {
  // A call sent before one already taken (or given up) must not roll its state back.
  if (t.serial < taken_) return;
  taken_ = t.serial;
  open_ = t.open;
  lastErrno_ = t.errNo;
  lastError_ = t.error;
  unanswered_ = false;
}

void MysqlSession::NoAnswer(const Ticket& t) {
  if (t.serial < taken_) return;
  taken_ = t.serial;
  open_ = false;
  lastErrno_ = kMysqlServerLost;
  lastError_ = kNoAnswer;
  unanswered_ = true;
}

void MysqlSession::Answer(const Ticket& t, const Completion& done) {
  Take(t);
  if (news_) news_(t.result);
  if (!t.wanted || t.wanted()) done(t.result);
}

void MysqlSession::DeliverLate() {
  std::vector<std::shared_ptr<Ticket>> finished;
  {
    std::lock_guard<std::mutex> lk(core_->mutex);
    finished.swap(core_->finishedLate);
  }
  for (const auto& t : finished) Answer(*t, t->late);
}

MYSQL* MysqlSession::Handle() const { return core_->handle; }

bool MysqlSession::Idle() const {
  std::lock_guard<std::mutex> lk(core_->mutex);
  if (core_->busy || !core_->finishedLate.empty()) return false;
  for (const auto& t : core_->queue)
    if (!t->abandoned) return false;
  return true;
}

bool MysqlSession::Open(const std::string& host) {
  host_ = host;
  {
    std::lock_guard<std::mutex> lk(core_->mutex);
    core_->host = host;
    core_->wanted = true;
  }
  auto t = Submit([host](Core& c, Ticket& t) { t.ok = c.Open(host); }, nullptr);
  if (!Await(t)) {
    NoAnswer(*t);
    return false;
  }
  Take(*t);
  return t->ok;
}

void MysqlSession::Close() {
  {
    std::lock_guard<std::mutex> lk(core_->mutex);
    core_->wanted = false;
  }
  auto t = Submit([](Core& c, Ticket&) { c.CloseHandle(); }, nullptr, true);
  // Closed from now on, whatever an earlier call still under way says when it ends.
  taken_ = t->serial;
  open_ = false;
  unanswered_ = false;
  if (Await(t)) Take(*t);
}

bool MysqlSession::SelectDatabase() {
  auto t = Submit([](Core& c, Ticket& t) { t.ok = c.SelectDatabase(); }, nullptr);
  if (!Await(t)) {
    NoAnswer(*t);
    return false;
  }
  Take(*t);
  return t->ok;
}

MysqlSession::Outcome MysqlSession::Query(const std::string& sql, const RowHandler& onRow,
                                          unsigned* fieldCount) {
  Result r = Query(sql);
  if (fieldCount && r.outcome == Outcome::Rows) *fieldCount = r.fieldCount;
  if (onRow)
    for (const Row& row : r.rows) onRow(row);
  return r.outcome;
}

MysqlSession::Result MysqlSession::Query(const std::string& sql) {
  auto t = Submit([sql](Core& c, Ticket& t) { t.result = c.Query(sql); }, nullptr);
  if (!Await(t)) {
    NoAnswer(*t);
    return Result{};
  }
  Take(*t);
  return std::move(t->result);
}

bool MysqlSession::QueryAsync(const std::string& sql, Completion done) {
  if (!done) done = [](const Result&) {};
  auto t = Submit([sql](Core& c, Ticket& t) { t.result = c.Query(sql); }, done);
  if (guard_) t->wanted = guard_();
  if (!Await(t)) {
    NoAnswer(*t);
    return false;
  }
  Answer(*t, done);
  return true;
}

std::string MysqlSession::Escape(const std::string& value) const {
  // The connections are all utf8mb4, where the plain escapes are the library's own.
  return MysqlEscapePlain(value);
}

}  // namespace navigator
