/*
 * Turns one control line into a call on the module and a one-line answer. next_word peels the
 * command and its arguments off the left of the line, parse_handle reads handles as hex, and
 * result_line formats the module's return code. A malformed or unrecognised line gets an "error
 * ..." answer and never reaches the module.
 */
#include "control_commands.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace qz::host {

namespace {

// Accepts only a whole hex number. A leading '-' is refused because strtoull would accept it and
// negate the value, any trailing character is refused, and errno catches overflow; e.g. "1f" gives
// 31, while "-1" and "1fz" fail.
bool parse_handle(const std::string& text, intptr_t* handle) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 16);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  *handle = static_cast<intptr_t>(value);
  return true;
}

// Splits off the first word; the rest keeps its inner spaces.
std::string next_word(std::string* rest) {
  // For "  send 1f 1 a  b" this returns "send" and leaves "1f 1 a  b"; only the one space after
  // the word is dropped, so the remaining text keeps its inner spaces.
  const size_t start = rest->find_first_not_of(' ');
  if (start == std::string::npos) {
    rest->clear();
    return std::string();
  }
  const size_t end = rest->find(' ', start);
  std::string word =
      rest->substr(start, end == std::string::npos ? std::string::npos : end - start);
  *rest = end == std::string::npos ? std::string() : rest->substr(end + 1);
  return word;
}

std::string result_line(int32_t result) { return "result " + std::to_string(result); }

}  // namespace

std::string run_control_command(Module_Host& module, const std::string& line, bool* quit) {
  std::string rest = line;
  // A trailing CR from a CRLF line is dropped so the last word compares equal to a command name.
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  const std::string command = next_word(&rest);

  if (command == "quit") {
    *quit = true;
    return std::string();
  }
  if (command == "config-get") {
    Memory_Block reply{};
    // The module fills the reply block; its bytes are copied out and the block freed if owned
    // before the result is checked, so a failed call still frees it.
    const int32_t result = module.send(ZEF_MSG_GET_CONFIG, nullptr, &reply, 1, 0);
    std::string text(reply.start != nullptr ? reply.start : "",
                     reply.start != nullptr ? static_cast<size_t>(reply.end - reply.start) : 0);
    if (reply.owned) std::free(reply.block);
    if (result < 0) return result_line(result);
    return "config " + text;
  }
  if (command == "config-put") {
    if (rest.empty()) return "error config-put needs a document";
    return result_line(module.put_config(rest));
  }
  if (command == "send") {
    intptr_t handle = 0;
    const std::string handle_text = next_word(&rest);
    const std::string raw_text = next_word(&rest);
    if (!parse_handle(handle_text, &handle)) return "error send needs a hex handle";
    if (raw_text != "0" && raw_text != "1") return "error send needs raw 0 or 1";
    Memory_Block data{};
    // The block borrows rest's bytes without a copy; rest lives until this function returns, after
    // the send.
    data.block = data.start = rest.data();
    data.end = data.start + rest.size();
    data.capacity = static_cast<int32_t>(rest.size());
    const int32_t result = module.send(ZEF_MSG_SEND, &data, nullptr, raw_text == "1", handle);
    // The module may have replaced the bytes by an encoded packet it owns.
    if (data.owned) std::free(data.block);
    return result_line(result);
  }
  if (command == "lock" || command == "unlock") {
    intptr_t handle = 0;
    if (!parse_handle(next_word(&rest), &handle)) return "error " + command + " needs a hex handle";
    return result_line(
        module.send(command == "lock" ? ZEF_MSG_LOCK_HANDLER : ZEF_MSG_UNLOCK_HANDLER, nullptr,
                    nullptr, 0, handle));
  }
  // Reached for a blank line too, since next_word then returns an empty command.
  if (command.empty()) return "error empty command";
  return "error unknown command " + command;
}

}  // namespace qz::host
