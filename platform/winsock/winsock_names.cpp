/*
 * Resolves IPv4 host names and addresses through getaddrinfo and getnameinfo, and lays each answer
 * out as a hostent in one flat buffer: thread-local storage for the blocking gethostbyname, the
 * caller's buffer for the asynchronous calls. An asynchronous request goes into a shared table
 * under one mutex and gets its own thread. That thread's Finish writes and posts only while the
 * request is still in the table, so a cancel only has to remove the entry. Finished threads are
 * joined on the next request or count, and any left are joined at exit. Service and protocol
 * look-ups use the re-entrant libc calls with thread-local buffers.
 */
#include <arpa/inet.h>
#include <netdb.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock/winsock.h"
#include "platform/winsock/winsock_internal.h"

namespace platform {

namespace {

using ws_internal::CheckStarted;
using ws_internal::SetError;

// Outcome of one resolution. When error is nonzero, name and addrs are not used; otherwise name is
// the canonical name (or the name asked for) and addrs holds distinct IPv4 addresses in resolver
// order.
struct HostResult {
  int error = 0;  // Winsock code
  std::string name;
  std::vector<in_addr> addrs;
};

// EAI_NODATA and EAI_ADDRFAMILY exist only on some systems, hence the guards; every code not
// listed becomes WSANO_RECOVERY.
int ErrorFromGai(int rc) {
  switch (rc) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    default: return WSANO_RECOVERY;
  }
}

HostResult ResolveName(const std::string& name) {
  HostResult r;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Fixing the socket type stops getaddrinfo from repeating each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    // A zero return with an empty list is reported as WSANO_DATA.
    r.error = rc ? ErrorFromGai(rc) : WSANO_DATA;
    return r;
  }
  // AI_CANONNAME puts the canonical name only in the first entry; when the resolver leaves it
  // null, the name as asked is used.
  r.name = res->ai_canonname ? res->ai_canonname : name;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
    bool seen = false;
    // Keeps the first occurrence of each address, so h_addr_list holds no duplicates.
    for (const in_addr& b : r.addrs) seen |= b.s_addr == a.s_addr;
    if (!seen) r.addrs.push_back(a);
  }
  ::freeaddrinfo(res);
  // An answer with no IPv4 entry counts as a name without data.
  if (r.addrs.empty()) r.error = WSANO_DATA;
  return r;
}

HostResult ResolveAddr(in_addr a) {
  HostResult r;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = a;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes getnameinfo fail when the address has no name, instead of handing back its
  // dotted text, so an unnamed address fails rather than yielding a hostent whose name is just the
  // number.
  const int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof sin, host, sizeof host,
                               nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    r.error = ErrorFromGai(rc);
    return r;
  }
  r.name = host;
  r.addrs.push_back(a);
  return r;
}

// Rounds n up to a multiple of a: AlignUp(36, 8) is 40.
constexpr std::size_t AlignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// Bytes a host entry of r takes in a caller's buffer.
std::size_t EntrySize(const HostResult& r) {
  // Regions in order: hostent padded to pointer alignment, a null alias pointer, the address
  // pointers plus their null, 4 bytes per address, then the name with its NUL. With a 32-byte
  // hostent, 8-byte pointers, one address and the name "a.b": 32 + 8 + 16 + 4 + 4 = 64.
  std::size_t n = AlignUp(sizeof(hostent), alignof(char*));
  n += sizeof(char*);                          // empty alias list
  n += sizeof(char*) * (r.addrs.size() + 1);   // address list
  n += 4 * r.addrs.size();
  n += r.name.size() + 1;
  return n;
}

// Writes the entry into buf; the caller checked that EntrySize fits and buf is aligned.
void WriteEntry(const HostResult& r, char* buf) {
  // Walks the same regions in the same order and sizes as EntrySize, so the two must change
  // together. The pointer array comes before the 4-byte addresses, so it stays pointer-aligned.
  auto* he = reinterpret_cast<hostent*>(buf);
  std::size_t off = AlignUp(sizeof(hostent), alignof(char*));
  auto** aliases = reinterpret_cast<char**>(buf + off);
  off += sizeof(char*);
  auto** list = reinterpret_cast<char**>(buf + off);
  off += sizeof(char*) * (r.addrs.size() + 1);
  for (std::size_t i = 0; i < r.addrs.size(); ++i) {
    std::memcpy(buf + off, &r.addrs[i].s_addr, 4);
    list[i] = buf + off;
    off += 4;
  }
  list[r.addrs.size()] = nullptr;
  aliases[0] = nullptr;
  std::memcpy(buf + off, r.name.c_str(), r.name.size() + 1);
  he->h_name = buf + off;
  he->h_aliases = aliases;
  he->h_addrtype = AF_INET;
  he->h_length = 4;
  he->h_addr_list = list;
}

// --- asynchronous requests ------------------------------------------------------------------
struct Request {
  HWND wnd;
  UINT msg;
  char* buf;
  int buflen;
  bool finished = false;
};

struct Worker {
  std::thread thread;
  // Shared by the thread's lambda and this record; ReapLocked reads it under the same lock that
  // the thread writes it under.
  std::shared_ptr<bool> done;  // set under the lock as the worker's last step
};

struct Requests {
  std::mutex m;
  std::condition_variable holdCv;
  // Requests that may still write their buffer and post. Removing an entry is all that cancelling
  // takes.
  std::map<HANDLE, std::shared_ptr<Request>> live;
  // Handles count up from 1 and are never reused, so any handle from 1 to last was issued at some
  // point.
  HANDLE last = 0;
  std::string holdName;
  std::vector<Worker> workers;  // every look-up thread not yet joined
};

Requests& R() {
  static Requests* r = new Requests;  // never destroyed: CancelLookups empties it at exit
  return *r;
}

// Joins the workers that have finished; called with the lock held. A finished worker only
// has to return, so the join is immediate.
void ReapLocked(Requests& q) {
  for (auto it = q.workers.begin(); it != q.workers.end();) {
    // Only workers that are done are joined, so reaping never waits on a resolver call.
    if (*it->done) {
      it->thread.join();
      it = q.workers.erase(it);
    } else {
      ++it;
    }
  }
}

// Look-ups still running when the process ends are cancelled and waited for, so no thread
// outlives the program's statics. Registered on the first look-up, so it runs before the
// leak checker's own exit handler.
struct ExitJoiner {
  ~ExitJoiner() { CancelLookups(); }
};

// Runs on the worker thread once the look-up returns. Holding the lock keeps it from interleaving
// with a cancel: either the entry is already gone and nothing is touched, or the buffer is written
// and the message posted before the entry is erased.
void Finish(HANDLE id, const HostResult& res) {
  Requests& q = R();
  std::lock_guard<std::mutex> g(q.m);
  auto it = q.live.find(id);
  if (it == q.live.end()) return;  // cancelled: the buffer may be gone
  Request& rq = *it->second;
  int error = res.error;
  // need is reported even when it does not fit (WSAENOBUFS), so the caller learns the size to
  // retry with. WSAMAKEASYNCREPLY keeps only its low 16 bits.
  const std::size_t need = error ? 0 : EntrySize(res);
  if (!error) {
    if (need > std::size_t(rq.buflen)) error = WSAENOBUFS;
    else WriteEntry(res, rq.buf);
  }
  rq.finished = true;
  PostMessage(rq.wnd, rq.msg, WPARAM(id), WSAMAKEASYNCREPLY(unsigned(need), unsigned(error)));
  q.live.erase(it);
}

HANDLE Start(HWND wnd, UINT msg, char* buf, int buflen, std::function<HostResult()> work,
             const std::string& holdKey) {
  if (!CheckStarted()) return 0;
  if (!IsWindow(wnd) || !buf || buflen <= 0) {
    SetError(WSAEINVAL);
    return 0;
  }
  // WriteEntry stores a hostent and pointers straight into buf, so a misaligned buffer is refused.
  if (reinterpret_cast<std::uintptr_t>(buf) % alignof(hostent) != 0) {
    SetError(WSAEFAULT);
    return 0;
  }
  // Built by the first request that passes the checks; as a function-local static, its destructor
  // runs at normal exit.
  static ExitJoiner exitJoiner;
  Requests& q = R();
  std::lock_guard<std::mutex> g(q.m);
  // Reaping here keeps the worker list to running threads plus those that finished since the
  // previous request.
  ReapLocked(q);
  const HANDLE id = ++q.last;
  auto rq = std::make_shared<Request>();
  rq->wnd = wnd;
  rq->msg = msg;
  rq->buf = buf;
  rq->buflen = buflen;
  q.live.emplace(id, rq);
  auto done = std::make_shared<bool>(false);
  // Started under the lock: the worker waits for it before it looks at anything.
  std::thread thread([id, work = std::move(work), holdKey, done] {
    Requests& rq = R();
    bool wanted;
    {
      std::unique_lock<std::mutex> lk(rq.m);
      // Held only while the hold names this key and the request is still live. A cancel erases the
      // entry and notifies, so a held thread leaves without resolving. The empty key of address
      // look-ups never matches a set hold, so those are never held.
      rq.holdCv.wait(lk, [&] { return rq.holdName.empty() || rq.holdName != holdKey || !rq.live.count(id); });
      wanted = rq.live.count(id) != 0;
    }
    // The resolver runs without the lock, so other requests and cancels go on meanwhile; a cancel
    // made after wanted was read still wins through Finish's own check.
    if (wanted) Finish(id, work());
    std::lock_guard<std::mutex> lk(rq.m);
    *done = true;
  });
  q.workers.push_back(Worker{std::move(thread), std::move(done)});
  return id;
}

}  // namespace

// A null name clears the hold; the notify makes held threads re-test their condition.
void SetLookupHoldName(const char* name) {
  Requests& q = R();
  {
    std::lock_guard<std::mutex> g(q.m);
    q.holdName = name ? name : "";
  }
  q.holdCv.notify_all();
}

HANDLE WSAAsyncGetHostByName(HWND wnd, UINT msg, const char* name, char* buf, int buflen) {
  if (!name) {
    SetError(WSAEFAULT);
    return 0;
  }
  std::string n(name);
  // The name is copied, so the caller's string may go away after the call; the same copy serves as
  // the hold key.
  return Start(wnd, msg, buf, buflen, [n] { return ResolveName(n); }, n);
}

HANDLE WSAAsyncGetHostByAddr(HWND wnd, UINT msg, const char* addr, int len, int type, char* buf,
                             int buflen) {
  if (!addr || len != 4 || type != AF_INET) {
    // When not started, CheckStarted has already set WSANOTINITIALISED. Otherwise a null address
    // gives WSAEFAULT, and a length other than 4 or a type other than AF_INET gives
    // WSAEAFNOSUPPORT.
    if (CheckStarted()) SetError(addr ? WSAEAFNOSUPPORT : WSAEFAULT);
    return 0;
  }
  in_addr a;
  std::memcpy(&a.s_addr, addr, 4);
  return Start(wnd, msg, buf, buflen, [a] { return ResolveAddr(a); }, std::string());
}

int WSACancelAsyncRequest(HANDLE request) {
  if (!CheckStarted()) return SOCKET_ERROR;
  Requests& q = R();
  {
    std::lock_guard<std::mutex> g(q.m);
    auto it = q.live.find(request);
    if (it == q.live.end()) {
      // 0, or a value above last, was never issued (WSAEINVAL). Any other handle was issued and
      // has already been answered or cancelled (WSAEALREADY).
      SetError(request != 0 && request <= q.last ? WSAEALREADY : WSAEINVAL);
      return SOCKET_ERROR;
    }
    q.live.erase(it);
  }
  // Wakes a thread held on this request so it sees the entry gone and ends.
  q.holdCv.notify_all();
  return 0;
}

void CancelLookups() {
  Requests& q = R();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> g(q.m);
    q.live.clear();  // a worker that finishes now posts nothing
    // The workers are taken out so they are joined without the lock, which each of them needs for
    // its last step.
    workers.swap(q.workers);
  }
  q.holdCv.notify_all();
  // A look-up already inside the resolver cannot be interrupted: wait for it to come back.
  for (Worker& w : workers) w.thread.join();
}

int LookupThreadCount() {
  Requests& q = R();
  std::lock_guard<std::mutex> g(q.m);
  ReapLocked(q);
  return int(q.workers.size());
}

hostent* gethostbyname(const char* name) {
  if (!CheckStarted()) return nullptr;
  if (!name) {
    SetError(WSAEFAULT);
    return nullptr;
  }
  const HostResult r = ResolveName(name);
  if (r.error) {
    SetError(r.error);
    return nullptr;
  }
  thread_local std::vector<std::max_align_t> store;
  // max_align_t elements give storage aligned for hostent. The count rounds down and adds one: 64
  // bytes with 16-byte elements gives 5 elements, 80 bytes. A resize that reallocates also frees
  // the previous result of this thread.
  store.resize(EntrySize(r) / sizeof(std::max_align_t) + 1);
  char* buf = reinterpret_cast<char*>(store.data());
  WriteEntry(r, buf);
  return reinterpret_cast<hostent*>(buf);
}

servent* getservbyname(const char* name, const char* proto) {
  if (!CheckStarted()) return nullptr;
  if (!name) {
    SetError(WSAEFAULT);
    return nullptr;
  }
  thread_local servent se;
  thread_local char buf[4096];
  servent* out = nullptr;
  // A name that is not found returns 0 with out still null, hence both tests. Every failure,
  // including an entry too large for the 4096-byte buffer, becomes WSANO_DATA.
  if (::getservbyname_r(name, proto, &se, buf, sizeof buf, &out) != 0 || !out) {
    SetError(WSANO_DATA);
    return nullptr;
  }
  return out;
}

protoent* getprotobyname(const char* name) {
  if (!CheckStarted()) return nullptr;
  if (!name) {
    SetError(WSAEFAULT);
    return nullptr;
  }
  thread_local protoent pe;
  thread_local char buf[4096];
  protoent* out = nullptr;
  if (::getprotobyname_r(name, &pe, buf, sizeof buf, &out) != 0 || !out) {
    SetError(WSANO_DATA);
    return nullptr;
  }
  return out;
}

}  // namespace platform
