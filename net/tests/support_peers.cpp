/*
 * Starts and stops the external peer processes used by the network tests, makes a private
 * temporary folder, waits until a loopback port accepts connections and reads files back. It also
 * supplies the scripted HTTP server and its matching large body. PeerProcess runs a child in its
 * own process group with its output sent to a log file. Stop, which the destructor also calls,
 * kills that group and reaps the child. WaitForPort repeats a blocking loopback connect through
 * PumpUntil. BigBody produces the same bytes as the script's big(n), so a test can compare a
 * downloaded body with BigBody(n).
 */
#include "support_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support_pump.h"

namespace nettest {

PeerProcess::~PeerProcess() { Stop(); }

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  std::vector<char*> args;
  // The pointers point into argv's strings, so argv must outlive the exec. The list is built
  // before fork and ends with the null that execvp requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Runs in the child. stdout and stderr go to the truncated log, and setpgid makes the child
    // lead its own group so Stop can signal the group as a whole. If execvp returns, the child
    // exits with 127. The parent sees only a successful fork and still returns true.
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::setpgid(0, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  pid_ = pid;
  return true;
}

void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  // The peer may have forked helpers (danted): stop its whole process group.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/ostrel_net_XXXXXX";
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder owner-only. chmod
  // opens it to read and traverse for others.
  path = ::mkdtemp(tmpl);
  ::chmod(path.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string p = path + "/" + name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when its full path is returned.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

namespace {
bool CanConnect(int port) {
  // The close-on-exec flag keeps this probe descriptor out of peers started later with execvp.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

// Each PumpUntil check makes one fresh connect attempt, and 200 is passed through as PumpUntil's
// second argument.
bool WaitForPort(int port) { return PumpUntil([port] { return CanConnect(port); }, 200); }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  // Copies the whole file in binary mode. A file that cannot be opened gives an empty string.
  s << f.rdbuf();
  return s.str();
}

std::string BigBody(size_t n) {
  std::string s(n, '\0');
  // Byte i is (i * 7 + i / 251) & 0xFF. For example, i = 251 gives 1757 + 1 = 1758, and 1758 &
  // 0xFF = 222.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

std::string HttpServerScript() {
  // The Python server takes its port and the expected Basic credential as arguments and picks each
  // reply from the request path. An absolute request URI is cut down to its path first, and /echo
  // returns the raw request.
  return R"PY(
import socket, socketserver, sys

def big(n):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(n))

class H(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        data = b''
        while b'\r\n\r\n' not in data:
            c = s.recv(65536)
            if not c:
                return
            data += c
        head, _, rest = data.partition(b'\r\n\r\n')
        lines = head.split(b'\r\n')
        path = lines[0].split(b' ')[1].decode()
        length = 0
        auth = ''
        for l in lines[1:]:
            k, _, v = l.partition(b':')
            if k.lower() == b'content-length':
                length = int(v.strip())
            if k.lower() == b'authorization':
                auth = v.strip().decode()
        while len(rest) < length:
            c = s.recv(65536)
            if not c:
                break
            rest += c
        request = head + b'\r\n\r\n' + rest
        if '://' in path:
            path = '/' + path.split('://', 1)[1].split('/', 1)[1] if '/' in path.split('://', 1)[1] else '/'
        send = s.sendall
        if path == '/ok' or path.startswith('/dir/'):
            send(b'HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nhello body')
        elif path.startswith('/big/'):
            n = int(path[5:])
            send(b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n' % n)
            send(big(n))
        elif path.startswith('/bigclose/'):  # no length: the close ends the document
            send(b'HTTP/1.0 200 OK\r\n\r\n' + big(int(path[10:])))
        elif path.startswith('/bigchunked/'):  # chunks of 100,000 bytes and a short last one
            body = big(int(path[12:]))
            send(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n')
            for i in range(0, len(body), 100000):
                part = body[i:i + 100000]
                send(b'%x\r\n' % len(part) + part + b'\r\n')
            send(b'0\r\n\r\n')
        elif path.startswith('/bigextra/'):  # more bytes than the length announces
            n = int(path[10:])
            send(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % n + big(n + 5000))
        elif path.startswith('/status/'):
            code = path[8:]
            send(('HTTP/1.1 %s Status %s\r\nContent-Length: 9\r\n\r\nerror doc' % (code, code)).encode())
        elif path == '/noheader':
            send(b'<hTmL>line1\r\nline2\nline3</html>')
        elif path == '/empty':
            send(b'HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n')
            s.settimeout(30)
            try:
                while s.recv(1024):
                    pass
            except Exception:
                pass
        elif path == '/longline':
            send(b'HTTP/1.0 200 OK\r\nX-Long: ' + b'x' * 9000)
            s.settimeout(30)
            try:
                while s.recv(1024):
                    pass
            except Exception:
                pass
        elif path == '/a/b.html':
            send(b'HTTP/1.0 302 Found\r\nLocation: next.html\r\n\r\n')
        elif path == '/a/next.html':
            send(b'HTTP/1.0 200 OK\r\n\r\nnext page ' + request.split(b'\r\n')[0])
        elif path == '/abs':
            send(('HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:%d/ok\r\n\r\n' % PORT).encode())
        elif path == '/auth':
            if auth == 'Basic ' + EXPECTED:
                send(b'HTTP/1.0 200 OK\r\n\r\nwelcome')
            else:
                send(b'HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm="r"\r\n\r\ndenied')
        elif path == '/echo' or path.startswith('/echo?'):
            send(b'HTTP/1.0 200 OK\r\nSet-Cookie: k=v\r\n\r\n' + request)
        elif path == '/badlength':
            send(b'HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\nstill here')
        else:
            send(b'HTTP/1.0 404 Not Found\r\n\r\nnothing')

class S(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

PORT = int(sys.argv[1])
EXPECTED = sys.argv[2]
S(('127.0.0.1', PORT), H).serve_forever()
)PY";
}

}  // namespace nettest
