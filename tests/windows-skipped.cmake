# Test sources the Windows build leaves out, relative to tests/. Each one
# tests Linux-only behaviour or drives the code through POSIX calls (client
# sockets closed with close(), poll, fork, ptrace, /proc); what covers the
# same ground on Windows is named beside it.
set(ZEF_SKIPPED_TESTS
  # The Linux viewer endpoint (abstract Unix datagram socket) stands in for
  # the viewer; windows/debug_viewer_win_test.cc tests the window channel.
  common/log_manager_test.cc
  common/platform/debug_viewer_test.cc
  # ptrace and /proc: Linux's debugger and thread accounting.
  common/platform/debugger_output_test.cc
  common/platform/thread_cpu_clock_test.cc
  # The settings file format of the Linux stand-in for the registry;
  # windows/peer_block_win_test.cc seeds from the registry itself.
  common/platform/registry_key_test.cc
  # POSIX client sockets (nal_test_support.h); windows/library_call_test.cc
  # and the end-to-end script drive real connections under Wine.
  common/nal/connection_manager_test.cc
  common/nal/handler_base_test.cc
  common/nal/nal_load_test.cc
  common/nal/nal_test.cc
  common/nal/tcp_handler_test.cc
  common/nal/udp_handler_test.cc
  common/pam/pam_pipeline_test.cc
  svc/tov/service_http_test.cc
  svc/tov/tov_test.cc
  common/nal/hostile_clients_test.cc
  svc/tov/compressed_packet_test.cc
  svc/tov/host_logger_test.cc
  svc/tov/service_hostile_test.cc
  svc/tov/service_rules_test.cc
  # libcrypto as the reference digest; windows/md5_win_test.cc checks CNG.
  proto/redaz/redaz_data_packet_test.cc
  # dlopen and POSIX shared memory; windows/ has the Windows counterparts.
  svc/tov/library_test.cc
  svc/tov/peer_block_test.cc
  # Captures printed output through open_memstream, which Windows lacks.
  common/xml/xml_node_test.cc
  # rlimit, fork and signals of the Linux host.
  host/open_file_limit_test.cc
  host/tov_host_test.cc
)
