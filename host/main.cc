// tov-host: loads the service library and runs it until SIGINT or SIGTERM
// (Ctrl-C, Ctrl-Break or the console's close on Windows).
//
//   tov-host [--module FILE] [--port N] [--config FILE]
//
// Every message the module sends to the host is printed on standard output as
// one line; control commands are read from standard input (control_commands.h)
// and answered on standard output; status and errors go to standard error.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "control_commands.h"
#include "host_answers.h"
#include "host_events.h"
#include "module_host.h"
#include "open_file_limit.h"
#include "output_writer.h"

namespace {

using qz::host::Module_Host;

constexpr int k_exit_usage = 2;
// How often the control loop looks for room while standard output is full,
// and how long the exit waits for the last lines.
constexpr int k_paused_poll_ms = 50;
constexpr int k_output_drain_ms = 1000;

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

// What standard output may hold waiting for its reader: thousands of lines,
// so that a reader that is merely slow loses nothing, while one that stopped
// costs this much at most.
constexpr size_t k_output_bound = 1024 * 1024;

// Standard output; set before the module can call and kept to the end.
std::atomic<qz::host::Output_Writer*> g_output{nullptr};

// Called from the module's pool threads, several at once; never waits for
// standard output.
int32_t ZEF_CALL host_callback(const char* name, void* data, void* out, intptr_t arg,
                               intptr_t handle) {
  if (qz::host::Output_Writer* output = g_output.load()) {
    output->post_message(qz::host::describe_message(name, arg, handle));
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

  qz::host::Host_Events events;
  events.take_stop_requests();

  // Running out of descriptors stops accepting; have all the system allows.
  std::string limit_error;
  if (qz::host::raise_open_file_limit(&limit_error) < 0 || !limit_error.empty()) {
    std::fprintf(stderr, "tov-host: open-file limit not raised: %s\n", limit_error.c_str());
  }

  // Left behind, not deleted, if it cannot finish (see the end).
  auto* output = new qz::host::Output_Writer(1, k_output_bound);
  g_output.store(output);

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

  // One loop serves stop requests, control lines and the pulse: whichever
  // comes first. The pulse goes out once a second whatever else arrives.
  std::string events_error;
  if (!events.open(&events_error)) {
    std::fprintf(stderr, "tov-host: %s\n", events_error.c_str());
  }
  std::string pending;
  auto next_pulse = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (bool quit = false; !quit;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_pulse) {
      module.send(ZEF_MSG_PULSE);
      next_pulse += std::chrono::seconds(1);
      if (next_pulse < now) next_pulse = now + std::chrono::seconds(1);
      continue;
    }
    // While standard output is backed up, commands wait: their answers are
    // never dropped, so they must not pile up. Stop requests and pulses go on.
    const bool take_commands = !output->answers_paused();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_pulse - now).count() + 1;
    // Look again soon for room to answer commands.
    if (!take_commands && wait > k_paused_poll_ms) wait = k_paused_poll_ms;
    const auto event = events.wait(static_cast<int>(wait), take_commands, &pending);
    if (event == qz::host::Host_Events::Event::failed) {
      std::fprintf(stderr, "tov-host: waiting for events: %s\n", std::strerror(errno));
      break;
    }
    if (event == qz::host::Host_Events::Event::stop) break;
    // End of input leaves the service running.
    if (event == qz::host::Host_Events::Event::input) {
      for (size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        const std::string answer = qz::host::run_control_command(module, line, &quit);
        if (!quit) output->post_answer(answer);
      }
    }
  }

  std::fprintf(stderr, "tov-host: stopping\n");
  const bool stopped = lifecycle(module, ZEF_MSG_STOP);
  const bool finalised = lifecycle(module, ZEF_MSG_FINI);
  module.unload();
  // The lines still waiting get a moment to go out; an output nobody reads
  // does not hold the exit.
  g_output.store(nullptr);
  if (output->finish(k_output_drain_ms)) delete output;
  events.finish();
  return stopped && finalised ? 0 : 1;
}
