#pragma once
// TMysqlComponent: a non-visual component that binds the MySQL client library for itself and
// offers Connect, Query, FillEdits and FillStrings.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
  MYSQL* ConnectionHandle() const { return connection_; }
  bool Connected() const { return connected_; }
  bool DatabaseSelected() const { return databaseSelected_; }
  // The connection (or the attempt) did not answer in time and is still under way.
  bool Waiting() const { return lateCalls_ != lateEnded_; }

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
  // itself, once per statement and no more often than the retry interval.
  MYSQL_RES* Query(const std::string& sql);
  MYSQL_RES* Query(const char* sql);
  void FreeResult(MYSQL_RES* result) const;

  // Each row into four boxes: column 1, column 3, column 2 less its first character (at most
  // 11 characters), column 4; the last row stays. The result is always released.
  void FillEdits(const TextSetter& editA, const TextSetter& editB, const TextSetter& editC,
                 const TextSetter& editD, MYSQL_RES* result);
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
  void CloseConnection();
  bool OpenConnection();
  int ConnectNow();
  MYSQL_RES* QueryNow(const std::string& sql);
  MYSQL_RES* RunQuery(const char* sql);
  void NoteErrno();

  std::string host_ = "localhost";
  std::string login_ = "root";
  std::string password_;
  std::string database_ = "mysql";
  std::string iniFileName_ = "MySqlComponent.ini";
  std::string libraryName_ = kMysqlLibraryName;

  std::shared_ptr<MysqlLibrary> library_;
  // Written by the component's thread while a call runs there.
  std::atomic<MYSQL*> connection_{nullptr};
  std::atomic<bool> connected_{false};
  std::atomic<bool> databaseSelected_{false};
  // Calls that did not answer in time (counted by the window) and those of them that have
  // ended since (counted by the thread): counts, so that the order they come in cannot matter.
  std::atomic<unsigned> lateCalls_{0};
  std::atomic<unsigned> lateEnded_{0};
  std::atomic<bool> wanted_{false};  // connected once: a lost connection is made again
  unsigned lastErrno_ = 0;
  MysqlRetryThrottle throttle_;
  std::unique_ptr<MysqlCallThread> calls_;  // last member: stopped first
};

}  // namespace navigator
