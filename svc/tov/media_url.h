// Which URLs are media, and where the service redirects a client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qz::svc::tov {

// Decides whether a URL names a media file by the extension rule of the
// configuration ("sdl-pac-format", e.g. ".flv|.mp4|myp=0"): the rule becomes
// the Perl expression "/[^\?]+(" + rule + "){1}", searched in the URL cut
// before its first "?". A rule that does not compile makes nothing media.
//
// Safe from many threads at once: each rule text is compiled once and the
// compiled expression is shared until the rule changes.
class Media_Url_Test {
 public:
  Media_Url_Test();
  ~Media_Url_Test();
  bool is_media(const std::string& url, const std::string& rule) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_for(const std::string& rule) const;
  mutable std::shared_ptr<const Compiled> current_;
};

// The URL a request target stands for: targets not starting with "http://"
// are prefixed with "http:/" ("/host/path" becomes "http://host/path").
std::string target_url(const std::string& target);

// The same URL through the local proxy: its first six characters ("http:/")
// become "http://127.0.0.1:<port>", so the proxy sees "/host/path".
std::string proxy_url(const std::string& url, uint16_t proxy_port);

}  // namespace qz::svc::tov
