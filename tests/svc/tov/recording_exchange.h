// An Exchange with no connection behind it: it keeps the bytes sent (packets
// encoded as the connection would write them), whether the exchange ended,
// and the host's messages, which it answers like tov-host: "echo" copies its
// context, "service-find.xml" wraps its payload in <found>, URL requests are
// refused (-1), box files do not exist (0), and every other message gets 1
// with no reply, unless `answers` says otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/memory_block.h"
#include "common/nal/inet_addr.h"
#include "common/packet.h"
#include "svc/tov/exchange.h"

namespace qz::test {

class Recording_Exchange : public svc::tov::Exchange {
 public:
  struct Host_Answer {
    int32_t result;
    std::string reply;
  };

  explicit Recording_Exchange(const std::string& from = "127.0.0.1", bool policy_only = false)
      : peer_(from, 50000), policy_only_(policy_only) {
    answers["service-name.mediaserver.url-request"] = {-1, ""};
    answers["service-name.box.file-exist"] = {0, ""};
  }

  const common::nal::Inet_Addr& peer() const override { return peer_; }
  bool policy_only() override { return policy_only_; }
  bool send(std::string_view bytes) override {
    sent.append(bytes.data(), bytes.size());
    return true;
  }
  void send(const std::shared_ptr<common::Packet>& answer) override {
    common::Scoped_Memory_Block out;
    if (answer->to_mb(*out, 0) >= 0) sent += common::data_view(*out);
  }
  void end() override { ended = true; }
  void keep_open_while_quiet() override { kept_open = true; }

  // Records "name" or, for messages whose argument is text, "name:text".
  int32_t call_host(const char* name, void* data, void* out, intptr_t arg) override {
    const std::string message = name != nullptr ? name : "";
    const bool text_arg = message != "service-find.xml" && message != "service-name.hci.message" &&
                          message != "service-name.mediaserver.url-request";
    const std::string text =
        text_arg && arg != 0 ? std::string(reinterpret_cast<const char*>(arg)) : std::string();
    calls.push_back(text_arg && arg != 0 ? message + ":" + text : message);
    auto* reply = static_cast<common::Memory_Block*>(out);
    const auto answer = answers.find(message);
    if (answer != answers.end()) {
      if (reply != nullptr) reply->append(answer->second.reply.data(), answer->second.reply.size());
      return answer->second.result;
    }
    if (message == "echo") {
      reply->append(text.data(), text.size());
      return 0;
    }
    if (message == "service-find.xml") {
      const auto* payload = static_cast<const common::Memory_Block*>(data);
      const std::string wrapped = "<found>" + std::string(common::data_view(*payload)) + "</found>";
      reply->append(wrapped.data(), wrapped.size());
      return 0;
    }
    return 1;
  }

  std::map<std::string, Host_Answer> answers;
  std::string sent;
  bool ended = false;
  bool kept_open = false;
  std::vector<std::string> calls;

 private:
  common::nal::Inet_Addr peer_;
  bool policy_only_;
};

}  // namespace qz::test
