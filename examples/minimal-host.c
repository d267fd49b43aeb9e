/* A minimal host of a zef service module: loads it, starts it on a port,
 * fetches "/crossdomain.xml" from it, stops it and unloads it.
 *
 *   cc $(pkg-config --cflags zef-module) minimal-host.c -o minimal-host \
 *      $(pkg-config --libs zef-module)
 *   ./minimal-host /usr/local/lib/zef/libtov.so 9909
 */
#include <zef/zef_module.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

/* Calls from the module come from its threads; this host answers nothing. */
static int32_t ZEF_CALL host_callback(const char* name, void* data, void* out, intptr_t arg,
                                      intptr_t handle) {
  (void)data, (void)out, (void)arg, (void)handle;
  /* Logs each call's name, or an empty string when the name is null, and returns 1 for every call
     whatever its name. */
  fprintf(stderr, "host: %s\n", name != NULL ? name : "");
  return 1;
}

/* Returns 0 only when a loopback HTTP/1.0 request for the policy gets a 200 status line and an
   opening policy tag, and -1 otherwise. */
static int fetch_policy(int port) {
  static const char request[] = "GET /crossdomain.xml HTTP/1.0\r\n\r\n";
  char response[2048];
  size_t got = 0;
  ssize_t n;
  struct sockaddr_in address;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror("connect");
    return -1;
  }
  /* The size minus one leaves out the literal's terminating zero, and a partial send counts as
     failure. */
  if (send(fd, request, sizeof request - 1, 0) != (ssize_t)(sizeof request - 1)) return -1;
  /* The service keeps the connection open: read until the document's end. */
  response[0] = '\0';
  /* Stops when the closing tag has arrived, when 2047 bytes fill the buffer with room for the
     terminator, or when recv reports end or error; setting response[0] first gives the first
     strstr an empty string to search. */
  while (got < sizeof response - 1 && strstr(response, "</cross-domain-policy>") == NULL &&
         (n = recv(fd, response + got, sizeof response - 1 - got, 0)) > 0) {
    got += (size_t)n;
    response[got] = '\0';
  }
  close(fd);
  response[got] = '\0';
  if (strncmp(response, "HTTP/1.0 200 OK", 15) != 0 ||
      strstr(response, "<cross-domain-policy>") == NULL) {
    fprintf(stderr, "unexpected answer: %s\n", response);
    return -1;
  }
  printf("fetched /crossdomain.xml (%zu bytes)\n", got);
  return 0;
}

int main(int argc, char** argv) {
  Module_Descriptor descriptor;
  ZEF_Startup_Function startup;
  Message_Callback module;
  Memory_Block config;
  char document[128];
  void* library;
  int port, failed;

  if (argc != 3) {
    fprintf(stderr, "usage: minimal-host MODULE PORT\n");
    return 2;
  }
  port = atoi(argv[2]);
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  startup = (ZEF_Startup_Function)dlsym(library, ZEF_STARTUP_SYMBOL);
  memset(&descriptor, 0, sizeof descriptor);
  descriptor.flags = ZEF_FLAG_HOST_DRIVES;
  descriptor.host_callback = host_callback;
  if (startup == NULL || startup(&descriptor, 0) != 0 || descriptor.callback == NULL) {
    fprintf(stderr, "ZEFStartup failed\n");
    return 1;
  }
  module = descriptor.callback;
  printf("loaded %s %s (%u.%u.%u.%u)\n", descriptor.product, descriptor.description,
         descriptor.version_major, descriptor.version_minor, descriptor.version_patch,
         descriptor.version_build);

  /* The port goes into the module's configuration as local-tcp-port; port 9909, for example, gives
     a 52-character document, well inside the 128-byte array. */
  snprintf(document, sizeof document, "<cf><param name='local-tcp-port' value='%d'/></cf>", port);
  /* The block describes the stack text in place: start and block at its first byte, end just past
     its last character, capacity the whole array. */
  config.block = config.start = document;
  config.end = document + strlen(document);
  config.capacity = (int32_t)sizeof document;
  config.owned = 0;
  module(ZEF_MSG_PUT_CONFIG, &config, NULL, 0, 0);

  /* Because of the short-circuit, START is sent only when INIT returned a non-negative result; a
     negative result from either sets failed. */
  failed =
      module(ZEF_MSG_INIT, NULL, NULL, 0, 0) < 0 || module(ZEF_MSG_START, NULL, NULL, 0, 0) < 0;
  if (!failed) failed = fetch_policy(port) != 0;
  /* STOP and FINI are sent even after a failure, and both come before dlclose because the
     callback's code lives in the library. */
  module(ZEF_MSG_STOP, NULL, NULL, 0, 0);
  module(ZEF_MSG_FINI, NULL, NULL, 0, 0);
  dlclose(library);
  return failed ? 1 : 0;
}
