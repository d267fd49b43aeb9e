/*
 * Builds the host's report line for each module message and chooses the host's answer to it.
 * describe_message writes the name, the arg as escaped text or as a number, and the handle in hex.
 * answer_message compares the name against a few fixed names and appends to the caller's reply
 * block when one is given.
 */
#include "host_answers.h"

#include <cstring>

#include <zef/zef_module.h>

namespace qz::host {

namespace {

// Messages whose arg is a pointer to something other than text, or a number.
bool arg_is_number(const char* name) {
  // For these names the arg is not a text pointer, so describe_message prints it as a number
  // instead of reading memory at it.
  static const char* const k_numeric[] = {
      "service-find.xml",
      "service-name.hci.message",
      "service-name.mediaserver.url-request",
      "service-name.broadcast.connection-close",
  };
  for (const char* n : k_numeric) {
    if (std::strcmp(name, n) == 0) return true;
  }
  return false;
}

// Escapes backslash and control characters; e.g. a tab becomes \x09, a newline \n and a backslash
// \\. Plain stretches are appended as one run, flushed when an escaped character or the end of the
// text is reached.
void append_escaped(std::string& line, const char* text) {
  const char* run = text;
  const char* p = text;
  for (; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f && c != '\\') continue;
    // Plain characters go in runs: a URL is mostly one.
    line.append(run, static_cast<size_t>(p - run));
    run = p + 1;
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\\') {
      line += "\\\\";
    } else {
      static const char k_digits[] = "0123456789abcdef";
      const char hex[4] = {'\\', 'x', k_digits[c >> 4], k_digits[c & 0xf]};
      line.append(hex, sizeof hex);
    }
  }
  line.append(run, static_cast<size_t>(p - run));
}

}  // namespace

std::string describe_message(const char* name, intptr_t arg, intptr_t handle) {
  if (name == nullptr) name = "";
  std::string line;
  // Room for the usual line and the newline the writer adds.
  line.reserve(96);
  line += "host: ";
  line += name;
  line += " arg=";
  // An arg of 0 is printed as the number 0 even for text messages, so a null pointer is never
  // read.
  if (arg != 0 && !arg_is_number(name)) {
    append_escaped(line, reinterpret_cast<const char*>(arg));
  } else {
    line += std::to_string(arg);
  }
  line += " handle=0x";
  // Digits are written backwards from the end of a buffer with two per byte, which is enough for
  // any uintptr_t; the do-while yields "0" for a zero handle.
  char hex[2 * sizeof(uintptr_t)];
  char* end = hex + sizeof hex;
  char* at = end;
  auto value = static_cast<uintptr_t>(handle);
  do {
    *--at = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  line.append(at, static_cast<size_t>(end - at));
  return line;
}

// A null name returns 1 like any unknown name. The echo arg and the payload are appended only when
// a reply block exists, and any failed append gives -1.
int32_t answer_message(const char* name, void* data, void* out, intptr_t arg, intptr_t) {
  if (name == nullptr) return 1;
  auto* reply = static_cast<Memory_Block*>(out);

  if (std::strcmp(name, "echo") == 0) {
    if (reply != nullptr && arg != 0) {
      const char* context = reinterpret_cast<const char*>(arg);
      if (zef_memory_block_append(reply, context, std::strlen(context)) != 0) return -1;
    }
    return 0;
  }
  if (std::strcmp(name, "service-find.xml") == 0) {
    if (reply == nullptr) return 1;
    static const char k_open[] = "<found>";
    static const char k_close[] = "</found>";
    const auto* payload = static_cast<const Memory_Block*>(data);
    // ok chains the three appends so the first failure skips the rest; an empty or null payload
    // yields just "<found></found>".
    bool ok = zef_memory_block_append(reply, k_open, sizeof k_open - 1) == 0;
    if (ok && payload != nullptr && payload->end > payload->start) {
      ok = zef_memory_block_append(reply, payload->start,
                                   static_cast<size_t>(payload->end - payload->start)) == 0;
    }
    ok = ok && zef_memory_block_append(reply, k_close, sizeof k_close - 1) == 0;
    return ok ? 0 : -1;
  }
  if (std::strcmp(name, "service-name.mediaserver.url-request") == 0) return -1;
  if (std::strcmp(name, "service-name.box.file-exist") == 0) return 0;
  return 1;
}

}  // namespace qz::host
