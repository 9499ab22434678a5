/* The floor for one process doing one status request: connect to the
 * engine's socket, write the request, read the reply to its end, exit.
 * Reference for bench/agent_status; no parsing, no checks beyond I/O. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(void) {
  const char* dir = getenv("TESSEL_TEST_SOCKET_DIR");
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s/engine.sock", dir ? dir : "/var/run/LumenfieldTessel");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;
  static const char request[] =
      "GET /localapi/v0/status?peers=false HTTP/1.1\r\n"
      "Host: local-tailscaled.sock\r\n"
      "Tailscale-Cap: 142\r\n"
      "Connection: close\r\n\r\n";
  if (write(fd, request, sizeof request - 1) != (ssize_t)(sizeof request - 1)) return 1;
  char buf[65536];
  ssize_t n;
  size_t total = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) total += (size_t)n;
  close(fd);
  return total > 0 ? 0 : 1;
}
