#include "svc/tov/media_url.h"

#include <boost/regex.hpp>

namespace qz::svc::tov {

struct Media_Url_Test::Compiled {
  std::string rule;
  bool valid = false;
  boost::regex expression;
};

Media_Url_Test::Media_Url_Test() = default;
Media_Url_Test::~Media_Url_Test() = default;

std::shared_ptr<const Media_Url_Test::Compiled> Media_Url_Test::compiled_for(
    const std::string& rule) const {
  std::shared_ptr<const Compiled> current = std::atomic_load(&current_);
  if (current != nullptr && current->rule == rule) return current;
  // A new rule: compile it once and publish it for every thread. Two threads
  // may race to compile the same new rule; both results are equal.
  auto compiled = std::make_shared<Compiled>();
  compiled->rule = rule;
  try {
    compiled->expression = boost::regex("/[^\\?]+(" + rule + "){1}", boost::regex::perl);
    compiled->valid = true;
  } catch (const std::exception&) {
    compiled->valid = false;
  }
  std::atomic_store(&current_, std::shared_ptr<const Compiled>(compiled));
  return compiled;
}

bool Media_Url_Test::is_media(const std::string& url, const std::string& rule) const {
  const std::shared_ptr<const Compiled> compiled = compiled_for(rule);
  if (!compiled->valid) return false;
  const size_t query = url.find('?');
  const auto end = query == std::string::npos ? url.end() : url.begin() + query;
  try {
    return boost::regex_search(url.begin(), end, compiled->expression);
  } catch (const std::exception&) {
    return false;  // e.g. an expression too complex for the input
  }
}

std::string target_url(const std::string& target) {
  if (target.compare(0, 7, "http://") == 0) return target;
  return "http:/" + target;
}

std::string proxy_url(const std::string& url, uint16_t proxy_port) {
  return "http://127.0.0.1:" + std::to_string(proxy_port) +
         url.substr(url.size() < 6 ? url.size() : 6);
}

}  // namespace qz::svc::tov
