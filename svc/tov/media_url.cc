#include "svc/tov/media_url.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>

namespace qz::svc::tov {

namespace {

// Every alternative of a rule made of literal characters and "." (any
// character) only, such as the default rule; empty when the rule holds any
// other regular-expression syntax.
std::vector<std::string> literal_alternatives(const std::string& rule) {
  std::vector<std::string> alternatives(1);
  for (const char c : rule) {
    if (c == '|') {
      alternatives.emplace_back();
    } else if (std::strchr("\\^$?*+()[]{}", c) != nullptr || c == '\0') {
      return {};
    } else {
      alternatives.back().push_back(c);
    }
  }
  return alternatives;
}

bool matches_at(std::string_view text, size_t at, const std::string& alternative) {
  if (alternative.size() > text.size() - at) return false;
  for (size_t i = 0; i < alternative.size(); ++i) {
    if (alternative[i] != '.' && alternative[i] != text[at + i]) return false;
  }
  return true;
}

}  // namespace

struct Media_Url_Test::Compiled {
  std::string rule;
  bool valid = false;
  boost::regex expression;
  // For a rule of literal alternatives: what the expression finds is a "/",
  // at least one character (the path has no "?" left), then one of them.
  // Searched directly, that costs a small fraction of the regular
  // expression's backtracking, on every media request.
  std::vector<std::string> literals;

  bool search_literals(std::string_view path) const {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return false;
    for (size_t at = slash + 2; at <= path.size(); ++at) {
      for (const std::string& alternative : literals) {
        if (matches_at(path, at, alternative)) return true;
      }
    }
    return false;
  }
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
    compiled->literals = literal_alternatives(rule);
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
  const std::string_view path(url.data(), static_cast<size_t>(end - url.begin()));
  // Control characters (line breaks) are where "." may differ from "any
  // character": left to the expression.
  const bool plain = std::none_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (!compiled->literals.empty() && plain) return compiled->search_literals(path);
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
