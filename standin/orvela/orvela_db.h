#pragma once
// The stand-in server's own connection to its database (linked client library). One connection,
// shared by the server's threads under a lock, reopened once when the server dropped it.
#include <mysql.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

class OrvelaDb {
 public:
  using Row = std::vector<std::optional<std::string>>;  // nullopt for NULL

  OrvelaDb(std::string host, unsigned port, std::string user = "root", std::string password = "");
  ~OrvelaDb();
  OrvelaDb(const OrvelaDb&) = delete;
  OrvelaDb& operator=(const OrvelaDb&) = delete;

  // Rows of a statement in database "orvela5"; nullopt when it failed (LastError tells why).
  std::optional<std::vector<Row>> Query(const std::string& sql);
  // A statement without rows; the id it inserted (0 when none), or nullopt on failure.
  std::optional<unsigned long long> Execute(const std::string& sql);
  // value escaped for use between quotes.
  std::string Escape(const std::string& value);
  std::string LastError();

 private:
  bool EnsureOpen();
  bool RunLocked(const std::string& sql);
  std::mutex mutex_;
  std::string host_, user_, password_;
  unsigned port_;
  MYSQL* conn_ = nullptr;
  std::string lastError_;
};

}  // namespace standin
