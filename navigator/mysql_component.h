#pragma once
// TMysqlComponent: a non-visual component that binds the MySQL client library for itself and
// offers Connect, Query, FillEdits and FillStrings.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "navigator/mysql_session.h"
#include "toolkit/component.h"

namespace navigator {

class TMysqlComponent : public toolkit::TComponent {
 public:
  using TextSetter = std::function<void(const std::string&)>;

  explicit TMysqlComponent(toolkit::TComponent* owner = nullptr);
  ~TMysqlComponent() override;  // closes the connection, then lets the library go

  // Published properties. The setters of the first four ignore a value while Connected (or
  // Waiting).
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& v);
  const std::string& Login() const { return login_; }
  void SetLogin(const std::string& v);
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v);
  const std::string& Database() const { return database_; }
  void SetDatabase(const std::string& v);
  const std::string& INIFileName() const { return iniFileName_; }
  void SetINIFileName(const std::string& v) { iniFileName_ = v; }

  const std::string& LibraryName() const { return libraryName_; }
  MYSQL* ConnectionHandle() const;
  bool Connected() const;
  bool DatabaseSelected() const;
  // A call that did not answer in time, or a statement queued behind it, is still under way.
  bool Waiting() const;
  // Connected once: statements go on being tried, a lost connection being made again.
  bool Used() const;

  // Status of the last load by any instance: 0 not loaded, 1 could not be loaded,
  // 2 loaded with entry points missing, 3 every entry point bound.
  static std::uint8_t LibraryStatus();
  // This instance's own status (the same codes).
  std::uint8_t Status() const;
  // The entry-point table (null pointers where the library lacks a name).
  const MysqlApi& Api() const;

  // Loads name (the default library when empty) after releasing what this instance held.
  std::uint8_t LoadLibMysql(const std::string& name = std::string());
  void UnloadLibMysql();

  // 0 connected with the database selected, -1 no connection, -2 database not selected.
  // The client calls run on the component's own thread; the window waits for them at most
  // MysqlAnswerWait(), and a server that did not answer counts as no connection meanwhile.
  int Connect();
  // The stored result of sql, or null (error, no connection, no answer in time, or a statement
  // without rows). The caller releases it with FreeResult. A lost connection is reopened, by
  // itself, once per statement and no more often than the retry interval. A statement that
  // changes data is never dropped: behind a call still under way it is queued and runs after it,
  // in order. A read that cannot run now is not run; LastQuery() tells which.
  MYSQL_RES* Query(const std::string& sql);
  MYSQL_RES* Query(const char* sql);
  // The same; when the statement is run but not answered in time (NoAnswer), late gets its
  // columns' names and its rows once they come, on the component's own thread.
  using LateRows =
      std::function<void(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows)>;
  MYSQL_RES* Query(const std::string& sql, LateRows late);
  // The same, but run only when nothing is under way, whatever the statement: one that cannot
  // run now is not run at all (NotRun), so it never acts on rows written after it was asked.
  MYSQL_RES* QueryNow(const std::string& sql);
  enum class QueryState {
    Answered,  // run, and its result (or its error) is what Query returned
    NoAnswer,  // run, but not answered in time: it goes on, its result is released when it comes
    Queued,    // changes data: waits behind a call under way and runs after it
    NotRun,    // a read while a call is under way, or no connection was ever made
  };
  QueryState LastQuery() const { return lastQuery_; }
  // The client error an Answered statement ended with (0: it ran); 0 in the other states.
  unsigned LastErrno() const { return lastErrno_; }
  void FreeResult(MYSQL_RES* result) const;
  // The name of a result's column (0 first); empty when there is no such column.
  std::string ColumnName(MYSQL_RES* result, unsigned column) const;
  // The names of every column of a result, in order.
  std::vector<std::string> ColumnNames(MYSQL_RES* result) const;

  // Each row into four boxes: column 1, column 3, column 2 less its first character (at most
  // 11 characters), column 4; the last row stays. The result is always released.
  void FillEdits(const TextSetter& editA, const TextSetter& editB, const TextSetter& editC,
                 const TextSetter& editD, MYSQL_RES* result);
  // One row into the four boxes, as FillEdits puts each.
  static void PutRow(const std::vector<std::string>& row, const TextSetter& editA, const TextSetter& editB,
                     const TextSetter& editC, const TextSetter& editD);
  // Every row of a result, each column's text (NULL reads as empty); the result is released.
  std::vector<std::vector<std::string>> Rows(MYSQL_RES* result);
  template <class E>
  void FillEdits(E* editA, E* editB, E* editC, E* editD, MYSQL_RES* result) {
    FillEdits(SetterOf(editA), SetterOf(editB), SetterOf(editC), SetterOf(editD), result);
  }
  // The first column of every row added to a list; the result is always released.
  void FillStrings(const TextSetter& add, MYSQL_RES* result);
  template <class L>
  void FillStrings(L* list, MYSQL_RES* result) {
    FillStrings([list](const std::string& s) { if (list) list->Add(s); }, result);
  }

 private:
  template <class E>
  static TextSetter SetterOf(E* e) {
    return [e](const std::string& s) { if (e) e->SetText(s); };
  }
  struct Link;
  struct Settings {
    std::string host, login, password, database;
  };
  Settings Current() const { return {host_, login_, password_, database_}; }
  // Stops the thread (its connection closed there) and starts a new one with a new link.
  void StopCalls();
  MYSQL_RES* Send(const std::string& sql, MysqlCallThread::Kind kind, LateRows late = nullptr);

  std::string host_ = "localhost";
  std::string login_ = "root";
  std::string password_;
  std::string database_ = "mysql";
  std::string iniFileName_ = "MySqlComponent.ini";
  std::string libraryName_ = kMysqlLibraryName;

  std::shared_ptr<MysqlLibrary> library_;
  // What the thread uses: it outlives the component while a call stuck in the library runs.
  std::shared_ptr<Link> link_;
  QueryState lastQuery_ = QueryState::NotRun;
  unsigned lastErrno_ = 0;
  std::unique_ptr<MysqlCallThread> calls_;
};

}  // namespace navigator
