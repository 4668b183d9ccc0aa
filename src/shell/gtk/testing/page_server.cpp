// A loopback HTTP server for end-to-end tests: answers every GET with the one HTML file it was given,
// and anything else with 405. Listens on 127.0.0.1 at a port the system picks and prints
// "PORT <n>" on its first line, so the test reads where it answered. Runs until killed.
// Usage: page_server <page.html>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: page_server <page.html>\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  std::stringstream page;
  page << file.rdbuf();

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::printf("PORT %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) break;
      http::response<http::string_body> response;
      response.version(request.version());
      response.keep_alive(false);  // one request per connection: this server serves one at a time
      if (request.method() == http::verb::get) {
        response.result(http::status::ok);
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.body() = page.str();
      } else {
        response.result(http::status::method_not_allowed);
      }
      response.set(http::field::cache_control, "no-store");
      response.prepare_payload();
      http::write(socket, response, ec);
      break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
}
