/* A stand-in for the host's name resolution, preloaded into Wine
 * (LD_PRELOAD) for the tests that stop a transfer while its host name is
 * being resolved. It runs on the Linux side: Wine's getaddrinfo ends in the
 * host's.
 *
 * A name "port-<n>.stall.invalid" is not answered until the test's loopback
 * server on 127.0.0.1:<n> ends the connection that this opens to it, at most
 * a minute. The request it sends there, "/resolving/<name>", tells the test
 * that the resolution is under way. Every other name goes to the real
 * getaddrinfo. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

typedef int (*getaddrinfo_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static const char kPrefix[] = "port-";
static const char kSuffix[] = ".stall.invalid";

/* The server's port in a stalling name; 0 for any other name. */
static int StallPort(const char* node) {
  if (!node || strncmp(node, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  char* end = NULL;
  const long port = strtol(node + sizeof kPrefix - 1, &end, 10);
  if (port <= 0 || port > 65535 || strcmp(end, kSuffix) != 0) return 0;
  return (int)port;
}

static void StallUntilTheServerLetsGo(const char* node, int port) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  if (server < 0) return;
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const struct timeval longest = {60, 0};
  setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &longest, sizeof longest);
  char request[512];
  const int length = snprintf(request, sizeof request, "GET /resolving/%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", node);
  if (connect(server, (struct sockaddr*)&address, sizeof address) == 0 &&
      send(server, request, (size_t)length, 0) == length) {
    char ignored[512];
    while (recv(server, ignored, sizeof ignored, 0) > 0) {
    }
  }
  close(server);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
  const int port = StallPort(node);
  if (port) {
    StallUntilTheServerLetsGo(node, port);
    return EAI_NONAME;
  }
  const getaddrinfo_fn real = (getaddrinfo_fn)dlsym(RTLD_NEXT, "getaddrinfo");
  return real ? real(node, service, hints, result) : EAI_SYSTEM;
}
