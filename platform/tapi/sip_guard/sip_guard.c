/* Loaded into the SIP agent (LD_PRELOAD) by the telephony service that starts it: the agent's
 * control port takes one peer only, the service's own socket, bound before the agent started
 * and held by the service. Any other connection to that port is closed as it is accepted, before
 * the agent sees it, so it can neither send a command nor take the service's connection over.
 * $OSTREL_SIP_GUARD holds "<control port> <peer address> <peer port>".
 * It says "guarded" only when the process it runs in listens on the control port: loaded into
 * a script that starts the agent, it would otherwise vouch for a process it is not in. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int g_controlPort = -1;
static struct in_addr g_peerAddress;
static int g_peerPort = -1;

__attribute__((constructor)) static void SipGuardStart(void) {
  const char* spec = getenv("OSTREL_SIP_GUARD");
  char address[64];
  int control = 0, peer = 0;
  if (!spec || sscanf(spec, "%d %63s %d", &control, address, &peer) != 3 ||
      inet_pton(AF_INET, address, &g_peerAddress) != 1 || control <= 0 || peer <= 0) {
    /* The service looks for this line: without it the agent is not taken as guarded. */
    fprintf(stderr, "sip_guard: no guard\n");
    return;
  }
  g_controlPort = control;
  g_peerPort = peer;
  unsetenv("OSTREL_SIP_GUARD");
  unsetenv("LD_PRELOAD");  /* not for what the agent starts */
}

static int IsControlAddress(int fd) {
  struct sockaddr_in local;
  socklen_t len = sizeof local;
  return g_controlPort >= 0 && getsockname(fd, (struct sockaddr*)&local, &len) == 0 && local.sin_family == AF_INET &&
         ntohs(local.sin_port) == g_controlPort && local.sin_addr.s_addr == g_peerAddress.s_addr;
}

/* The control port listening in this very process: from now on its connections pass the guard. */
int listen(int fd, int backlog) {
  static int (*real)(int, int);
  if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "listen");
  const int r = real(fd, backlog);
  if (r == 0 && IsControlAddress(fd)) fprintf(stderr, "sip_guard: control port %d guarded\n", g_controlPort);
  return r;
}

static int IsControlListener(int fd) {
  struct sockaddr_in local;
  socklen_t len = sizeof local;
  if (g_controlPort < 0) return 0;
  if (getsockname(fd, (struct sockaddr*)&local, &len) != 0 || local.sin_family != AF_INET) {
    /* An IPv6 listener on the control port is not the one the service set up: refuse it all. */
    struct sockaddr_in6 local6;
    len = sizeof local6;
    return getsockname(fd, (struct sockaddr*)&local6, &len) == 0 && local6.sin6_family == AF_INET6 &&
           ntohs(local6.sin6_port) == g_controlPort;
  }
  return ntohs(local.sin_port) == g_controlPort;
}

static int IsServicePeer(const struct sockaddr_storage* peer) {
  const struct sockaddr_in* in = (const struct sockaddr_in*)peer;
  return peer->ss_family == AF_INET && ntohs(in->sin_port) == g_peerPort &&
         in->sin_addr.s_addr == g_peerAddress.s_addr;
}

static int Guarded(int (*real)(int, struct sockaddr*, socklen_t*, int), int fd, struct sockaddr* addr,
                   socklen_t* addrlen, int flags) {
  const int control = IsControlListener(fd);
  for (;;) {
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    const int c = real(fd, (struct sockaddr*)&peer, &len, flags);
    if (c < 0 || !control || IsServicePeer(&peer)) {
      if (c >= 0 && addr && addrlen) {
        memcpy(addr, &peer, len < *addrlen ? len : *addrlen);
        *addrlen = len;
      }
      return c;
    }
    close(c);
    fprintf(stderr, "sip_guard: refused a control connection from another process\n");
    /* The next pending connection, if any; never block the agent's loop. */
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
      errno = EAGAIN;
      return -1;
    }
  }
}

static int RealAccept4(int fd, struct sockaddr* addr, socklen_t* len, int flags) {
  static int (*real)(int, struct sockaddr*, socklen_t*, int);
  if (!real) real = (int (*)(int, struct sockaddr*, socklen_t*, int))dlsym(RTLD_NEXT, "accept4");
  return real(fd, addr, len, flags);
}

static int RealAccept(int fd, struct sockaddr* addr, socklen_t* len, int flags) {
  static int (*real)(int, struct sockaddr*, socklen_t*);
  (void)flags;
  if (!real) real = (int (*)(int, struct sockaddr*, socklen_t*))dlsym(RTLD_NEXT, "accept");
  return real(fd, addr, len);
}

int accept(int fd, struct sockaddr* addr, socklen_t* addrlen) { return Guarded(RealAccept, fd, addr, addrlen, 0); }

int accept4(int fd, struct sockaddr* addr, socklen_t* addrlen, int flags) {
  return Guarded(RealAccept4, fd, addr, addrlen, flags);
}
