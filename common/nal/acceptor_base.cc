/*
 * Gives the abstract acceptor interface its out-of-line, defaulted virtual destructor.
 */
#include "common/nal/acceptor_base.h"

namespace qz::common::nal {

Acceptor_Base::~Acceptor_Base() = default;

}  // namespace qz::common::nal
