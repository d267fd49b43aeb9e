// What the network module needs of a listener: open on an address and port,
// turn each accepted connection into a handler made by a factory, close.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "common/nal/handler_base.h"
#include "common/nal/inet_addr.h"

namespace qz::common::nal {

class Acceptor_Base {
 public:
  using Handler_Ptr = Handler_Base::Handler_Ptr;
  using Io_Service = boost::asio::io_context;
  using Error = boost::system::error_code;
  // (handler out, passive) -> 0 or -1: makes the handler for the next
  // connection; the network module binds the registry's create_handler.
  using Factory = std::function<int32_t(Handler_Ptr&, int32_t)>;

  Acceptor_Base() = default;
  Acceptor_Base(const Acceptor_Base&) = delete;
  Acceptor_Base& operator=(const Acceptor_Base&) = delete;

  // The virtual operations keep this declaration order (the destructor
  // last).
  virtual Inet_Addr local_address() = 0;
  virtual void on_accept(const Handler_Ptr& handler, const Error& error) = 0;
  virtual void close_acceptor(const Error& error) = 0;
  virtual int32_t open(const std::string& host, uint16_t port, Io_Service* io_service) = 0;
  virtual int32_t close() = 0;
  virtual void accept_loop() = 0;
  virtual int32_t start_accept() = 0;
  virtual ~Acceptor_Base();
};

}  // namespace qz::common::nal
