#pragma once
// The MySQL client library, loaded at run time and bound by name, and the session that the
// windows open on the Orvela database: protocol compression, the server address as host, user
// "root", empty password, "orvela5" selected before each query, rows read with mysql_use_result
// to the end and every result released.
#include <mysql.h>  // types and constants only: every call goes through the bound entry points

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages/messages.h"
#include "platform/sync/sync.h"

namespace navigator {

// File name of the client library on this platform.
inline constexpr const char* kMysqlLibraryName = "libmariadb.so.3";
inline constexpr const char* kOrvelaDatabase = "orvela5";
// Client errors of a lost connection: "server has gone away" and "lost connection".
inline constexpr unsigned kMysqlServerGone = 2006;
inline constexpr unsigned kMysqlServerLost = 2013;
// Client errors of a server that cannot be reached (socket, TCP).
inline constexpr unsigned kMysqlCannotConnect = 2002;
inline constexpr unsigned kMysqlCannotConnectTcp = 2003;
// The error found no server: gone away, lost, or not reachable.
inline bool IsConnectionLost(unsigned errNo) {
  return errNo == kMysqlServerGone || errNo == kMysqlServerLost || errNo == kMysqlCannotConnect ||
         errNo == kMysqlCannotConnectTcp;
}

// One pointer per entry point, each bound by its exported name; null when the library lacks it.
struct MysqlApi {
  decltype(&::mysql_init) mysql_init = nullptr;
  MYSQL* (*mysql_connect)(MYSQL*, const char* host, const char* user, const char* passwd) = nullptr;
  decltype(&::mysql_change_user) mysql_change_user = nullptr;
  decltype(&::mysql_real_connect) mysql_real_connect = nullptr;
  decltype(&::mysql_close) mysql_close = nullptr;
  decltype(&::mysql_select_db) mysql_select_db = nullptr;
  decltype(&::mysql_query) mysql_query = nullptr;
  decltype(&::mysql_send_query) mysql_send_query = nullptr;
  decltype(&::mysql_read_query_result) mysql_read_query_result = nullptr;
  decltype(&::mysql_real_query) mysql_real_query = nullptr;
  int (*mysql_create_db)(MYSQL*, const char* db) = nullptr;
  int (*mysql_drop_db)(MYSQL*, const char* db) = nullptr;
  decltype(&::mysql_shutdown) mysql_shutdown = nullptr;
  decltype(&::mysql_dump_debug_info) mysql_dump_debug_info = nullptr;
  decltype(&::mysql_refresh) mysql_refresh = nullptr;
  decltype(&::mysql_kill) mysql_kill = nullptr;
  decltype(&::mysql_ping) mysql_ping = nullptr;
  decltype(&::mysql_stat) mysql_stat = nullptr;
  decltype(&::mysql_get_server_info) mysql_get_server_info = nullptr;
  decltype(&::mysql_get_client_info) mysql_get_client_info = nullptr;
  decltype(&::mysql_get_host_info) mysql_get_host_info = nullptr;
  decltype(&::mysql_get_proto_info) mysql_get_proto_info = nullptr;
  decltype(&::mysql_list_dbs) mysql_list_dbs = nullptr;
  decltype(&::mysql_list_tables) mysql_list_tables = nullptr;
  decltype(&::mysql_list_fields) mysql_list_fields = nullptr;
  decltype(&::mysql_list_processes) mysql_list_processes = nullptr;
  decltype(&::mysql_store_result) mysql_store_result = nullptr;
  decltype(&::mysql_use_result) mysql_use_result = nullptr;
  decltype(&::mysql_options) mysql_options = nullptr;
  decltype(&::mysql_free_result) mysql_free_result = nullptr;
  decltype(&::mysql_data_seek) mysql_data_seek = nullptr;
  decltype(&::mysql_row_seek) mysql_row_seek = nullptr;
  decltype(&::mysql_field_seek) mysql_field_seek = nullptr;
  decltype(&::mysql_fetch_row) mysql_fetch_row = nullptr;
  decltype(&::mysql_fetch_lengths) mysql_fetch_lengths = nullptr;
  decltype(&::mysql_fetch_field) mysql_fetch_field = nullptr;
  decltype(&::mysql_escape_string) mysql_escape_string = nullptr;
  decltype(&::mysql_real_escape_string) mysql_real_escape_string = nullptr;
  decltype(&::mysql_debug) mysql_debug = nullptr;
  char* (*mysql_odbc_escape_string)(MYSQL*, char* to, unsigned long to_length, const char* from,
                                    unsigned long from_length, void* param,
                                    char* (*extend_buffer)(void*, char* to, unsigned long* length)) = nullptr;
  void (*myodbc_remove_escape)(MYSQL*, char* name) = nullptr;
  decltype(&::mysql_thread_safe) mysql_thread_safe = nullptr;
  decltype(&::mysql_field_count) mysql_field_count = nullptr;
  decltype(&::mysql_affected_rows) mysql_affected_rows = nullptr;
  decltype(&::mysql_insert_id) mysql_insert_id = nullptr;
  decltype(&::mysql_errno) mysql_errno = nullptr;
  decltype(&::mysql_error) mysql_error = nullptr;
  decltype(&::mysql_info) mysql_info = nullptr;
  decltype(&::mysql_thread_id) mysql_thread_id = nullptr;
  decltype(&::mysql_character_set_name) mysql_character_set_name = nullptr;
  decltype(&::mysql_num_rows) mysql_num_rows = nullptr;
  decltype(&::mysql_num_fields) mysql_num_fields = nullptr;
  decltype(&::mysql_eof) mysql_eof = nullptr;
  decltype(&::mysql_fetch_field_direct) mysql_fetch_field_direct = nullptr;
  decltype(&::mysql_fetch_fields) mysql_fetch_fields = nullptr;
  decltype(&::mysql_row_tell) mysql_row_tell = nullptr;
  decltype(&::mysql_field_tell) mysql_field_tell = nullptr;
  // Not part of the table the program binds; used only to release the library's own state.
  decltype(&::mysql_server_end) mysql_server_end = nullptr;
  // Not part of the table either: the socket of a connection, to cut a call stuck on it.
  decltype(&::mysql_get_socket) mysql_get_socket = nullptr;
};

// The loaded client library. Loaded once per file name and shared: it is unloaded when the
// last holder lets it go, so no holder keeps entry points into an unloaded library.
class MysqlLibrary {
 public:
  enum Status : std::uint8_t { NotLoaded = 0, LoadFailed = 1, Incomplete = 2, Complete = 3 };

  // Never null; a library that cannot be loaded gives Status() == LoadFailed.
  static std::shared_ptr<MysqlLibrary> Acquire(const std::string& fileName);
  ~MysqlLibrary();
  MysqlLibrary(const MysqlLibrary&) = delete;
  MysqlLibrary& operator=(const MysqlLibrary&) = delete;

  Status GetStatus() const { return status_; }
  bool Loaded() const { return handle_ != nullptr; }
  const std::string& FileName() const { return fileName_; }
  const MysqlApi& Api() const { return api_; }
  // Names of the entry points the library does not export.
  const std::vector<std::string>& Missing() const { return missing_; }

  // Fields read from the current row of a result: NULL columns read as "", missing ones too.
  std::vector<std::string> RowValues(MYSQL_RES* result, MYSQL_ROW row) const;
  // Escapes a value for use between quotes in SQL. Uses the connection's character set when
  // there is one; otherwise escapes NUL, CR, LF, Ctrl-Z, backslash and both quotes.
  std::string Escape(MYSQL* connection, const std::string& value) const;

 private:
  explicit MysqlLibrary(std::string fileName);
  std::string fileName_;
  void* handle_ = nullptr;
  Status status_ = NotLoaded;
  MysqlApi api_;
  std::vector<std::string> missing_;
};

// Escaping without a connection: backslash escapes, for a value between single or double
// quotes. Right on every connection the program makes, whatever the server's defaults, because
// each (re)connection goes through PrepareSqlMode before its first statement.
std::string MysqlEscapePlain(const std::string& value);

// Makes the session's SQL mode one where backslashes escape and double quotes enclose strings
// (NO_BACKSLASH_ESCAPES and ANSI_QUOTES, and the combined modes holding them, are taken out of
// what the server gave; the rest is kept) and its client character set UTF-8. Run on the
// connection's thread after each connect; false when that could not be done, and then the
// connection must not be used.
bool PrepareSqlMode(const MysqlApi& api, MYSQL* handle);

// The socket of a connection, held so that another thread can cut a call that waits on it for a
// server that no longer answers: the client library then returns at once with a lost connection.
class MysqlSocketCutter {
 public:
  MysqlSocketCutter() = default;
  ~MysqlSocketCutter();
  MysqlSocketCutter(const MysqlSocketCutter&) = delete;
  MysqlSocketCutter& operator=(const MysqlSocketCutter&) = delete;
  // On the connection's thread: once connected, and before the handle is closed.
  void Arm(const MysqlApi& api, MYSQL* handle);
  void Disarm();
  // From any thread: the call under way on the socket ends now, and so does any later one.
  void Cut();

 private:
  std::mutex mutex_;
  int fd_ = -1;  // a duplicate of our own: the library's may be closed and its number reused
  bool cut_ = false;
};

// Keeps library loaded until the process ends: a thread left stuck in it may still wake up there.
void KeepLoaded(std::shared_ptr<MysqlLibrary> library);

// How long, in milliseconds of the tick clock, closing a connection's thread waits for a call
// under way; past it the call's socket is cut, and a call that still does not end (a connect
// stuck in the library) is left to end by itself. Process-wide; tests may change it.
platform::DWORD& MysqlStopWait();
// How long, in milliseconds of the tick clock, closing a connection's thread waits for the
// statements that change data still waiting or under way on it before it cuts its socket: a
// server that merely answers slowly gets them, and the quit still ends within its 2 s bound
// when the server has stalled (the CSTA window, which holds the components, is the first
// window to go). Process-wide.
platform::DWORD& MysqlWriteStopWait();

// Time limits of every connection, in seconds: a server that accepts but never answers must not
// hold the main thread for ever. Process-wide; tests shorten them.
struct MysqlTimeouts {
  unsigned connect = 3;
  unsigned read = 5;
  unsigned write = 5;
};
MysqlTimeouts& MysqlConnectionTimeouts();
// TCP port of every connection; 0 is the library's default (3306). Tests point it at their peers.
unsigned& MysqlConnectionPort();
// Sets the time limits (and nothing else) on a handle before it connects.
void ApplyConnectionTimeouts(const MysqlApi& api, MYSQL* handle);

// A host that just failed to connect is not tried again before kRetryInterval ms of the tick
// clock: look-ups run on every call event, and each attempt at a server that does not answer
// costs the connect time-out.
class MysqlRetryThrottle {
 public:
  static constexpr platform::DWORD kRetryInterval = 2000;
  // False while the last attempt at host failed less than kRetryInterval ago.
  bool Allowed(const std::string& host) const;
  void Failed(const std::string& host, unsigned errNo, const std::string& error);
  void Succeeded() { failed_ = false; }
  unsigned LastErrno() const { return errno_; }
  const std::string& LastError() const { return error_; }

 private:
  bool failed_ = false;
  std::string host_;
  platform::DWORD tick_ = 0;
  unsigned errno_ = 0;
  std::string error_;
};

// How long, in real milliseconds, the window waits for its session's thread before it goes on
// without the answer: a server that stalls must not freeze the window. Process-wide; tests that
// want the blocking behaviour lengthen it. Negative: no limit.
int& MysqlAnswerWait();

// A thread for one connection's blocking calls, one call at a time: the caller waits for each
// at most MysqlAnswerWait() and, while an earlier call is still under way (a server that does not
// answer), is told so at once instead of waiting behind it.
class MysqlCallThread {
 public:
  MysqlCallThread();
  ~MysqlCallThread();  // Stop() without a last call
  MysqlCallThread(const MysqlCallThread&) = delete;
  MysqlCallThread& operator=(const MysqlCallThread&) = delete;

  enum class Run { Done, Late, Busy, Queued };
  enum class Kind {
    Read,      // run only when the thread is free
    Write,     // changes data: never refused, behind an earlier call it waits its turn
    WriteNow,  // changes data, but only when the thread is free (never later than asked)
  };
  // Runs work on the thread. Late: it goes on there, and its caller no longer wants the answer:
  // leftover runs after it, on the thread. Busy: an earlier call is under way, work is not run.
  // A Write is never refused: behind an earlier call it waits its turn (Queued) and runs in
  // order, leftover after it; nobody waits for it.
  Run Call(std::function<void()> work, std::function<void()> leftover = nullptr, Kind kind = Kind::Read);
  // Nothing under way or waiting.
  bool Idle() const;
  // Ends the thread once what is queued and last have run on it. Waits MysqlStopWait() for
  // that, or MysqlWriteStopWait() while a write waits or runs; then cut runs (here) and it waits
  // MysqlStopWait() again; a call still under way after that is left to end by itself, so it
  // must hold what it uses.
  // True when the thread ended, false when it was left running.
  bool Stop(std::function<void()> last = nullptr, const std::function<void()>& cut = nullptr);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// A window's own connection. The client library's blocking calls run on the session's own
// thread; each call below waits for them at most MysqlAnswerWait(). A call that is not answered
// in time reports the connection as lost; the work goes on on the thread and its answer is
// dropped, except for QueryAsync, whose completion then runs later on the main thread.
// A connection opened once is reopened by itself after a loss (no more often than the retry
// interval) until Close.
class MysqlSession {
 public:
  using Row = std::vector<std::string>;
  using RowHandler = std::function<void(const Row&)>;

  enum class Outcome {
    NotOpen,       // no connection
    SelectFailed,  // "orvela5" could not be selected
    QueryFailed,   // the statement was refused
    NoResult,      // the statement gives no rows (DELETE, UPDATE ...)
    Rows,          // a result set was read to its end (possibly empty)
  };

  struct Result {
    Outcome outcome = Outcome::NotOpen;
    unsigned fieldCount = 0;
    std::vector<Row> rows;
    unsigned errNo = 0;  // the client error the statement ended with (0: none)
    bool HasResult() const { return outcome == Outcome::Rows; }
  };
  using Completion = std::function<void(const Result&)>;
  // Asked when QueryAsync sends its statement; the test it gives is run before the completion,
  // which is dropped when it says false (the caller it was asked for is no longer on show).
  using AnswerGuard = std::function<std::function<bool()>()>;

  explicit MysqlSession(const std::string& libraryName = kMysqlLibraryName);
  // Closes the connection on its thread. A statement under way is cut; a thread still stuck in
  // the library after MysqlStopWait() is left to end by itself.
  ~MysqlSession();
  MysqlSession(const MysqlSession&) = delete;
  MysqlSession& operator=(const MysqlSession&) = delete;

  // Opens a connection to host (closing any earlier one). A failed attempt closes its handle;
  // for a few seconds after it, opening the same host fails at once with the same error.
  bool Open(const std::string& host);
  void Close();
  bool IsOpen() const { return open_; }
  MYSQL* Handle() const;  // the connection (owned by the session's thread)
  const std::string& Host() const { return host_; }
  const MysqlLibrary& Library() const { return *library_; }

  // Selects "orvela5" on the connection; false when there is none or the server refuses.
  bool SelectDatabase();
  // Selects "orvela5", runs sql and reads every row. A lost connection is reopened once and
  // the statement run again.
  Result Query(const std::string& sql);
  Outcome Query(const std::string& sql, const RowHandler& onRow, unsigned* fieldCount = nullptr);
  // The same, answered through done on the main thread: before returning (true) when the answer
  // comes in time, else later (false). A later QueryAsync drops an earlier one still waiting
  // for the thread; nothing runs once the session is gone.
  bool QueryAsync(const std::string& sql, Completion done);
  // Set once by the window that owns the session: every QueryAsync answer passes the guard
  // before its completion runs, and news sees every answer, wanted or not (the server's state).
  void SetAnswerGuard(AnswerGuard guard) { guard_ = std::move(guard); }
  void SetAnswerNews(Completion news) { news_ = std::move(news); }

  // The value escaped for use between single or double quotes; every SQL text built from
  // outside data passes its values through here.
  std::string Escape(const std::string& value) const;

  unsigned LastErrno() const { return lastErrno_; }
  const std::string& LastError() const { return lastError_; }
  // Nothing waits for or runs on the session's thread.
  bool Idle() const;
  // The last call found no server: gone away, lost, not answering in time, or not reachable.
  bool ConnectionLost() const { return IsConnectionLost(lastErrno_); }
  // The last call was not answered in time: the server may be merely slow (its answer, when it
  // comes, is not this state's).
  bool Unanswered() const { return unanswered_; }

  struct Core;
  struct Ticket;

 private:
  std::shared_ptr<Ticket> Submit(std::function<void(Core&, Ticket&)> work, Completion late, bool mustRun = false);
  bool Await(const std::shared_ptr<Ticket>& t);
  void Take(const Ticket& t);
  void NoAnswer(const Ticket& t);
  void Answer(const Ticket& t, const Completion& done);
  void DeliverLate();

  std::shared_ptr<MysqlLibrary> library_;
  std::shared_ptr<Core> core_;
  std::string host_;
  bool open_ = false;
  unsigned lastErrno_ = 0;
  std::string lastError_;
  bool unanswered_ = false;
  // Calls are numbered as they are sent (and run, one after another): the state is that of the
  // newest call, never rolled back by an older one answering late.
  unsigned long long sent_ = 0;
  unsigned long long taken_ = 0;
  AnswerGuard guard_;
  Completion news_;
  platform::HWND window_ = nullptr;
};

}  // namespace navigator
