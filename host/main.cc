// tov-host: loads the service library and runs it until SIGINT or SIGTERM.
//
//   tov-host [--module FILE] [--port N] [--config FILE]
//
// Every message the module sends to the host is printed on standard output as
// one line; status and errors go to standard error.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host_answers.h"
#include "module_host.h"

namespace {

using qz::host::Module_Host;

constexpr int k_exit_usage = 2;

struct Options {
  std::string module;
  // "internal.put-config" documents, sent in this order before init.
  std::vector<std::string> config_documents;
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: tov-host [--module FILE] [--port N] [--config FILE]\n"
               "  --module FILE  the service library (default: libtov.so next to tov-host)\n"
               "  --port N       the service port, 0..65535 (default 8909)\n"
               "  --config FILE  a <cf> configuration document to apply before init\n");
}

bool parse_port(const char* text, long* port) {
  char* end = nullptr;
  errno = 0;
  *port = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && *port >= 0 && *port <= 65535;
}

// Returns -1 when the options are fine, else the exit code.
int parse_options(int argc, char** argv, Options* options) {
  std::string port_document;
  std::string config_document;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      usage(stdout);
      return 0;
    }
    if (option != "--module" && option != "--port" && option != "--config") {
      std::fprintf(stderr, "tov-host: unknown option %s\n", argv[i]);
      usage(stderr);
      return k_exit_usage;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tov-host: %s needs a value\n", argv[i]);
      usage(stderr);
      return k_exit_usage;
    }
    const char* value = argv[++i];
    if (option == "--module") {
      options->module = value;
    } else if (option == "--port") {
      long port = 0;
      if (!parse_port(value, &port)) {
        std::fprintf(stderr, "tov-host: bad port %s\n", value);
        usage(stderr);
        return k_exit_usage;
      }
      port_document =
          "<cf><param name='local-tcp-port' value='" + std::to_string(port) + "'/></cf>";
    } else {
      std::ifstream file(value, std::ios::binary);
      std::ostringstream text;
      if (!file || !(text << file.rdbuf())) {
        std::fprintf(stderr, "tov-host: cannot read configuration file %s\n", value);
        return 1;
      }
      config_document = text.str();
    }
  }
  if (options->module.empty()) options->module = qz::host::default_module_path();
  // The file goes first so that an explicit --port wins over its port.
  if (!config_document.empty()) options->config_documents.push_back(config_document);
  if (!port_document.empty()) options->config_documents.push_back(port_document);
  return -1;
}

std::mutex g_output_mutex;

// Called from the module's pool threads, several at once.
int32_t ZEF_CALL host_callback(const char* name, void* data, void* out, intptr_t arg,
                               intptr_t handle) {
  const std::string line = qz::host::describe_message(name, arg, handle);
  {
    std::lock_guard<std::mutex> lock(g_output_mutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  }
  return qz::host::answer_message(name, data, out, arg, handle);
}

bool lifecycle(Module_Host& module, const char* message) {
  const int32_t result = module.send(message);
  if (result < 0) {
    std::fprintf(stderr, "tov-host: %s failed with %d\n", message, result);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = parse_options(argc, argv, &options);
  if (parsed >= 0) return parsed;

  // Signals are taken synchronously by the main thread; blocking them first
  // keeps them away from every thread the module starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Module_Host module;
  std::string error;
  if (!module.load(options.module, &error) || !module.startup(&host_callback, &error)) {
    std::fprintf(stderr, "tov-host: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& document : options.config_documents) module.put_config(document);

  if (!lifecycle(module, ZEF_MSG_INIT)) {
    module.send(ZEF_MSG_FINI);
    return 1;
  }
  if (!lifecycle(module, ZEF_MSG_START)) {
    module.send(ZEF_MSG_STOP);
    module.send(ZEF_MSG_FINI);
    return 1;
  }
  std::fprintf(stderr, "tov-host: running %s\n", options.module.c_str());

  const timespec pulse_period = {1, 0};
  for (;;) {
    const int signal_number = sigtimedwait(&stop_signals, nullptr, &pulse_period);
    if (signal_number == SIGINT || signal_number == SIGTERM) break;
    if (signal_number < 0 && errno != EAGAIN && errno != EINTR) {
      std::fprintf(stderr, "tov-host: waiting for signals: %s\n", std::strerror(errno));
      break;
    }
    if (signal_number < 0 && errno == EAGAIN) module.send(ZEF_MSG_PULSE);
  }

  std::fprintf(stderr, "tov-host: stopping\n");
  const bool stopped = lifecycle(module, ZEF_MSG_STOP);
  const bool finalised = lifecycle(module, ZEF_MSG_FINI);
  module.unload();
  return stopped && finalised ? 0 : 1;
}
