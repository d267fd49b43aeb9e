// Parsing a typical browser GET and serialising a small answer: our HTTP
// messages against Boost.Beast on the same bytes.
#include <benchmark/benchmark.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <memory>
#include <string>

#include "common/memory_block.h"
#include "proto/http/request.h"
#include "proto/http/response.h"

namespace {

namespace beast_http = boost::beast::http;
using qz::proto::http::k_max_body;
using qz::proto::http::Request;
using qz::proto::http::Response;

// About 300 bytes with six headers, as a browser sends it.
const std::string k_get =
    "GET /kvd/sm/command?op=status&context=player HTTP/1.1\r\n"
    "Host: 127.0.0.1:8909\r\n"
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:115.0) Gecko\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Connection: keep-alive\r\n"
    "\r\n";

// The bytes as the network layer hands them over: followed by a zero byte.
struct Input {
  // Copies size() + 1 bytes because std::string's data is followed by a null, so the copy ends in
  // the zero byte described above.
  Input() : bytes(new char[k_get.size() + 1]) {
    std::memcpy(bytes.get(), k_get.data(), k_get.size() + 1);
  }
  std::unique_ptr<char[]> bytes;
  // The trailing zero is left out, so both parsers see exactly the message bytes.
  int32_t size() const { return static_cast<int32_t>(k_get.size()); }
};

void BM_Request_parse(benchmark::State& state) {
  const Input input;
  for (auto _ : state) {
    Request request;
    // A nonzero result stops the run with an error rather than timing a failing path.
    if (request.parse(input.bytes.get(), input.size(), k_max_body, 0) != 0) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(request.method());
  }
  state.SetBytesProcessed(state.iterations() * input.size());
  state.counters["message_bytes"] = input.size();
}
BENCHMARK(BM_Request_parse);

void BM_Beast_request_parser(benchmark::State& state) {
  const Input input;
  for (auto _ : state) {
    // A new parser on each pass, like the new Request above, so both sides include construction.
    // empty_body fits a GET, which carries no body.
    beast_http::request_parser<beast_http::empty_body> parser;
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(input.bytes.get(), input.size()), ec);
    // put can return having taken only part of the input, so is_header_done confirms the whole
    // header was read.
    if (ec || !parser.is_header_done()) {
      state.SkipWithError("beast parse failed");
      break;
    }
    benchmark::DoNotOptimize(parser.get().method());
  }
  state.SetBytesProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_Beast_request_parser);

// A 137-byte body shared by both serialisers, so they emit the same payload.
const std::string k_body(137, 'b');

// Sets the same four headers as BM_Beast_response_serialize, plus a Content-Length equal to the
// body's size.
void fill(Response& response) {
  response.set_minor_version_one(true);
  response.set_header("Content-Type", "text/xml");
  response.set_header("Cache-Control", "private,max-age=0");
  response.set_header("Expires", "-1");
  response.set_header("Server", "ZODIDO");
  response.set_body(k_body.data(), k_body.size());
  response.set_content_length(static_cast<int64_t>(k_body.size()));
}

// Encoding a built answer.
void BM_Response_to_mb(benchmark::State& state) {
  Response response;
  fill(response);
  for (auto _ : state) {
    qz::common::Scoped_Memory_Block out;
    // Only encoding is timed here, because the answer is built once before the loop.
    benchmark::DoNotOptimize(response.to_mb(*out, 0));
  }
}
BENCHMARK(BM_Response_to_mb);

// What the service does per answer: build it, then encode it.
void BM_Response_build_and_to_mb(benchmark::State& state) {
  for (auto _ : state) {
    Response response;
    fill(response);
    qz::common::Scoped_Memory_Block out;
    // Unlike BM_Response_to_mb, this times construction, filling and encoding together on each
    // pass.
    benchmark::DoNotOptimize(response.to_mb(*out, 0));
  }
}
BENCHMARK(BM_Response_build_and_to_mb);

// A write stream that collects Beast's serialised buffers.
struct String_Stream {
  // Not owned: the string must outlive the stream.
  std::string* out;
  template <typename Buffers>
  size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    // Every buffer is appended whole, so the stream always reports success and returns the total
    // size, and write never has to retry.
    ec = {};
    size_t n = 0;
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      out->append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <typename Buffers>
  size_t write_some(const Buffers& buffers) {
    boost::beast::error_code ec;
    return write_some(buffers, ec);
  }
};

void BM_Beast_response_serialize(benchmark::State& state) {
  // Version 11 means HTTP/1.1, matching set_minor_version_one in fill.
  beast_http::response<beast_http::string_body> response{beast_http::status::ok, 11};
  response.set(beast_http::field::content_type, "text/xml");
  response.set(beast_http::field::cache_control, "private,max-age=0");
  response.set(beast_http::field::expires, "-1");
  response.set(beast_http::field::server, "ZODIDO");
  response.body() = k_body;
  // Sets Content-Length from the body, as set_content_length does in fill.
  response.prepare_payload();
  for (auto _ : state) {
    std::string out;
    String_Stream stream{&out};
    boost::beast::error_code ec;
    // Serialises into a fresh string on each pass. ec is not checked.
    beast_http::write(stream, response, ec);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Beast_response_serialize);

}  // namespace

BENCHMARK_MAIN();
