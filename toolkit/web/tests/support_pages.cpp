/*
 * Serves fixed test pages from a loopback TCP server. Each connection's bytes are gathered until
 * the header and any Content-Length body have arrived. The request target is then recorded and
 * looked up first among raw answers, then redirects, then pages, and an unknown path gets a 404
 * page. A static initializer sets the engine's environment and registers the link scheme before
 * any application object exists. PumpUntil and Pump alternate platform message processing with
 * short Qt event loop waits, so the browser's asynchronous work can advance.
 */
#include "support_pages.h"

#include <algorithm>

#include <QEventLoop>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "platform/messages/messages.h"
#include "toolkit/web/webbrowser.h"

namespace {
// Before the application object exists, as in the programs: the engine runs as root without
// its sandbox and without a GPU, and the dial scheme is known.
bool Prepare() {
  // Each variable is only set when it is empty, so a value already in the caller's environment
  // wins.
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  toolkit::RegisterWebSchemes({"kalmo"});
  return true;
}
// Initialized statically, before main builds the application object; the constant only forces
// Prepare to run.
const bool kPrepared = Prepare();
}  // namespace

namespace testpages {

PageServer::PageServer() : server_(std::make_unique<QTcpServer>()) {
  // Port 0 lets the system pick a free port; HostPort and Url read it back from serverPort.
  server_->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
  QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] {
    while (QTcpSocket* s = server_->nextPendingConnection()) {
      // Shared with the readyRead handler across calls, because a request can arrive in several
      // pieces.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
        buffer->append(s->readAll());
        // headEnd points at the blank line ending the header, so the body starts at headEnd + 4.
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        // A body, when there is one, is waited for whole.
        static const QRegularExpression lengthField(QStringLiteral("\r\ncontent-length:\\s*(\\d+)"),
                                                    QRegularExpression::CaseInsensitiveOption);
        const QString header = QString::fromLatin1(buffer->left(headEnd));
        const QRegularExpressionMatch length = lengthField.match(header);
        const qsizetype bodyLength = length.hasMatch() ? length.captured(1).toLongLong() : 0;
        // Example: headEnd 100 and Content-Length 10 wait until the buffer holds 114 bytes.
        if (buffer->size() < headEnd + 4 + bodyLength) return;
        // Only the first complete request on a connection is recorded or answered; later bytes on
        // it are ignored.
        if (s->property("answered").toBool()) return;
        s->setProperty("answered", true);
        // A request line such as "GET /a HTTP/1.1" splits into method, target and version; without
        // a space the path falls back to "/".
        const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
        const std::string path = line.size() > 1 ? line[1].toStdString() : "/";
        requests_.push_back(path);
        received_.push_back({line[0].toStdString(), path, buffer->mid(headEnd + 4, bodyLength).toStdString()});
        // Raw answers take precedence over redirects and pages registered for the same path.
        if (auto a = answers_.find(path); a != answers_.end()) {
          if (a->second.empty()) return;  // silent: the connection stays open, unanswered
          s->write(QByteArray::fromStdString(a->second));
          s->disconnectFromHost();
          return;
        }
        if (auto r = redirects_.find(path); r != redirects_.end()) {
          s->write("HTTP/1.1 302 Found\r\nLocation: " + QByteArray::fromStdString(r->second) +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          s->disconnectFromHost();
          return;
        }
        auto it = pages_.find(path);
        QByteArray body = it == pages_.end() ? QByteArray("<html><body>absent</body></html>")
                                             : QByteArray::fromStdString(it->second);
        // Unknown paths still get a small HTML body, so the browser receives a document with the
        // 404.
        QByteArray head = it == pages_.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
        head += "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                "Connection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n";
        s->write(head + body);
        s->disconnectFromHost();
      });
    }
  });
}

PageServer::~PageServer() { server_->close(); }

void PageServer::Add(const std::string& path, const std::string& html) { pages_[path] = html; }

void PageServer::AddRedirect(const std::string& path, const std::string& location) {
  redirects_[path] = location;
}

void PageServer::AddAnswer(const std::string& path, const std::string& response) {
  answers_[path] = response;
}

// operator[] creates the entry if needed; the empty string is what the handler treats as silent.
void PageServer::AddSilent(const std::string& path) { answers_[path].clear(); }

// rfind starting at position 0 can only match at the start, so this is a prefix test; an empty
// prefix counts every request.
long CountPrefix(const std::vector<std::string>& requests, const std::string& prefix) {
  return std::count_if(requests.begin(), requests.end(),
                       [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
}

std::string UnheardUrl(const std::string& path) {
  // A port just given up by a listener of ours: nobody else takes ports on this loopback.
  QTcpServer probe;
  probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
  // The port is read before closing, because after close nothing listens on it.
  const unsigned port = probe.serverPort();
  probe.close();
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string PageServer::HostPort() const {
  return "127.0.0.1:" + std::to_string(server_->serverPort());
}

std::string PageServer::Url(const std::string& path) const { return "http://" + HostPort() + path; }

// One round processes platform messages, then runs Qt events for up to 5 ms.
static void Round() {
  platform::ProcessMessages();
  QEventLoop loop;
  QTimer::singleShot(5, &loop, &QEventLoop::quit);
  loop.exec();
}

// cond is checked before each round and once more after the last, so even zero rounds evaluate it
// once.
bool PumpUntil(const std::function<bool()>& cond, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    if (cond()) return true;
    Round();
  }
  return cond();
}

void Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) Round();
}

}  // namespace testpages

// Under the sanitizers, the browser engine's own library frees some objects with a mismatched
// size and keeps others until exit; neither is ours to fix, so only those are let through.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  // Disables AddressSanitizer's new/delete size-mismatch reports for the whole test program.
  return "new_delete_type_mismatch=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // LeakSanitizer suppressions, one pattern per line, matched against library names in leak
  // stacks.
  return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
