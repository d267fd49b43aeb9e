// Error codes the network layer reports through its callbacks that no system
// call produced: the numbers are those its callers have always been given.
#pragma once

#include <boost/system/error_code.hpp>

namespace qz::common::nal {

// 10054, "connection reset": given to the send-result callback for every
// packet still queued when a connection is torn down. Compares equal to
// std::errc::connection_reset.
constexpr int k_error_connection_reset = 10054;
// 10035, "would block", and 11: the two results a non-blocking write retries.
constexpr int k_error_would_block = 10035;

const boost::system::error_category& nal_category();

boost::system::error_code connection_reset_error();

}  // namespace qz::common::nal
